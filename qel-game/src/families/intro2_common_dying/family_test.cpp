/*
 * Exercises the family's entry as the scheduler would, through its operations. The first test
 * follows one actor through its states: refused while alive, adopted once its dying is published,
 * advanced by a frame, then parked and reported pending. The second runs two like worlds, one with
 * lent storage and one without, and expects them to end the same.
 */
#include "qel_game/families/intro2_common_dying/family.hpp"

#include <gtest/gtest.h>

#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"

namespace qel_game::intro2_common_dying::family_test {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using testkit::CommonDyingWorld;
constexpr auto DYING = sched::SpecializedActorTaskFamily::Intro2CommonDying;

// Refers into `r`, which must outlive the result, and needs an outcome of this family, as `get_if`
// is dereferenced unchecked.
const CommonFamilyOutcome& outcome_of(const sched::FamilyTickResult& r) { return *r.outcome.get_if<DYING>(); }

TEST(CommonDyingFamilyEntry, TheShippedTableAdoptsAndTicksDyingActors) {
  const sched::SpecializedActorTaskFamilyOperations* entry = sched::shipped_family_table().find(DYING);
  ASSERT_EQ(entry, &shipped_intro2_common_dying_family());

  CommonDyingWorld w;
  EXPECT_FALSE(entry->adopt(w.store(), w.actor()));  // alive: not this family's
  const auto published = publish_common_dying(w.store(), CommonDyingWorld::ACTOR, w.world.world_fx, false);
  // Two layers are tested because `**published` below goes through both to reach the record.
  ASSERT_TRUE(published && *published);
  const auto owner = entry->adopt(w.store(), w.actor());
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner->get_if<DYING>(), **published);
  EXPECT_TRUE(entry->completed_boundary(*owner, w.store()));
  EXPECT_EQ(adopt_intro2_common_dying(w.store(), CommonDyingWorld::ACTOR).value(), **published);
  EXPECT_EQ(adopt_intro2_common_dying(w.store(), 99).error().text, "AllocationUnavailable");

  sched::FamilyTickContext context;
  context.frame_micros = 20000;
  context.tick = 5;
  context.world_fx = &w.world.world_fx;
  context.resource_cache = &w.world.cache;
  // `tick` consumes its owner, so it gets a copy; the original is still needed for the comparison
  // with the successor.
  const sched::FamilyTickResult ticked = entry->tick(w.store(), sched::SpecializedActorTaskOwner(*owner), context);
  EXPECT_EQ(outcome_of(ticked).kind, CommonFamilyOutcome::Kind::Advanced) << debug_text(outcome_of(ticked));
  ASSERT_TRUE(ticked.successor);
  EXPECT_EQ(*ticked.successor, *owner);

  // A parked owner stays parked, and is reported pending.
  w.actor().surface_timer = {};
  // The emptied surface timer stops this frame after part of its work is done, hence a block with
  // its prefix committed and an owner that is kept.
  const sched::FamilyTickResult parked = entry->tick(w.store(), sched::SpecializedActorTaskOwner(*ticked.successor), context);
  EXPECT_EQ(outcome_of(parked).kind, CommonFamilyOutcome::Kind::Blocked);
  EXPECT_TRUE(outcome_of(parked).prefix_committed);
  ASSERT_TRUE(parked.successor);
  // The record is now pending, which the boundary check refuses before it looks at the store.
  EXPECT_FALSE(entry->completed_boundary(*parked.successor, w.store()));
  const sched::FamilyTickResult still = entry->tick(w.store(), sched::SpecializedActorTaskOwner(*parked.successor), context);
  EXPECT_EQ(outcome_of(still).kind, CommonFamilyOutcome::Kind::Pending);
}

TEST(CommonDyingFamilyEntry, TicksInTheStorageTheContextLendsAsInItsOwn) {
  // A family whose frames plan the mover in the storage they work in.
  const testkit::CommonDyingFamilyChecksDouble checks(CommonDyingFamily::Type58);
  // The entry keeps the address of `checks`, so the double is declared first and outlives it.
  const Intro2CommonDyingFamily entry(checks);
  CommonDyingWorld lent_world(CommonDyingFamily::Type58), own_world(CommonDyingFamily::Type58);
  sched::FamilyTickStorage storage;
  // Returns nothing, as `ASSERT_EQ` requires; a failed assertion leaves only this lambda, and the
  // test goes on to the comparisons.
  const auto tick_in = [&](CommonDyingWorld& w, sched::FamilyTickStorage* kept) {
    const auto published = publish_common_dying(w.store(), CommonDyingWorld::ACTOR, w.world.world_fx, false, checks);
    EXPECT_TRUE(published && *published);
    sched::FamilyTickContext context;
    context.frame_micros = 20000;
    context.world_fx = &w.world.world_fx;
    context.resource_cache = &w.world.cache;
    context.storage = kept;
    auto owner = entry.adopt(w.store(), w.actor());
    // Up to twenty frames of 20000 microseconds, 0.4 seconds in all, each fed the successor of the
    // one before; the loop ends early if the dying yields no successor.
    for (int i = 0; i < 20 && owner; ++i) {
      sched::FamilyTickResult ticked = entry.tick(w.store(), std::move(*owner), context);
      ASSERT_EQ(outcome_of(ticked).kind, CommonFamilyOutcome::Kind::Advanced) << i;
      owner = std::move(ticked.successor);
    }
  };
  tick_in(lent_world, &storage);
  tick_in(own_world, nullptr);
  // The planned mover's request was made in the lent storage.
  EXPECT_EQ(storage.dying_frame().mover.request.controlled_entity_handle, CommonDyingWorld::ACTOR);
  EXPECT_EQ(lent_world.actor(), own_world.actor());
  // The generator's state is compared too, so a draw made in only one of the worlds would show
  // even if the actors came out equal.
  EXPECT_EQ(lent_world.world.world_fx.random.state, own_world.world.world_fx.random.state);
}

}  // namespace qel_game::intro2_common_dying::family_test
