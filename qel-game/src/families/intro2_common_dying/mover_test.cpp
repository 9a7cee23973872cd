/*
 * Tests the two dying movers through one fixture that publishes the actor's death first and then
 * runs a single frame on it. The planned mover is held to leaving the actor alone, so its tests
 * compare the whole entity before and after and read the motion from the plan. The retained mover
 * works on the actor itself, so its tests look at the actor's velocity and at the type-30 runtime
 * it must get back. Refusals are compared as exact blocks.
 */
#include "qel_game/families/intro2_common_dying/mover.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"

namespace qel_game::intro2_common_dying::mover_test {

using testkit::CommonDyingWorld;
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;

// A dying actor of `family`, published with `checks`.
struct DyingMover {
  CommonDyingWorld w;
  testkit::CommonDyingFamilyChecksDouble checks;
  explicit DyingMover(CommonDyingFamily family) : w(family), checks(family) {
    // A refused publication throws from the constructor, which ends the test before a mover runs
    // on that actor.
    if (!publish_common_dying(w.store(), ID, w.world.world_fx, false, checks)) {
      throw std::runtime_error("the fixture's actor did not enter common dying");
    }
  }
  const qel_formats::terrain::TerrainGrid& terrain() { return *w.world.cache.level_layer()->level.terrain; }
  std::expected<mover::MoverPlan, Intro2CommonDyingBlock> plan() {
    // One step of 20000 micros with the wave clock at 0 and the world wave off. The basis is
    // dereferenced, so the fixture's actor must have one.
    return mover::plan_mover(w.actor(), w.metadata(), *w.actor().body_basis, terrain(), 20000, 0, false, checks);
  }
  std::expected<void, Intro2CommonDyingBlock> retained() {
    return mover::run_retained_kl_mover(w.actor(), w.metadata(), terrain(), 20000, 20000, 0, checks);
  }
};

TEST(CommonDyingMovers, ThePlannedFrameChangesNothingAndReturnsItsMotion) {
  DyingMover m(CommonDyingFamily::Type58);
  const entity::Entity before = m.w.actor();
  const auto plan = m.plan();
  ASSERT_TRUE(plan) << debug_text(plan.error());
  EXPECT_EQ(m.w.actor(), before);
  // Lifted from its clearance and pushed up at death, the body moves.
  EXPECT_NE(plan->snapshot.velocity_raw, entity::raw_velocity(before));
}

TEST(CommonDyingMovers, APlanMadeInStorageKeptFromAnotherActorsFrameIsThePlanMadeAfresh) {
  DyingMover first(CommonDyingFamily::Type58), second(CommonDyingFamily::Type58);
  // The second actor differs from the first in position and velocity, so a value left in the
  // storage by the first frame would show in the comparison.
  second.w.actor().position.set(0, second.w.actor().position[0] + 40.0f);
  second.w.actor().velocity = {3.0f, 6.0f, -2.0f};
  mover::PlannedMoverStorage kept;
  const auto plan_in_kept = [&](DyingMover& m) {
    return mover::plan_mover_in_place(m.w.actor(), m.w.metadata(), *m.w.actor().body_basis, m.terrain(), 20000, 0,
                                      false, kept, m.checks);
  };
  ASSERT_TRUE(plan_in_kept(first));
  const auto fresh = second.plan();
  ASSERT_TRUE(fresh) << debug_text(fresh.error());
  ASSERT_TRUE(plan_in_kept(second));
  EXPECT_EQ(kept.request.snapshot, fresh->snapshot);
  EXPECT_EQ(kept.sub_h, fresh->sub_h);
  // Guards the test itself: if both actors planned the same motion, a stale plan would pass the
  // two checks above.
  EXPECT_NE(fresh->snapshot.position_raw, first.plan()->snapshot.position_raw);
}

TEST(CommonDyingMovers, TheRetainedFrameMovesTheActorAndGivesItsRuntimeBack) {
  DyingMover m(CommonDyingFamily::Type30);
  const entity::Entity before = m.w.actor();
  const auto moved = m.retained();
  ASSERT_TRUE(moved) << debug_text(moved.error());
  EXPECT_TRUE(m.w.actor().type30_runtime);
  EXPECT_NE(m.w.actor().velocity, before.velocity);
}

TEST(CommonDyingMovers, AMissingSubBDescriptorIsTheTypesForOneAndTheActorsForTheOther) {
  DyingMover planned(CommonDyingFamily::Type58);
  // Known to hold nothing, which is a different state from an unresolved descriptor.
  planned.w.metadata().lateral_correction =
      entity_collision_state::RetailOptional<entity_collision_state::SubBLateralDescriptor>::known(std::nullopt);
  EXPECT_EQ(planned.plan().error(), Intro2CommonDyingBlock::metadata("Sub-B descriptor"));

  DyingMover retained(CommonDyingFamily::Type30);
  retained.w.metadata().lateral_correction =
      entity_collision_state::RetailOptional<entity_collision_state::SubBLateralDescriptor>::known(std::nullopt);
  // Copied before the call, so the last check compares the runtime's contents and not merely its
  // presence.
  const auto runtime = retained.w.actor().type30_runtime;
  EXPECT_EQ(retained.retained().error(), Intro2CommonDyingBlock::runtime("Sub-B descriptor"));
  EXPECT_EQ(retained.w.actor().type30_runtime, runtime);  // back in place
}

TEST(CommonDyingMovers, EnabledLimbsStopBothBeforeTheMachineStarts) {
  for (const CommonDyingFamily family : {CommonDyingFamily::Type58, CommonDyingFamily::Type30}) {
    DyingMover m(family);
    (**m.w.actor().sub_h_runtime.known_value()).enabled = true;
    const entity::Entity before = m.w.actor();
    const Intro2CommonDyingBlock refused =
        family == CommonDyingFamily::Type30 ? m.retained().error() : m.plan().error();
    EXPECT_EQ(refused, Intro2CommonDyingBlock::runtime("class12 Sub-H must be disabled"));
    // The retained mover keeps what it committed before a failure, so an equal actor shows that
    // the refusal came before its first commit.
    EXPECT_EQ(m.w.actor(), before);
  }
}

}  // namespace qel_game::intro2_common_dying::mover_test
