#include "qel_game/families/intro2_type8/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/held_tick.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::intro2_type8::world_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using OutcomeKind = Intro2Type8WorldOutcome::Kind;
using testkit::WorkerWorld;
constexpr std::uint32_t WORKER_ID = 4;
constexpr std::uint16_t SPAWN_X = 0x6000, SPAWN_Z = 0x7000;

// Ticks the owner until its frame is not deferred (at most `limit` ticks).
Intro2Type8Tick tick_until_stepped(WorkerWorld& w, Intro2Type8Owner owner, int limit = 50) {
  Intro2Type8Tick t = tick_intro2_type8(w.store, std::move(owner), w.inputs());
  for (int i = 1; i < limit && t.outcome.kind == OutcomeKind::Waiting && t.owner; ++i) {
    t = tick_intro2_type8(w.store, std::move(*t.owner), w.inputs());
  }
  return t;
}

// An owner ticked where it is held goes frame after frame as one handed in
// and back: the same outcomes, owner and worker; a pending owner stays as it
// was; an owner of another lease keeps nothing.
TEST(Intro2Type8World, AnOwnerTickedWhereItIsHeldGoesOnAsOneHandedInAndBack) {
  WorkerWorld moved, held;
  moved.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  held.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  Intro2Type8Owner handed = moved.owner();
  Intro2Type8Owner kept = held.owner();
  int advanced = 0;
  testkit::expect_held_ticks_go_as_handed(
      handed, kept, [&](const Intro2Type8Owner& o) { return tick_intro2_type8(moved.store, o, moved.inputs()); },
      [&](Intro2Type8Owner& o) { return tick_intro2_type8_in_place(held.store, o, held.inputs()); },
      [&] { return held.worker() == moved.worker(); }, OutcomeKind::Advanced, advanced);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(advanced, 10) << "the frames ran their steps";

  kept.pending = true;
  const Intro2Type8Owner pending_owner = kept;
  const native_type86::PersonStep pending = tick_intro2_type8_in_place(held.store, kept, held.inputs());
  EXPECT_TRUE(pending.kept);
  EXPECT_EQ(pending.outcome.kind, OutcomeKind::Pending);
  EXPECT_TRUE(kept == pending_owner);

  kept.pending = false;
  kept.allocation.allocation.frame_token ^= 1;
  const native_type86::PersonStep gone = tick_intro2_type8_in_place(held.store, kept, held.inputs());
  EXPECT_FALSE(gone.kept);
  EXPECT_EQ(gone.outcome.kind, OutcomeKind::Dropped);
}

// The frame trusts a worker type's row that passed its check only until the
// table changes: a row spoiled after a good frame refuses the next, and
// passes again once mended.
TEST(Intro2Type8World, AFrameChecksItsTypeRowAgainOnceTheTableChanges) {
  WorkerWorld w;
  w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  Intro2Type8Tick t = tick_until_stepped(w, w.owner());
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Advanced);
  const std::uint32_t type = w.worker().entity_type;
  const auto initializer = w.store.type_metadata[type].initializer;
  w.store.type_metadata[type].initializer.reset();
  t = tick_intro2_type8(w.store, std::move(*t.owner), w.inputs());
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked);
  EXPECT_EQ(native_type86::debug_text(*t.outcome.reason), "Runtime(initializer)");
  w.store.type_metadata[type].initializer = initializer;
  t = tick_until_stepped(w, std::move(*t.owner));
  EXPECT_EQ(t.outcome.kind, OutcomeKind::Advanced);
}

