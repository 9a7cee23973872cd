// A worker as cargo: picked up and put down with a fresh root where it
// lands (the drop position's raw x wrapping into the level), an exploding
// worker carried to its end and still exploding when put down, and the
// refusals, each leaving the world as it was.
#include "qel_game/families/intro2_type8/cargo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "qel_game/families/intro2_type8/impact.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/four_choice_person.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::intro2_type8::cargo_test {
namespace {

constexpr std::uint32_t WORKER = 4;
constexpr std::uint32_t CARRIER = 9;
constexpr std::uint32_t REMOTE = 1u << 31;
constexpr std::uint32_t ATTACHED = 1u << 12;

// A born worker and, beside it, a local carrier.
struct WorkerCargoWorld {
  testkit::WorkerWorld w;
  WorkerCargoWorld() {
    w.born(WORKER, 0x6000, 0x7000);
    entity::Entity carrier = testkit::four_choice_neighbour(CARRIER, 8, 0x6200, 0x7000);
    carrier.live = 1;
    w.store.append_live_entity(std::move(carrier));
  }
  entity::Entity& worker() { return w.worker(WORKER); }
  entity::Entity& carrier() { return *w.store.find_entity(CARRIER); }
  // What the callers do before an attach's commit: the worker hangs on the carrier.
  void hang() {
    worker().state_flags.known_mask |= ATTACHED;
    worker().state_flags.value |= ATTACHED;
    worker().carrier_id = CARRIER;
  }
  // Picked up as ordinary cargo; the graph it shows is then the carried one.
  void carry() {
    const auto plan = prepare_attach(w.store, WORKER, CARRIER);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_FALSE(plan->plan.terminal);
    hang();
    ASSERT_FALSE(intro2_type8::commit_attach(w.store, WORKER, *plan, w.world.world_fx));
  }
};

std::string_view refusal_of(const auto& plan) { return plan ? std::string_view{} : plan.error().text(); }

std::uint64_t packed(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

TEST(WorkerCargo, ACarriedWorkerIsPutDownWithAFreshRootWhereItLands) {
  const struct {
    std::optional<std::uint64_t> drop;
    float x, y, z;  // none: where the worker was
  } cases[] = {
      {packed(0x8000, 0x0200, 0x1000), 128.0f, 2.0f, 16.0f},
      {packed(0xFF80, 0xFE00, 0x7000), 255.5f, -2.0f, 112.0f},  // a negative word wraps
      {std::nullopt, 96.0f, 0.0f, 112.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    WorkerCargoWorld cw;
    cw.carry();
    entity::Entity& e = cw.worker();
    const auto carried = Intro2Type8Owner::published_graph(e);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->kind, TaskKind::Carried);
    ASSERT_TRUE(e.intro2_type8_runtime->relation_graph);
    EXPECT_EQ(e.intro2_type8_runtime->relation_graph->second, carried->task_id);
    // Carried once, it is not picked up again, and a fresh owner of the carried worker stands at its boundary.
    EXPECT_EQ(refusal_of(prepare_attach(cw.w.store, WORKER, CARRIER)), "Type8 attach style");
    const auto carried_owner = Intro2Type8Owner::adopt_published(e);
    ASSERT_TRUE(carried_owner);
    EXPECT_TRUE(Intro2Type8Owner::completed_hit_boundary(*carried_owner, cw.w.store));

    const float y_before = e.position[1];
    const auto random = cw.w.world.world_fx.random.state;
    auto plan = prepare_release(cw.w.store, WORKER, CARRIER, c.drop);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_TRUE(plan->root);
    EXPECT_EQ(plan->job_candidates.size(), cw.w.store.entities().size());
    EXPECT_EQ(cw.w.world.world_fx.random.state, random) << "preparing draws nothing";
    commit_release(e, std::move(*plan), cw.w.world.world_fx);
    EXPECT_NE(cw.w.world.world_fx.random.state, random) << "the new root draws";
    EXPECT_EQ(e.position[0], c.x);
    EXPECT_EQ(e.position[1], c.drop ? c.y : y_before);
    EXPECT_EQ(e.position[2], c.z);
    EXPECT_FALSE(e.carrier_id);
    EXPECT_EQ(e.state_flags.value & ATTACHED, 0u);
    const auto after = Intro2Type8Owner::published_graph(e);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind, TaskKind::Wander) << "no factory in reach";
    ASSERT_TRUE(e.intro2_type8_runtime->relation_graph);
    EXPECT_EQ(*e.intro2_type8_runtime->relation_graph, std::pair(after->context, after->task_id));
    // The relation graph lets an owner taken now stand at its boundary.
    const auto fresh = Intro2Type8Owner::adopt_published(e);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(Intro2Type8Owner::completed_hit_boundary(*fresh, cw.w.store));
  }
}

// An exploding worker is taken as terminal cargo: the carrier takes it to
// its end (its relation graph emptied, its birth no longer pending). One
// that a carrier holds without that context is put down still exploding,
// with no root planned and nothing drawn.
TEST(WorkerCargo, AnExplodingWorkerIsCarriedToItsEndOrPutDownStillExploding) {
  {
    WorkerCargoWorld cw;
    const auto died = run_intro2_type8_standard_death(cw.w.store, WORKER, cw.w.world.world_fx);
    ASSERT_TRUE(died && died->owner);
    const auto plan = prepare_attach(cw.w.store, WORKER, CARRIER);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_TRUE(plan->plan.terminal);
    cw.hang();
    cw.worker().intro2_type8_runtime->relation_graph = std::pair{entity_behavior::BehaviorContextRuntime{}, 1u};
    cw.worker().intro2_type8_runtime->birth_pending = true;
    EXPECT_TRUE(intro2_type8::commit_attach(cw.w.store, WORKER, *plan, cw.w.world.world_fx));
    EXPECT_FALSE(cw.worker().intro2_type8_runtime->relation_graph);
    EXPECT_FALSE(cw.worker().intro2_type8_runtime->birth_pending);
    EXPECT_NE(std::ranges::find(cw.w.store.actor_terminal_queue, WORKER), cw.w.store.actor_terminal_queue.end());
  }
  WorkerCargoWorld cw;
  ASSERT_TRUE(run_intro2_type8_standard_death(cw.w.store, WORKER, cw.w.world.world_fx));
  cw.hang();
  const auto random = cw.w.world.world_fx.random.state;
  auto release = prepare_release(cw.w.store, WORKER, CARRIER, packed(0x8000, 0, 0x1000));
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_FALSE(release->root) << "an exploding worker plans no root";
  commit_release(cw.worker(), std::move(*release), cw.w.world.world_fx);
  EXPECT_EQ(cw.w.world.world_fx.random.state, random);
  EXPECT_EQ(cw.worker().position[0], 128.0f);
  EXPECT_FALSE(cw.worker().carrier_id);
  EXPECT_EQ(Intro2Type8Owner::published_graph(cw.worker())->kind, TaskKind::Exploding);
  EXPECT_TRUE(cw.worker().intro2_type8_runtime->relation_graph);
}

TEST(WorkerCargo, EveryRefusalLeavesTheWorldAsItWas) {
  struct Case {
    std::string_view refusal;
    void (*change)(WorkerCargoWorld&);
    bool release = false;
    std::uint32_t target = WORKER;
  };
  const Case cases[] = {
      {"Type8 attach allocation", [](WorkerCargoWorld&) {}, false, WORKER + 1},
      {"Type8 attach allocation", [](WorkerCargoWorld& c) { c.worker().intro2_type8_runtime->allocation.frame_token ^= 1; }},
      {"canonical worker metadata", [](WorkerCargoWorld& c) { c.w.store.type_metadata[8].mass = 11; }},
      {"Type8 attach style", [](WorkerCargoWorld& c) { c.worker().carrier_id = CARRIER; }},
      {"Type8 local relation", [](WorkerCargoWorld& c) { c.worker().state_flags.value |= REMOTE; }},
      {"Type8 local relation", [](WorkerCargoWorld& c) { c.carrier().state_flags.value |= REMOTE; }},
      {"Type8 local relation", [](WorkerCargoWorld& c) { c.carrier().live = 0; }},
      // A worker whose Sub-I record is set while it still wanders.
      {"Type8 attach Sub-I descriptor",
       [](WorkerCargoWorld& c) { (**c.worker().actor_animation_runtime.known_value()).special_mode = 1; }},
      {"Type8 release allocation", [](WorkerCargoWorld&) {}, true, WORKER + 1},
      {"Type8 release entity",
       [](WorkerCargoWorld& c) { c.worker().intro2_type8_runtime->allocation.frame_token ^= 1; }, true},
      // A free worker is not put down.
      {"Type8 release components", [](WorkerCargoWorld&) {}, true},
      {"Type8 release components", [](WorkerCargoWorld& c) { c.carry(); c.carrier().state_flags.value |= REMOTE; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refusal << (c.release ? " (release)" : " (attach)"));
    WorkerCargoWorld cw;
    c.change(cw);
    const entity::Entity before = cw.worker();
    const auto random = cw.w.world.world_fx.random.state;
    if (c.release) {
      EXPECT_EQ(refusal_of(prepare_release(cw.w.store, c.target, CARRIER, std::nullopt)), c.refusal);
    } else {
      EXPECT_EQ(refusal_of(prepare_attach(cw.w.store, c.target, CARRIER)), c.refusal);
    }
    EXPECT_EQ(cw.worker(), before);
    EXPECT_EQ(cw.w.world.world_fx.random.state, random);
  }
}

// The shipped capture carries a worker and puts it down through the worker's
// own operations, and its record counts as current.
TEST(WorkerCargo, TheShippedCaptureCarriesAndPutsDownAWorker) {
  namespace sched = specialized_actor_task_production;
  WorkerCargoWorld cw;
  const sched::CaptureServices& capture = sched::shipped_family_table().capture();
  const auto kind = sched::CaptureChildKind::Worker;
  EXPECT_TRUE(capture.native_runtime_current(kind, cw.w.store, cw.worker()));
  const auto attach = capture.prepare_attach(kind, cw.w.store, WORKER, CARRIER);
  ASSERT_TRUE(attach);
  cw.hang();
  EXPECT_FALSE(capture.commit_attach(kind, cw.w.store, WORKER, *attach, &cw.w.world.world_fx));
  EXPECT_EQ(Intro2Type8Owner::published_graph(cw.worker())->kind, TaskKind::Carried);
  const auto release = capture.prepare_release(kind, cw.w.store, WORKER, CARRIER, 0);
  ASSERT_TRUE(release);
  const auto owner = capture.commit_release(kind, cw.w.store, WORKER, *release, &cw.w.world.world_fx);
  ASSERT_TRUE(owner);
  const auto* worker_owner = owner->get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
  ASSERT_NE(worker_owner, nullptr);
  EXPECT_EQ(worker_owner->kind, TaskKind::Wander);
  EXPECT_FALSE(cw.worker().carrier_id);
  // A worker that is not carried is refused, with nothing to commit.
  EXPECT_FALSE(capture.prepare_release(kind, cw.w.store, WORKER, CARRIER, 0));
  cw.worker().intro2_type8_runtime->allocation.frame_token ^= 1;
  EXPECT_FALSE(capture.native_runtime_current(kind, cw.w.store, cw.worker()));
}

}  // namespace
}  // namespace qel_game::intro2_type8::cargo_test
