/*
 * Checks contact_task_hook by building small actors and comparing its answer as text. The large
 * table test gives each case a style address, up to three slot tasks, an actor type and the
 * allocation checks that the double should pass. The other tests cover the type-10 family record,
 * retirement, the dying bit and the copied wander state, changing little between one expectation
 * and the next. A case has to ask for the allocation checks it wants to pass.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "testkit/doubles/static_contact_families.hpp"
#include "testkit/styled_actor.hpp"

namespace qel_game::native_ground_actor::contact::task_hook_test {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;

// Builds a task with the family's default state, which is enough where only the family decides the
// answer.
template <F Family>
ActorTaskRuntime task() {
  return ActorTaskRuntime::make<Family>();
}

// An actor of `type` whose style has frame address `identity` (0: a context without an active style).
entity::Entity actor(std::uint32_t type, std::uint32_t identity) {
  return testkit::actor_with_style(7, type, identity);
}

// Flattens result and error into one string so that a table can hold either. The static-direction
// state is dropped here, so a test about that state must call contact_task_hook itself.
std::string answer(const entity::Entity& e, const StaticContactFamilies& families) {
  const auto hook = contact_task_hook(e, families);
  if (!hook) return std::string(hook.error().runtime_text());
  if (std::holds_alternative<task_hook::NoHook>(*hook)) return "NoHook";
  if (std::holds_alternative<task_hook::Furniture>(*hook)) return "Furniture";
  return "StaticDirection";
}

struct HookCase {
  std::uint32_t identity;
  // An empty optional leaves that slot of the fresh actor untouched.
  std::optional<ActorTaskRuntime> primary, secondary, tertiary;
  std::uint32_t type;
  std::string expected;
  bool boulder = false;  // the actor passes the boulders' allocation check
  // The one ground family whose allocation check the double is told to grant, if there is one.
  std::optional<GroundFamily> family{};
};

// Accepted cases sit beside near misses. At 0x4C7150, type 2 passes by its number, type 3 passes
// only with the boulder flag, and type 2 holding SharedRetarget is blocked because the row wants
// an empty primary. At 0x4C7738, type 33 passes as Type30 and type 77 as Type76, so for them the
// allocation check decides and not the number.
TEST(ContactTaskHook, EachRowOfTheTableAndItsNeighbours) {
  // Fields run identity, primary, secondary, tertiary, type, expected text, then the two optional
  // allocation checks.
  const std::vector<HookCase> cases = {
      // The standing rows: a boulder, or one of the standing types, with no task.
      {0x4C7150, {}, {}, {}, 2, "NoHook"},
      {0x4C7150, {}, {}, {}, 3, "NoHook", true},
      {0x4C7150, {}, {}, {}, 3, "contact task graph"},
      {0x4C7150, task<F::SharedRetarget>(), {}, {}, 2, "contact task graph"},
      {0x4C7198, {}, task<F::TargetAcquisition>(), {}, 80, "NoHook"},
      {0x4C7198, task<F::TrashFurniture>(), {}, {}, 80, "NoHook"},
      {0x4C7198, task<F::ChaseTarget>(), task<F::TargetAcquisition>(), {}, 80, "StaticDirection"},
      {0x4C7198, task<F::RunAway>(), {}, {}, 80, "contact task graph"},
      {0x4C71E0, {}, {}, {}, 107, "NoHook"},
      {0x4C71E0, {}, {}, {}, 2, "contact task graph"},
      {0x4C73D8, {}, {}, {}, 27, "NoHook", true},
      {0x4C7420, {}, {}, {}, 87, "NoHook"},
      {0x4C7420, {}, {}, {}, 14, "contact task graph"},
      {0x4C74F8, {}, {}, {}, 30, "NoHook"},
      {0, {}, {}, {}, 30, "NoHook"},  // no active style reads as 0x4C74F8
      {0x4C74F8, task<F::SharedRetarget>(), {}, {}, 30, "contact task graph"},
      {0x4C7618, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, 28, "StaticDirection"},
      {0x4C7618, task<F::SharedRetarget>(), {}, {}, 28, "contact task graph"},
      {0x4C7660, task<F::RunAway>(), {}, {}, 28, "StaticDirection"},
      {0x4C7660, task<F::RunAway>(), task<F::TargetAcquisition>(), {}, 28, "contact task graph"},
      {0x4C76F0, task<F::TrashFurniture>(), {}, {}, 12, "Furniture", false, GroundFamily::Type12},
      {0x4C76F0, task<F::TrashFurniture>(), {}, {}, 12, "contact task graph"},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 26, "Furniture"},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 33, "Furniture", false, GroundFamily::Type30},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 18, "Furniture", false, GroundFamily::Type18},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 28, "Furniture", false, GroundFamily::Type28},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 77, "Furniture", false, GroundFamily::Type76},
      {0x4C7738, task<F::TrashFurniture>(), {}, {}, 12, "contact task graph", false, GroundFamily::Type12},
      {0x4C78A0, task<F::BoulderRolling>(), {}, {}, 3, "NoHook", true},
      {0x4C78E8, task<F::BoulderResting>(), {}, {}, 27, "NoHook", true},
      {0x4C78E8, task<F::BoulderResting>(), {}, {}, 27, "contact task graph"},
      {0x4C7930, task<F::SharedRetarget>(), {}, {}, 31, "StaticDirection"},
      {0x4C7978, task<F::SharedRetarget>(), {}, {}, 31, "StaticDirection"},
      {0x4C8158, task<F::SharedRetarget>(), {}, {}, 31, "StaticDirection"},
      {0x4C8158, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, 31, "contact task graph"},
      {0x4C79C0, task<F::OrdinaryType9Wander>(), {}, {}, 33, "StaticDirection"},
      {0x4C7A50, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, 2, "StaticDirection"},
      {0x4C7AE0, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, 2, "StaticDirection"},
      {0x4C7FF0, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, 18, "StaticDirection"},
      {0x4C7A98, task<F::ChaseTarget>(), {}, {}, 2, "StaticDirection"},
      {0x4C7C00, task<F::ChaseTarget>(), {}, task<F::AimAndFire>(), 2, "StaticDirection"},
      {0x4C7B28, task<F::SharedRetarget>(), task<F::FollowBeaconAcquisition>(), {}, 53, "StaticDirection"},
      {0x4C7B70, task<F::FollowBeaconsFollowing>(), {}, {}, 53, "StaticDirection"},
      {0x4C7BB8, task<F::OrdinaryType9Wander>(), task<F::GuardLocationAcquisition>(), {}, 33, "StaticDirection"},
      {0x4C7C48, task<F::SharedRetarget>(), task<F::GuardLocationAcquisition>(), {}, 29, "contact task graph"},
      {0x4C7C90, task<F::MobbingApproach>(), {}, {}, 29, "StaticDirection"},
      {0x4C7CD8, task<F::MobbingDive>(), {}, {}, 29, "NoHook"},
      {0x4C7DF8, task<F::SharedRetarget>(), task<F::GuardLocationAcquisition>(), {}, 14, "StaticDirection"},
      {0x4C7DF8, task<F::SharedRetarget>(), task<F::GuardLocationAcquisition>(), {}, 15, "contact task graph"},
      {0x4C7E40, task<F::FishTargetRoute>(), {}, {}, 14, "StaticDirection"},
      {0x4C7E88, task<F::DefecateMorbexWander>(), {}, task<F::DefecateMorbexTerrain>(), 26, "StaticDirection"},
      {0x4C8038, task<F::CapturePeoplePursuit>(), {}, {}, 18, "StaticDirection"},
      {0x4C8080, task<F::CapturePeoplePursuit>(), {}, {}, 18, "StaticDirection"},
      {0x4C80C8, task<F::SharedRetarget>(), task<F::CaptureBeaconAcquisition>(), {}, 18, "StaticDirection"},
      {0x4C8110, task<F::CapturePeopleFollowing>(), {}, {}, 18, "StaticDirection"},
      {0x4C8230, {}, {}, {}, 121, "NoHook"},
      {0x4C8230, {}, {}, task<F::Intro2GunTurret>(), 121, "NoHook"},
      // Tertiary tasks go only with their primaries.
      {0x4C7930, task<F::SharedRetarget>(), {}, task<F::AimAndFire>(), 31, "contact task graph"},
      {0x4C7E88, task<F::SharedRetarget>(), {}, task<F::DefecateMorbexTerrain>(), 26, "contact task graph"},
      {0x4C8230, {}, task<F::TargetAcquisition>(), task<F::Intro2GunTurret>(), 121, "contact task graph"},
      {0x4C7930, task<F::SharedRetarget>(), {}, task<F::RunAway>(), 31, "contact task graph"},
      // An identity no row names.
      {0x4C7F60, {}, {}, {}, 10, "contact task graph"},
  };
  // Each case gets its own actor and double, so no task or granted check carries over to the next.
  for (const HookCase& c : cases) {
    entity::Entity e = actor(c.type, c.identity);
    if (c.primary) (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, *c.primary);
    if (c.secondary) (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, *c.secondary);
    if (c.tertiary) (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, *c.tertiary);
    testkit::StaticContactFamiliesDouble families;
    families.boulder = c.boulder;
    if (c.family) families.ground = {*c.family};
    // The address prints in hex to match the table, and the stream goes back to decimal before the
    // type number.
    EXPECT_EQ(answer(e, families), c.expected) << std::hex << c.identity << std::dec << " type " << c.type;
  }
}

// The two slots suit the row throughout, so each block comes from the Type29 condition. It needs
// three things at once: the allocation check, a family record, and kind 6 in that record.
TEST(ContactTaskHook, TheType29RowAsksTheType10FamilySlot) {
  entity::Entity e = actor(29, 0x4C7C48);
  (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, task<F::SharedRetarget>());
  (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, task<F::GuardLocationAcquisition>());
  testkit::StaticContactFamiliesDouble families;
  families.type10 = true;
  EXPECT_EQ(answer(e, families), "contact task graph");  // no family record
  e.type10_family = entity::Type10FamilyRecord{};
  // One below the accepted value, which shows that a present record is not enough.
  e.type10_family->kind = 5;
  EXPECT_EQ(answer(e, families), "contact task graph");
  e.type10_family->kind = 6;
  EXPECT_EQ(answer(e, families), "StaticDirection");
  // The record still says kind 6; losing the allocation check alone blocks the row.
  families.type10 = false;
  EXPECT_EQ(answer(e, families), "contact task graph");
}

// The row for an actor without a style wants an empty primary, so the answer shows whether the
// slot counts as held: a block while it does, NoHook once it does not.
TEST(ContactTaskHook, AMissingOrRetiredPrimaryCountsAsEmpty) {
  testkit::StaticContactFamiliesDouble families;
  entity::Entity e = actor(30, NO_STYLE_IDENTITY);
  (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, task<F::SharedRetarget>());
  // The live task must block first, or the NoHook answers below would not show that retiring and
  // clearing made the difference.
  EXPECT_EQ(answer(e, families), "contact task graph");
  // Retired while its visit runs: the wrapper stays without its state.
  (void)e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary,
                                             *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                                             [&](ActorTaskRuntime&) { EXPECT_EQ(answer(e, families), "NoHook"); });
  // Now the slot itself is emptied, the second way in which a primary can be missing.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  EXPECT_EQ(answer(e, families), "NoHook");
}

// The primary is CommonDying in each case, so only the flag pair varies.
TEST(ContactTaskHook, TheDyingRowNeedsTheDyingBitAssignedAndSet) {
  testkit::StaticContactFamiliesDouble families;
  struct Case {
    std::uint32_t value, mask;
    const char* expected;
  };
  // Value comes first and mask second. A set bit that is not assigned and an assigned bit that is
  // clear both fail.
  constexpr Case cases[] = {
      {0x4000, 0x4000, "NoHook"}, {0x4000, 0, "contact task graph"}, {0, 0x4000, "contact task graph"}};
  for (const Case& c : cases) {
    entity::Entity e = actor(30, 0x4C7ED0);
    (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, task<F::CommonDying>());
    e.state_flags = {c.value, c.mask};
    EXPECT_EQ(answer(e, families), c.expected) << c.value << " " << c.mask;
  }
}

TEST(ContactTaskHook, StaticDirectionCopiesThePrimarysWanderState) {
  testkit::StaticContactFamiliesDouble families;
  // The values differ from field to field, so a dropped or swapped one shows up in the comparison.
  const wander_near_location::WanderNearPrivateState wander{
      .target_position_raw = {1, 2, 3}, .tracked_entity_handle = 9, .direction = -1, .reversal_timer_ms = 40};
  // A run-away state keeps it behind its first field; a shared retarget first.
  entity::Entity fleeing = actor(28, 0x4C7660);
  (void)fleeing.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>(RunAwayTaskState{wander, {}, std::nullopt}));
  // Called directly, because answer would hide the state.
  const auto hook = contact_task_hook(fleeing, families);
  // Stops the test before std::get, which throws when another alternative is held.
  ASSERT_TRUE(hook && std::holds_alternative<task_hook::StaticDirection>(*hook));
  EXPECT_EQ(std::get<task_hook::StaticDirection>(*hook).state, wander);

  // This actor holds no task, which its address would also block. Getting the style text shows
  // that the context is checked before the slots and the table.
  entity::Entity no_context = actor(28, 0x4C7660);
  no_context.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_EQ(answer(no_context, families), "current style");
}

}  // namespace qel_game::native_ground_actor::contact::task_hook_test