// A worker with no factory in reach wanders about its anchor on the ground,
// choosing Wander again each time a wander ends; the same world runs the same.
TEST(Intro2Type8World, AWorkerWithNoFactoryWandersAboutItsAnchorTheSameTwice) {
  const auto run = [] {
    WorkerWorld w;
    w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
    Intro2Type8Owner owner = w.owner();
    EXPECT_EQ(owner.kind, TaskKind::Wander);
    std::vector<std::uint64_t> path;
    int advanced = 0;
    int farthest = 0;
    for (int frame = 0; frame < 900; ++frame) {
      Intro2Type8Tick t = tick_intro2_type8(w.store, std::move(owner), w.inputs());
      EXPECT_TRUE(t.owner) << frame;
      if (!t.owner) break;
      EXPECT_NE(t.outcome.kind, OutcomeKind::Blocked)
          << frame << " " << (t.outcome.reason ? native_type86::debug_text(*t.outcome.reason) : "");
      if (t.outcome.kind == OutcomeKind::Advanced) ++advanced;
      owner = std::move(*t.owner);
      const entity::RawPosition at = entity::raw_position(w.worker());
      const int dx = std::abs(static_cast<int>(at.x) - SPAWN_X), dz = std::abs(static_cast<int>(at.z) - SPAWN_Z);
      EXPECT_LE(dx, 1600) << frame;
      EXPECT_LE(dz, 1600) << frame;
      farthest = std::max({farthest, dx, dz});
      path.push_back(w.worker().position_raw());
    }
    EXPECT_GT(advanced, 100);
    EXPECT_GE(farthest, 64) << "it walked";
    EXPECT_EQ(owner.kind, TaskKind::Wander);
    const entity::Entity& p = w.worker();
    const entity::RawPosition at = entity::raw_position(p);
    EXPECT_NEAR(at.y, w.terrain.bilinear_height_raw(at.x, at.z), 64) << "it keeps to the ground";
    return path;
  };
  EXPECT_EQ(run(), run());
}

// A wander that has run its time chooses its root again: a new Wander task
// under the worker's own owner, the anchor kept.
TEST(Intro2Type8World, AFinishedWanderChoosesItsRootAgain) {
  WorkerWorld w;
  w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  Intro2Type8Owner owner = w.owner();
  const auto first = owner.task_id;
  const auto anchor = owner.allocation.anchor_raw;
  auto* wander = w.worker().actor_tasks.state_mut(first);
  ASSERT_NE(wander, nullptr);
  wander->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 5001;
  const Intro2Type8Tick t = tick_until_stepped(w, owner);
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Advanced);
  ASSERT_TRUE(t.owner);
  EXPECT_NE(t.owner->task_id, first);
  EXPECT_EQ(t.owner->kind, TaskKind::Wander);
  EXPECT_EQ(t.owner->allocation.anchor_raw, anchor);
  EXPECT_EQ(w.worker().actor_tasks.task_in_slot(ActorTaskSlot::Primary), t.owner->task_id);
  // The next tick takes the new graph as its own.
  EXPECT_NE(tick_intro2_type8(w.store, *t.owner, w.inputs()).outcome.kind, OutcomeKind::Dropped);
}

// The scheduler's birth adoption takes a born worker's owner once, and the
// shipped table's entry ticks it and finds it at its boundary.
TEST(Intro2Type8World, TheShippedAdoptionTakesABornWorkerOnceAndItsEntryTicksIt) {
  namespace sched = specialized_actor_task_production;
  WorkerWorld w;
  w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  sched::SpecializedActorTaskScheduler s;
  EXPECT_EQ(sched::adopt_intro2_type8(s, w.store), 1u);
  ASSERT_EQ(s.owners.size(), 1u);
  const auto* owner = s.owners[0].get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->entity_id, WORKER_ID);
  EXPECT_EQ(owner->kind, TaskKind::Wander);
  EXPECT_EQ(sched::adopt_intro2_type8(s, w.store), 0u) << "never a second owner";

  const auto* entry = sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::Intro2Type8);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->completed_boundary(s.owners[0], w.store));
  sched::FamilyTickContext context;
  context.resource_cache = &w.world.cache;
  context.world_fx = &w.world.world_fx;
  context.terrain = &w.terrain;
  context.frame_micros = 20'000;
  const sched::FamilyTickResult ticked = entry->tick(w.store, std::move(s.owners[0]), context);
  ASSERT_TRUE(ticked.successor);
  EXPECT_NE(ticked.successor->get_if<sched::SpecializedActorTaskFamily::Intro2Type8>(), nullptr);
}

