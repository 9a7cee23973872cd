/*
 * Exercises the death on a person freshly built in a test store, with the random state fixed so
 * that any draw shows. DeathWorld owns the store and the world effects, and its die() runs the
 * publication with fixed arguments. The tests compare whole copies of the person, the queued
 * sounds and the random state to show what a death changes and what a refusal or a second death
 * leaves alone. The later ones follow the death task on to the exploding lease, both directly and
 * through the shipped family table's capture.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_standard_death::ordinary_type9_standard_death_test {
namespace {

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
// Spelled out again by value, because the death keeps its own bit constants in an unnamed
// namespace.
constexpr std::uint32_t DYING = 0x4000, REMOTE = 0x80000000u, ALIVE = 0x8000;

// A store holding one person freshly built in the first world.
struct DeathWorld {
  // The seed is arbitrary but known: a state still at 99 later proves that no draw was taken.
  DeathWorld() {
    fx.random.state = 99;
  }
  // Looks the person up anew on each call and dereferences without a check, so the store must
  // still hold PERSON.
  entity::Entity& person() { return *store.find_entity(PERSON); }
  // Keeps only positional sounds, in queue order, so other events do not disturb the comparison.
  std::vector<std::uint64_t> sounds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& event : fx.events) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
    }
    return ids;
  }
  // Passes no relation release and the stamp 0x51, which the feedback expectations repeat.
  auto die(std::uint8_t credit = 1, player_feedback::PlayerFeedbackRecord* feedback = nullptr) {
    return publish_ordinary_type9_standard_death(store, PERSON, false, credit, fx, 0x51, feedback);
  }
  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
  world_fx::WorldFx fx;
};

TEST(OrdinaryType9StandardDeath, APersonDiesWithItsSoundStateProgramAndDeathTask) {
  DeathWorld w;
  // Read before the death, so that the task's target is compared with where the person stood when
  // it died.
  const std::uint64_t at_death = w.person().position_raw();
  player_feedback::PlayerFeedbackRecord feedback;
  const auto died = w.die(1, &feedback);
  ASSERT_TRUE(died) << int{died.error().code};
  // A second generator with the same seed predicts the draw; matching the final state as well
  // shows that exactly one draw was taken.
  qel_formats::world_random::WorldRandom expected{99};
  // Credit 1 comes back as 2 because the person's flags carry the reported-kill bit.
  EXPECT_EQ(*died, (StandardDeathPublished{DeathKind::Published, 2, false,
                                           static_cast<std::uint16_t>(expected.next() >> 16), PERSON}));
  EXPECT_EQ(w.fx.random.state, expected.state);
  EXPECT_EQ(w.sounds(), (std::vector<std::uint64_t>{DEATH_SOUND}));

  const entity::Entity& e = w.person();
  // Masking with both bits and expecting DYING alone checks in one step that dying is set and
  // alive is cleared.
  EXPECT_EQ(e.state_flags.value & (DYING | ALIVE), DYING);
  const auto* program = (*e.behavior_context.known_value())->descriptor.program();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->class_id, 14);
  const auto* task = e.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_NE(task, nullptr);
  const auto* death = task->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(death, nullptr);
  EXPECT_EQ(death->lifetime_ms, 1000u);
  EXPECT_EQ(death->elapsed_ms, 0u);
  // The first and third position words are compared as unsigned, which avoids a mismatch from the
  // signed storage.
  EXPECT_EQ(static_cast<std::uint16_t>(death->private_state.target_position_raw[0]), static_cast<std::uint16_t>(at_death));
  EXPECT_EQ(static_cast<std::uint16_t>(death->private_state.target_position_raw[2]),
            static_cast<std::uint16_t>(at_death >> 32));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary));
  EXPECT_FALSE(e.type9_pending_initial_selection);
  // The scheduler's prefix state is cleared to zeros, so the dying person's
  // frame timer runs.
  EXPECT_EQ(e.scheduler_mode, (entity::SchedulerMode{.tag = 0, .unit_step = 0}));
  // The kill is reported: 198 with the stamp.
  EXPECT_EQ(feedback.cues[0], (player_feedback::PlayerFeedbackCue{PERSON_KILLED_FEEDBACK, 0, 0x51, 1}));

  // The exploding task's lease names the death task under the person's key.
  const auto lease = ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(
      w.store.entities(), w.store.actor_lease(PERSON), PERSON);
  // The lease must name the very task now in Primary, which ties the death to the step that takes
  // it over.
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->exploding_task_id, *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
}

TEST(OrdinaryType9StandardDeath, ASecondDeathOrAPeersPersonChangesNothing) {
  for (const std::uint32_t bit : {DYING, REMOTE}) {
    DeathWorld w;
    // Only the value is changed. The death reaches its early return because both bits are already
    // known on a built person; an unknown one would be refused with 7 or 8.
    w.person().state_flags.value |= bit;
    const entity::Entity before = w.person();
    const auto died = w.die();
    ASSERT_TRUE(died);
    EXPECT_EQ(died->kind, bit == DYING ? DeathKind::AlreadyDying : DeathKind::RemoteOwned);
    // The whole person is compared, so a change to any field that takes part in equality would
    // show.
    EXPECT_EQ(w.person(), before);
    EXPECT_TRUE(w.sounds().empty()) << "no second death sound";
    EXPECT_EQ(w.fx.random.state, 99u);
  }
}

TEST(OrdinaryType9StandardDeath, CreditAndTheFeedbackOfHigherRank) {
  struct Case {
    const char* name;
    std::uint8_t credit;
    player_feedback::PlayerFeedbackCue pending;
    std::uint8_t granted;
    // pending is in the first cue before the death, after is what must be there when it returns.
    player_feedback::PlayerFeedbackCue after;
  };
  const player_feedback::PlayerFeedbackCue killed{PERSON_KILLED_FEEDBACK, 0, 0x51, 1};
  const player_feedback::PlayerFeedbackCue outranking{OUTRANKING_FEEDBACK, 3, 4, 1};
  // Differs from outranking only in the last field, the state, which alone decides whether a 217
  // is kept.
  const player_feedback::PlayerFeedbackCue spent{OUTRANKING_FEEDBACK, 3, 4, 0};
  const Case cases[] = {
      {"no credit, no feedback", 0, {}, 0, {}},
      {"credit 1 reports the kill", 1, {}, 2, killed},
      {"a pending 217 stays", 1, outranking, 2, outranking},
      {"a spent 217 gives way", 1, spent, 2, killed},
  };
  for (const Case& c : cases) {
    DeathWorld w;
    player_feedback::PlayerFeedbackRecord feedback;
    feedback.cues[0] = c.pending;
    const auto died = w.die(c.credit, &feedback);
    ASSERT_TRUE(died) << c.name;
    EXPECT_EQ(died->credit, c.granted) << c.name;
    EXPECT_EQ(feedback.cues[0], c.after) << c.name;
  }
}

TEST(OrdinaryType9StandardDeath, RefusalsLeaveThePersonAsItWas) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and reach the world
    // through their parameter.
    void (*spoil)(DeathWorld&);
    std::uint8_t credit;
    StandardDeathError error;
  };
  // Fields left out of an expected error are 0, so {20} also demands that value and identity stay
  // empty. Each case breaks one thing in an otherwise acceptable death, so that the intended check
  // is the one that answers.
  const Case cases[] = {
      {"queued for destruction", [](DeathWorld& w) { w.store.queue_actor_deferred_destroy(PERSON); }, 1, {20}},
      {"credit out of range", [](DeathWorld&) {}, 2, {19, 2}},
      {"no entry 9", [](DeathWorld& w) { w.store.type_metadata.resize(9); }, 1, {4}},
      {"other metadata", [](DeathWorld& w) { w.store.type_metadata[9].mass += 1; }, 1, {5}},
      {"receipt of another store", [](DeathWorld& w) { w.store.lease_high_word = 8; }, 1, {1}},
      {"no receipt", [](DeathWorld& w) { w.person().type9_native_receipt.reset(); }, 1, {0}},
      {"dying bit unknown", [](DeathWorld& w) { w.person().state_flags.known_mask &= ~DYING; }, 1, {8}},
      {"no Sub-A runtime",
       [](DeathWorld& w) {
         // Known to be absent, which is different from unknown: the outer state is known and the
         // inner optional is empty.
         w.person().propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
             std::nullopt);
       },
       1, {16}},
  };
  for (const Case& c : cases) {
    DeathWorld w;
    c.spoil(w);
    // Copied after the spoiling, so the comparison covers the death call alone.
    const entity::Entity before = w.person();
    const auto died = w.die(c.credit);
    ASSERT_FALSE(died) << c.name;
    EXPECT_EQ(died.error(), c.error) << c.name;
    EXPECT_EQ(w.person(), before) << c.name;
    EXPECT_TRUE(w.sounds().empty()) << c.name;
    EXPECT_EQ(w.fx.random.state, 99u) << c.name;
  }
}

TEST(OrdinaryType9StandardDeath, NoLeaseForALivingPersonOrAnotherTask) {
  DeathWorld w;
  // A living person has no death task to lease.
  EXPECT_FALSE(ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(w.store.entities(), 1, PERSON));
  ASSERT_TRUE(w.die());
  entity::Entity& e = w.person();
  // The person is still dying and Primary still holds a shared retarget, but with a 500 ms
  // lifetime and default private state instead of what the death installs. The family of the task
  // alone must not earn a lease.
  e.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>(
          SharedRetargetTaskState{{}, 0, 500}));
  EXPECT_FALSE(ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(w.store.entities(), 1, PERSON));
}


TEST(OrdinaryType9StandardDeath, TheShippedCaptureKillsACarriedPersonAndLeasesItsExplodingTask) {
  const auto& capture = specialized_actor_task_production::shipped_family_table().capture();
  DeathWorld w;
  // Taken before the death and used again after it: dying does not change the person's lease.
  const std::uint64_t lease = w.store.actor_lease(PERSON);
  EXPECT_FALSE(capture.outer_tail_class14_exploding_task_lease(w.store, lease, PERSON));
  // No world effects: nothing to play the death with, so no death.
  EXPECT_FALSE(capture.publish_type9_standard_death(w.store, PERSON, 1, nullptr, 0x51, nullptr));
  EXPECT_EQ(w.person().state_flags.value & DYING, 0u);
  ASSERT_TRUE(capture.publish_type9_standard_death(w.store, PERSON, 1, &w.fx, 0x51, nullptr));
  EXPECT_EQ(w.person().state_flags.value & DYING, DYING);
  EXPECT_EQ(w.sounds(), (std::vector<std::uint64_t>{DEATH_SOUND}));
  const auto leased = capture.outer_tail_class14_exploding_task_lease(w.store, lease, PERSON);
  ASSERT_TRUE(leased);
  EXPECT_EQ(leased->exploding_task_id, *w.person().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
  // A second death publishes nothing more, yet is no refusal.
  EXPECT_TRUE(capture.publish_type9_standard_death(w.store, PERSON, 1, &w.fx, 0x52, nullptr));
  EXPECT_EQ(w.sounds().size(), 1u);
  // A credit the death does not know is refused.
  DeathWorld other;
  EXPECT_FALSE(capture.publish_type9_standard_death(other.store, PERSON, 2, &other.fx, 0x51, nullptr));
}

}  // namespace
}  // namespace qel_game::ordinary_type9_standard_death::ordinary_type9_standard_death_test
