/*
 * Checks that outcomes keep their family, entity and result through the variant, which blocks
 * count as a stopped actor, and how the special results print. A last test covers a pass that did
 * not walk. The tests share no state; they build their values through the public factories or
 * through the test kit's stub.
 */
#include "qel_game/scheduler/outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::outcome_test {
namespace {

using enum SpecializedActorTaskFamily;

// The family is a run-time value here, so `make<F>` cannot be used and the stub turns the common
// result into the family's outcome. Reason and prefix flag are the same for each family, which
// leaves the family as the only difference between the cases.
SpecializedActorTaskProductionOutcome blocked(SpecializedActorTaskFamily family, std::uint32_t id) {
  return testkit::stub_detail::family_outcome(family, CommonFamilyOutcome::blocked(id, "Terrain", true));
}

TEST(ProductionOutcome, StoppedActorOnlyForBlocksThatStopTheActorInItsTick) {
  struct StoppedCase {
    SpecializedActorTaskFamily family;
    bool stopped;
  };
  // The first ten are the whole list of `family_reports_stopped_actor`. The others are samples
  // from outside it, among them the two families with their own result types.
  constexpr StoppedCase CASES[] = {
      {NativeType76Family, true}, {NativeType30, true},       {NativeType40, true},       {NativeType56, true},
      {NativeType38Family, true}, {NativeType12Family, true}, {NativeType31Family, true}, {Intro2Type66, true},
      {PortableRadar, true},      {Intro2Type57, true},       {Intro2Type53, false},      {NativeType122, false},
      {NativeType18, false},      {NativeType28, false},      {MainBase, false},          {NativeWeapon, false},
      {Intro2Meteor, false},
  };
  for (const auto& c : CASES) {
    const auto outcome = blocked(c.family, 12);
    // The reason must come through as the stopped actor's text unchanged.
    const std::optional<StoppedActor> expected =
        c.stopped ? std::optional<StoppedActor>(StoppedActor{12, "Terrain"}) : std::nullopt;
    EXPECT_EQ(outcome.stopped_actor(), expected) << debug_name(c.family);
  }
  // Only a block stops the actor.
  EXPECT_EQ(testkit::stub_detail::family_outcome(NativeType30, CommonFamilyOutcome::advanced(12)).stopped_actor(),
            std::nullopt);
  // `NativeType30` is on the list, so an empty answer shows that being parked decides here, not
  // the family.
  const auto parked = SpecializedActorTaskProductionOutcome::native_contact_prefix_blocked(12, NativeType30);
  EXPECT_EQ(parked.stopped_actor(), std::nullopt);
  EXPECT_EQ(parked.family(), NativeType30);
  EXPECT_EQ(parked.entity_id(), 12u);
}

TEST(ProductionOutcome, EveryFamilysDroppedNamesItsFamilyAndEntity) {
  // Walking all families checks each table entry together with both directions of the index
  // mapping, including the meteor's place out of order.
  for (const auto family : ALL_FAMILIES) {
    const auto dropped = SpecializedActorTaskProductionOutcome::dropped(family, 31);
    EXPECT_EQ(dropped.family(), family) << debug_name(family);
    EXPECT_EQ(dropped.entity_id(), 31u) << debug_name(family);
    EXPECT_EQ(dropped.stopped_actor(), std::nullopt) << debug_name(family);
  }
  // Family and entity could be right around a wrong payload, so the two special results are also
  // looked at themselves.
  EXPECT_EQ(*SpecializedActorTaskProductionOutcome::dropped(Intro2Meteor, 31).get_if<Intro2Meteor>(),
            (Intro2MeteorProductionOutcome{CommonFamilyOutcome::dropped(31), std::nullopt}));
  EXPECT_EQ(SpecializedActorTaskProductionOutcome::dropped(NativeWeapon, 31).get_if<NativeWeapon>()->kind,
            NativeWeaponProductionOutcome::Kind::Dropped);
}

TEST(ProductionOutcome, DebugFormsOfTheFamiliesWithTheirOwnResults) {
  EXPECT_EQ(debug_text(SpecializedActorTaskProductionOutcome::dropped(Intro2Meteor, 4)),
            "Intro2Meteor { outcome: Dropped { entity_id: 4 }, death: None }");
  // The braces give, in order, the outcome's kind, the entity, the weapon's kind, the elapsed
  // microseconds and the trail attempts.
  EXPECT_EQ(debug_text(SpecializedActorTaskProductionOutcome::make<NativeWeapon>(
                {NativeWeaponProductionOutcome::Kind::Advanced, 4, EntityWeaponKind::Rocket, 20000, 2})),
            "NativeWeapon(Advanced { entity_id: 4, kind: Rocket, callback_elapsed_micros: 20000, trail_attempts: 2 })");
  EXPECT_EQ(debug_text(NativeWeaponProductionBlock::terminal({{"Terrain"}})), "Terminal(Terrain)");
  EXPECT_EQ(debug_text(NativeWeaponProductionBlock::owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::TaskChanged))),
            "Owned(TaskChanged)");
}

TEST(ProductionPass, APassThatDidNotWalkHasOnlyItsBlock) {
  const SpecializedActorTaskProductionPass empty;
  EXPECT_TRUE(empty.outcomes.empty());
  EXPECT_FALSE(empty.block);
  const auto stopped = SpecializedActorTaskProductionPass::blocked(
      SpecializedActorTaskProductionBlock::CurrentLevelCollisionContextUnavailable);
  // Comparing whole passes also catches a `blocked` that sets another field, because the equality
  // is defaulted over all members.
  SpecializedActorTaskProductionPass expected;
  expected.block = SpecializedActorTaskProductionBlock::CurrentLevelCollisionContextUnavailable;
  EXPECT_EQ(stopped, expected);
  EXPECT_EQ(debug_name(*stopped.block), "CurrentLevelCollisionContextUnavailable");
  EXPECT_EQ(debug_name(SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable),
            "CurrentLevelTerrainUnavailable");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::outcome_test