// A pending owner is never run again: it answers Pending, draws nothing and
// moves nothing while its worker still matches it, and is dropped once not.
TEST(Intro2Type8World, APendingOwnerIsNeverRunAgain) {
  WorkerWorld w;
  w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  Intro2Type8Owner owner = w.owner();
  owner.pending = true;
  const std::uint32_t state = w.world.world_fx.random.state;
  const std::uint64_t raw = w.worker().position_raw();
  for (int i = 0; i < 3; ++i) {
    const Intro2Type8Tick t = tick_intro2_type8(w.store, owner, w.inputs());
    EXPECT_EQ(t.outcome.kind, OutcomeKind::Pending);
    EXPECT_EQ(t.outcome.entity_id, WORKER_ID);
    ASSERT_TRUE(t.owner);
    EXPECT_EQ(*t.owner, owner);
  }
  EXPECT_EQ(w.world.world_fx.random.state, state);
  EXPECT_EQ(w.worker().position_raw(), raw);
  EXPECT_FALSE(Intro2Type8Owner::completed_hit_boundary(owner, w.store));
  w.store.lease_high_word += 1;
  const Intro2Type8Tick gone = tick_intro2_type8(w.store, owner, w.inputs());
  EXPECT_EQ(gone.outcome.kind, OutcomeKind::Dropped);
  EXPECT_FALSE(gone.owner);
}

// A refusal before the scheduler prefix leaves the owner runnable; one after
// it makes the owner pending, and its later ticks answer Pending.
TEST(Intro2Type8World, FrameRefusalsKeepTheOwnerOrMakeItPending) {
  const struct {
    std::string_view text;
    std::function<void(entity::Entity&)> change;
    bool pending;
  } cases[] = {
      {"outer state", [](entity::Entity& p) { p.state_flags.known_mask &= ~(1u << 25); }, false},
      {"local actor", [](entity::Entity& p) { p.state_flags.value |= 1u << 31; }, false},
      {"local unattached actor", [](entity::Entity& p) { p.state_flags.value |= 1u << 12; }, false},
      {"local unattached actor", [](entity::Entity& p) { p.carrier_id = 9; }, false},
      {"effective2F",
       [](entity::Entity& p) { p.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(46); },
       false},
      {"callback B2", [](entity::Entity& p) { p.pending_callback_mass.flag = 1; }, true},
  };
  for (const auto& c : cases) {
    WorkerWorld w;
    w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
    const Intro2Type8Owner owner = w.owner();
    c.change(w.worker());
    const Intro2Type8Tick t = tick_until_stepped(w, owner);
    ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked) << c.text;
    ASSERT_TRUE(t.outcome.reason);
    EXPECT_EQ(t.outcome.reason->text(), c.text);
    EXPECT_EQ(t.outcome.prefix_committed, c.pending) << c.text;
    ASSERT_TRUE(t.owner) << c.text;
    EXPECT_EQ(t.owner->pending, c.pending) << c.text;
    const Intro2Type8Tick again = tick_intro2_type8(w.store, *t.owner, w.inputs());
    EXPECT_EQ(again.outcome.kind == OutcomeKind::Pending, c.pending) << c.text;
  }
}

// The worker's metadata and its world are checked before the prefix draws.
TEST(Intro2Type8World, MetadataAndWorldRefusalsComeBeforeThePrefix) {
  const struct {
    std::string_view text;
    std::function<void(WorkerWorld&, Intro2Type8FrameInputs&)> change;
  } cases[] = {
      {"canonical worker metadata", [](WorkerWorld& w, auto&) { w.store.type_metadata[8].mass = 11; }},
      {"initializer", [](WorkerWorld& w, auto&) { w.store.type_metadata[8].initializer.reset(); }},
      {"metadata", [](WorkerWorld& w, auto&) { w.store.type_metadata.resize(8); }},
      {"terrain", [](WorkerWorld&, Intro2Type8FrameInputs& in) { in.terrain = nullptr; }},
  };
  for (const auto& c : cases) {
    WorkerWorld w;
    w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
    const Intro2Type8Owner owner = w.owner();
    Intro2Type8FrameInputs inputs = w.inputs();
    c.change(w, inputs);
    const std::uint32_t state = w.world.world_fx.random.state;
    const Intro2Type8Tick t = tick_intro2_type8(w.store, owner, inputs);
    ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked) << c.text;
    EXPECT_EQ(t.outcome.reason->text(), c.text);
    EXPECT_FALSE(t.outcome.prefix_committed) << c.text;
    EXPECT_EQ(w.world.world_fx.random.state, state) << c.text << ": nothing drawn";
  }
}

