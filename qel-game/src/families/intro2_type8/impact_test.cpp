#include "qel_game/families/intro2_type8/impact.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "qel_game/scheduler/family_table.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::intro2_type8::impact_test {
namespace {

using actor_task_owner::ActorTaskSlot;
using testkit::WorkerWorld;
constexpr std::uint32_t WORKER_ID = 4;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t REMOTE = 1u << 31;

// A worker's death turns it into an exploding worker at once: no health,
// dying, its Exploding Person context with the one-second retarget in its
// Primary slot, and a fresh owner of the Exploding kind. A second death of
// the dying worker publishes nothing and changes nothing.
TEST(WorkerStandardDeath, TurnsTheWorkerIntoAnExplodingWorkerOnce) {
  WorkerWorld w;
  w.born(WORKER_ID, 0x6000, 0x7000);
  const auto died = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
  ASSERT_TRUE(died) << native_type86::debug_text(died.error());
  ASSERT_TRUE(died->owner);
  EXPECT_TRUE(died->dying);
  EXPECT_EQ(died->owner->kind, TaskKind::Exploding);
  EXPECT_EQ(died->owner->entity_id, WORKER_ID);
  const entity::Entity& e = w.worker(WORKER_ID);
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  EXPECT_NE(e.state_flags.value & DYING, 0u);
  const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget);
  EXPECT_EQ(Intro2Type8Owner::published_graph(e)->kind, TaskKind::Exploding);

  const entity::Entity before = e;
  const auto again = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->owner);
  EXPECT_TRUE(again->dying);
  EXPECT_EQ(w.worker(WORKER_ID), before);
}

// A peer's worker is not killed here: nothing is published (and it is not
// dying), nothing changes. The refusals, those of the exploding task among
// them, all come before the worker is marked dying, so a refused death
// leaves it as it was.
TEST(WorkerStandardDeath, APeersWorkerAndEveryRefusalLeaveTheWorkerAsItWas) {
  {
    WorkerWorld w;
    w.born(WORKER_ID, 0x6000, 0x7000);
    w.worker(WORKER_ID).state_flags.value |= REMOTE;
    const entity::Entity before = w.worker(WORKER_ID);
    const auto died = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
    ASSERT_TRUE(died);
    EXPECT_FALSE(died->owner);
    EXPECT_FALSE(died->dying);
    EXPECT_EQ(w.worker(WORKER_ID), before);
  }
  struct Case {
    std::string_view refusal;
    void (*change)(WorkerWorld&);
    std::uint32_t target = WORKER_ID;
  };
  const Case cases[] = {
      {"entity", [](WorkerWorld&) {}, WORKER_ID + 1},
      {"canonical worker metadata", [](WorkerWorld& w) { w.store.type_metadata[8].mass = 11; }},
      {"native allocation", [](WorkerWorld& w) { w.worker(WORKER_ID).intro2_type8_runtime->allocation.frame_token ^= 1; }},
      {"dying bit", [](WorkerWorld& w) { w.worker(WORKER_ID).state_flags.known_mask &= ~DYING; }},
      {"remote owner", [](WorkerWorld& w) { w.worker(WORKER_ID).state_flags.known_mask &= ~REMOTE; }},
      {"sound attachment", [](WorkerWorld& w) { w.worker(WORKER_ID).checked_hit.sound_attachment_state = 1; }},
      {"Sub-A",
       [](WorkerWorld& w) {
         w.worker(WORKER_ID).propulsion_runtime =
             entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    WorkerWorld w;
    w.born(WORKER_ID, 0x6000, 0x7000);
    c.change(w);
    const auto before = w.store.entities()[0];
    const auto random = w.world.world_fx.random.state;
    const auto died = run_intro2_type8_standard_death(w.store, c.target, w.world.world_fx);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().text(), c.refusal);
    EXPECT_EQ(w.store.entities()[0], before);
    EXPECT_EQ(w.world.world_fx.random.state, random);
  }
}

// The shipped capture's death of a carried worker is the worker's own: the
// worker is dying and its family continues with the fresh owner.
TEST(WorkerStandardDeath, TheShippedCaptureKillsAWorkerByItsOwnDeath) {
  namespace sched = specialized_actor_task_production;
  WorkerWorld w;
  w.born(WORKER_ID, 0x6000, 0x7000);
  const auto died = sched::shipped_family_table().capture().standard_death(sched::CaptureChildKind::Worker, w.store,
                                                                           WORKER_ID, &w.world.world_fx);
  ASSERT_TRUE(died);
  ASSERT_TRUE(*died);
  const auto* owner = (*died)->get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->kind, TaskKind::Exploding);
  EXPECT_NE(w.worker(WORKER_ID).state_flags.value & DYING, 0u);
}

}  // namespace
}  // namespace qel_game::intro2_type8::impact_test
