/*
 * Checks the Wander set-up plan and the person transaction against real task slots, a Sub-A
 * runtime and a world random with a chosen state. The cases cover the speed arithmetic at its
 * rounding steps, the clearing of the other slots, the early end of a list, and the stop when the
 * Sub-A runtime is absent. Where nothing may happen, the test also looks at the state left behind.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_initializer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_wander_owner::ordinary_type9_wander_initializer_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
// Unpacks from the low end to x 0x4E80, y 0x0010 and z 0x3E40; three different words reveal a
// swapped axis.
constexpr std::uint64_t TARGET = 0x3E40'0010'4E80;

struct SpeedCase {
  std::uint8_t top_byte;
  std::int32_t speed;
};
// Bytes 10 and 11 straddle the first whole step, 2500 / 2560 = 0 and 2750 / 2560 = 1. Byte 255
// gives the largest addition, 24.
constexpr SpeedCase SPEED_CASES[] = {{0, 250}, {10, 250}, {11, 251}, {255, 274}};

}  // namespace

TEST(OrdinaryType9WanderSetupPlan, InstallsTheWanderTaskWithADrawnTargetSpeed) {
  for (const SpeedCase c : SPEED_CASES) {
    entity::ActorTasks tasks;
    entity::SubAPropulsionRuntime sub_a = ordinary_type9_person::sub_a_runtime(0, 0);
    // Set to zero beforehand so that the 1.0 expected below can only come from the install.
    sub_a.direction_multiplier = 0.0f;
    // The low byte is not zero, which shows that the sample returns all 16 bits while the speed
    // follows the top byte alone.
    const std::uint16_t word = static_cast<std::uint16_t>(c.top_byte << 8 | 0x5A);
    qel_formats::world_random::WorldRandom random{testkit::random_state_for_word(word)};
    const auto sample = OrdinaryType9WanderSetupPlan::toward(TARGET, 250).apply_with_retirement(tasks, sub_a, random);
    ASSERT_TRUE(sample);
    EXPECT_EQ(*sample, word) << int{c.top_byte};
    EXPECT_EQ(*sub_a.target_speed_raw.known_value(), c.speed) << int{c.top_byte};
    EXPECT_EQ(sub_a.direction_multiplier, 1.0f);
    // The install does not write this field, so the value from the helper must survive.
    EXPECT_EQ(sub_a.drive_scale_percent, 100);
    const ActorTaskRuntime* primary = tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    const auto* wander = primary->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
    ASSERT_NE(wander, nullptr);
    EXPECT_EQ(wander->private_state.target_position_raw, (wander_near_location::RawPositionWords{0x4E80, 0x10, 0x3E40}));
    EXPECT_EQ(wander->private_state.direction, 1);
    EXPECT_EQ(wander->lifetime.elapsed_ms, 0u);
    EXPECT_FALSE(tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(tasks.task_in_slot(ActorTaskSlot::Tertiary));
  }
}

TEST(OrdinaryType9WanderSetupPlan, RetiresWhatTheOtherSlotsHeldAndAnEndEntryStopsTheList) {
  entity::ActorTasks tasks;
  // Both side slots are filled first, so the clears have something to remove.
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCue>());
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCandidate>());
  entity::SubAPropulsionRuntime sub_a = ordinary_type9_person::sub_a_runtime(0, 262);
  qel_formats::world_random::WorldRandom random{3};

  OrdinaryType9WanderSetupPlan ended = OrdinaryType9WanderSetupPlan::toward(TARGET, 250);
  // Ending at the first entry also cuts off the install in the last one, hence no sample, equal
  // tasks and an unmoved random state.
  ended.entries[0].action = OrdinaryType9WanderSuffix::Action::End;
  const entity::ActorTasks before = tasks;
  EXPECT_FALSE(ended.apply_with_retirement(tasks, sub_a, random));
  EXPECT_EQ(tasks, before);
  EXPECT_EQ(random.state, 3u);  // nothing drawn

  // The same tasks now go through the full list, which proves that the ended run had left both
  // side slots for this one to clear.
  ASSERT_TRUE(OrdinaryType9WanderSetupPlan::toward(TARGET, 250).apply_with_retirement(tasks, sub_a, random));
  EXPECT_FALSE(tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(tasks.wrappers().size(), 1u);  // the two retired wrappers are gone
}

TEST(OrdinaryType9WanderTaskTransaction, APersonWithoutSubARuntimeStopsBeforeAnySlotChanges) {
  testkit::PersonWorld w;
  entity::Entity person = w.blank(40, std::nullopt);
  // An empty runtime has no known value, which is the condition the transaction tests first.
  person.propulsion_runtime = {};
  qel_formats::world_random::WorldRandom random{3};
  EXPECT_THROW(
      {
        try {
          apply_ordinary_type9_wander_task_transaction(person, random);
        } catch (const qel_core::FatalStop& stop) {
          EXPECT_EQ(std::string(stop.what()),
                    "internal error: entered unreachable code: authenticated class-6 transaction retains live Sub-A storage");
          // Rethrown so that EXPECT_THROW still sees the stop after its text has been compared.
          throw;
        }
      },
      qel_core::FatalStop);
  // The stop comes before the plan runs, so Primary must still be empty.
  EXPECT_FALSE(person.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
}

}  // namespace qel_game::ordinary_type9_wander_owner::ordinary_type9_wander_initializer_test