// The owner must still name its worker, its lease, its record's identity and
// its graph (or the graph the worker's last put-down recorded).
TEST(Intro2Type8World, AnOwnerThatNoLongerDescribesItsWorkerIsDropped) {
  const struct {
    std::string_view what;
    std::function<void(WorkerWorld&, Intro2Type8Owner&)> change;
    bool dropped;
  } cases[] = {
      {"gone", [](WorkerWorld&, Intro2Type8Owner& o) { o.allocation.entity_id = 77; }, true},
      {"another lease", [](WorkerWorld& w, Intro2Type8Owner&) { w.store.lease_high_word += 1; }, true},
      {"another anchor", [](WorkerWorld&, Intro2Type8Owner& o) { o.allocation.anchor_raw[0] += 1; }, true},
      {"another origin",
       [](WorkerWorld&, Intro2Type8Owner& o) { o.allocation.origin = Type8ConstructionOrigin::CapturedIntro2; }, true},
      {"another graph", [](WorkerWorld&, Intro2Type8Owner& o) { o.task_id += 1; }, true},
      {"a birth field off", [](WorkerWorld&, Intro2Type8Owner& o) { o.allocation.birth_task_id += 1; }, false},
      {"another graph the worker's put-down recorded",
       [](WorkerWorld& w, Intro2Type8Owner& o) {
         o.task_id += 1;
         entity::Entity& e = w.worker();
         e.intro2_type8_runtime->relation_graph =
             std::pair{**e.behavior_context.known_value(), *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)};
       },
       false},
  };
  for (const auto& c : cases) {
    WorkerWorld w;
    w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
    Intro2Type8Owner owner = w.owner();
    c.change(w, owner);
    const Intro2Type8Tick t = tick_intro2_type8(w.store, owner, w.inputs());
    EXPECT_EQ(t.outcome.kind == OutcomeKind::Dropped, c.dropped) << c.what;
    EXPECT_EQ(!t.owner, c.dropped) << c.what;
  }
}

// A worker on its way to a job that has since been destroyed ends the walk
// on its next frame where it stands, and chooses its root again: with no
// job left it wanders.
TEST(Intro2Type8World, AWalkToADestroyedJobEndsWithoutMovingTheWorker) {
  WorkerWorld w;
  w.born(WORKER_ID, SPAWN_X, SPAWN_Z);
  (void)w.owner();
  const entity::EntityTypeRuntimeMetadata& m = w.store.type_metadata.at(8);
  const entity::RawPosition at = entity::raw_position(w.worker());
  // A factory with room 0x300 raw units east; the store never holds it.
  JobCandidate factory;
  factory.capability_bits = 0x20;
  factory.capacity_tag = job_nearby::CAPACITY_PRESENT;
  factory.limit = 2;
  factory.id = 36;
  factory.state = {0x4, 0xFFFFFFFF};
  factory.position_raw = {static_cast<std::uint16_t>(at.x + 0x300), static_cast<std::uint16_t>(at.y), at.z};
  const auto plan = plan_root(w.worker(), m, std::span<const JobCandidate>(&factory, 1),
                              {at.x, static_cast<std::uint16_t>(at.y), at.z});
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_TRUE(plan->go_to_job);
  qel_formats::world_random::WorldRandom random{0};
  ASSERT_TRUE(apply_root(w.worker(), m, *plan, random));
  auto walking = Intro2Type8Owner::adopt_published(w.worker());
  ASSERT_TRUE(walking);
  ASSERT_EQ(walking->kind, TaskKind::GoToJob);

  const std::uint64_t before = w.worker().position_raw();
  const Intro2Type8Tick t = tick_until_stepped(w, *walking);
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Advanced)
      << (t.outcome.reason ? native_type86::debug_text(*t.outcome.reason) : "");
  ASSERT_TRUE(t.owner);
  EXPECT_EQ(w.worker().position_raw(), before) << "the worker did not move";
  EXPECT_EQ(t.owner->kind, TaskKind::Wander);
  EXPECT_NE(t.owner->task_id, walking->task_id);
  EXPECT_EQ(w.worker().actor_tasks.task_in_slot(ActorTaskSlot::Primary), t.owner->task_id);
}

}  // namespace
}  // namespace qel_game::intro2_type8::world_test
