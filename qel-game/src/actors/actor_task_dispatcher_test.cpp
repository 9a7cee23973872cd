/*
 * Checks that a runtime's family is its variant index even where state types are shared, and that
 * the Aim And Fire lookup copies from a matching task and stops fatally otherwise. The second test
 * uses a real owner, so that the lookup meets wrappers in the conditions the owner itself
 * produces.
 */
#include "qel_game/actors/actor_task_dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::actor_task_dispatcher::actor_task_dispatcher_test {
namespace {

using actor_task_owner::ActorTaskSlot;
using qel_core::FatalStop;
using testing::StrEq;
using testing::ThrowsMessage;
using enum ActorTaskRuntimeFamily;

TEST(ActorTaskRuntime, FamilyIsTheVariantsNumber) {
  EXPECT_EQ(ActorTaskRuntime().family(), None);
  EXPECT_EQ(static_cast<int>(ActorTaskRuntime::make<BoulderRolling>().family()), 44);
  EXPECT_EQ(static_cast<int>(ActorTaskRuntime::make<TractorBeam>().family()), 52);
  // Families that share a state type stay apart.
  const auto approach = ActorTaskRuntime::make<MobbingApproach>();
  const auto dive = ActorTaskRuntime::make<MobbingDive>();
  EXPECT_EQ(static_cast<int>(approach.family()), 26);
  EXPECT_EQ(static_cast<int>(dive.family()), 27);
  // Both hold a value-initialized MobbingTaskState, so the index alone makes them differ.
  EXPECT_NE(approach, dive);
  EXPECT_EQ(dive.get_if<MobbingApproach>(), nullptr);
  ASSERT_NE(dive.get_if<MobbingDive>(), nullptr);

  const auto mine = ActorTaskRuntime::make<ProximityMine>(ProximityMinePhase::Armed);
  EXPECT_EQ(static_cast<int>(mine.family()), 49);
  EXPECT_EQ(*mine.get_if<ProximityMine>(), ProximityMinePhase::Armed);
  // The state is a bare std::uint16_t, and 0xBEEF needs all 16 bits to survive.
  EXPECT_EQ(*ActorTaskRuntime::make<RemoteBeamer>(std::uint16_t{0xBEEF}).get_if<RemoteBeamer>(), 0xBEEF);
}

TEST(ActorTaskRuntime, AimAndFirePrivateStateIsCopiedOnlyFromAnAimAndFireTask) {
  AimAndFireTaskState aim;
  aim.private_state.mover_prefix.tracked_entity_handle = 42;  // the target's entity id
  aim.private_state.optional_sound_id_raw = 7;
  aim.private_state.sound_period_us_raw = 250000;
  aim.elapsed_ms = 1234;

  ActorTasks owner;
  // A new owner issues 1 here and 2 for the next task.
  const auto aim_id =
      owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<AimAndFire>(aim));
  const auto other_id =
      owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<ChaseTarget>());
  EXPECT_EQ(aim_and_fire_private_state(owner.wrappers(), aim_id), aim.private_state);

  const auto stop = ThrowsMessage<FatalStop>(StrEq("Aim-and-Fire visit changed family without wrapper replacement"));
  // The wrapper exists and has a state, but its family is ChaseTarget.
  EXPECT_THAT([&] { aim_and_fire_private_state(owner.wrappers(), other_id); }, stop);
  // Identity 3 has not been issued, so no wrapper is found.
  EXPECT_THAT([&] { aim_and_fire_private_state(owner.wrappers(), other_id + 1); }, stop);
  // Retired during its callback: the wrapper remains but holds no state.
  ASSERT_TRUE(owner.begin_exact_visit_with(ActorTaskSlot::Tertiary, aim_id, [](ActorTaskRuntime&) {}));
  // The visit is still open, so the owner drops the state but keeps the wrapper until the finish.
  owner.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  EXPECT_THAT([&] { aim_and_fire_private_state(owner.wrappers(), aim_id); }, stop);
  // False reports the retirement, and this call also reclaims the wrapper.
  EXPECT_FALSE(owner.finish_exact_visit(aim_id));
  // An owner without publications has no wrapper even for 1, the first identity it would issue.
  EXPECT_THAT([&] { aim_and_fire_private_state(ActorTasks().wrappers(), 1); }, stop);
}

}  // namespace
}  // namespace qel_game::actor_task_dispatcher::actor_task_dispatcher_test
