/*
 * Exercises parking an entity's owner and the query for a pending ground-actor prefix, both
 * through the scheduler and with stub owners. The parking tests build a store under a fixed lease
 * word, then compare the owner list before and after the call, so that a refusal must leave it
 * untouched and a success may change one slot. The query test needs no store, since the answer
 * comes from the owners alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::contact_prefix_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_entity;
using testkit::stub_owner;

// The lease word of the stub store, which forms the upper 32 bits of its tokens.
constexpr std::uint32_t LEASE = 3;

TEST(ContactPrefix, ParksOnlyCurrentOwnersOfParkableFamilies) {
  entity::EntityManager store =
      testkit::stub_store(LEASE, {stub_entity(5, 6), stub_entity(7, 38), stub_entity(8, 30), stub_entity(9, 9)});
  struct Case {
    const char* name;
    std::uint32_t entity_id;
    SpecializedActorTaskOwner owner;
    bool parked;
  };
  // The refusals come from different checks. The earlier-store token has 2 in its upper half where
  // the store has 3, so the lease comparison fails. Entity 11 already fails the store lookup,
  // before any lease is compared.
  const Case cases[] = {
      {"parkable family, current token", 7, stub_owner(NativeType38Family, 7, store.actor_lease(7)), true},
      {"Main Base cannot be parked", 5, stub_owner(MainBase, 5, store.actor_lease(5)), false},
      {"type 30 cannot be parked", 8, stub_owner(NativeType30, 8, store.actor_lease(8)), false},
      {"a token of an earlier store", 7, stub_owner(NativeType38Family, 7, std::uint64_t{LEASE - 1} << 32 | 7), false},
      {"an entity not in the store", 11, stub_owner(NativeType38Family, 11, store.actor_lease(11)), false},
      {"a delivered person's wrapper, parked whole", 9,
       SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 9, store.actor_lease(9)),
                                                          store.actor_lease(9), 9),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecializedActorTaskScheduler s;
    // The case's owner sits at index 1 between owners of entities 1 and 2, ids that no case uses,
    // so an owner erased and appended elsewhere would show up below.
    s.owners = {stub_owner(Intro2Type16, 1, store.actor_lease(1)), c.owner, stub_owner(MainBase, 2)};
    const auto before = s.owners;

    EXPECT_EQ(s.park_native_contact_prefix(store, c.entity_id), c.parked);
    if (!c.parked) {
      EXPECT_EQ(s.owners, before);
      continue;
    }
    // Parked in place: same index, same family, the owner held whole.
    const NativeContactPrefix* prefix = s.owners[1].contact_prefix();
    // An assertion that ends the test, because the lines after it dereference the prefix.
    ASSERT_NE(prefix, nullptr);
    // For the delivered person, the held owner is the wrapper itself, not the owner inside it.
    EXPECT_EQ(*prefix->held, c.owner);
    EXPECT_EQ(prefix->family, c.owner.family());
    EXPECT_EQ(prefix->entity_id, c.entity_id);
    EXPECT_EQ(prefix->frame_token, store.actor_lease(c.entity_id));
    EXPECT_EQ(s.owners[1].family(), c.owner.family());
    EXPECT_EQ(s.owners[0], before[0]);
    EXPECT_EQ(s.owners[2], before[2]);

    // Parking again changes nothing and answers true.
    const auto parked = s.owners;
    // The parked owner must still report the same parking lease, as that is compared before the
    // early return that keeps a prefix from being wrapped in another.
    EXPECT_TRUE(s.park_native_contact_prefix(store, c.entity_id));
    EXPECT_EQ(s.owners, parked);
  }
}

TEST(ContactPrefix, NoOwnersOrNoOwnerForTheEntity) {
  const entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(7, 38), stub_entity(8, 38)});
  SpecializedActorTaskScheduler s;
  EXPECT_FALSE(s.park_native_contact_prefix(store, 7));
  // Entity 7 is in the store, so the refusal rests on the missing owner alone; the owner of entity
  // 8 must not be taken in its place.
  s.owners = {stub_owner(NativeType38Family, 8, store.actor_lease(8))};
  EXPECT_FALSE(s.park_native_contact_prefix(store, 7));
  EXPECT_EQ(s.owners[0].contact_prefix(), nullptr);
}

// An owner of family F for the entity with its pending flag as given.
template <SpecializedActorTaskFamily F>
SpecializedActorTaskOwner with_pending(bool pending, std::uint32_t entity_id = 4) {
  // The frame token keeps its default, as the query under test compares no lease.
  OwnerRecord<F> record{};
  record.entity_id = entity_id;
  record.pending = pending;
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

TEST(ContactPrefix, NativeGroundPendingPrefix) {
  struct Case {
    const char* name;
    std::vector<SpecializedActorTaskOwner> owners;
    bool pending;
  };
  // Every row is queried for entity 4. The id and the pending state must meet in one owner: a
  // pending owner of entity 5 beside an idle owner of entity 4 gives false. A parked owner counts
  // before its family is looked at.
  const Case cases[] = {
      {"no owner", {stub_owner(NativeType18, 5)}, false},
      {"a ground actor at rest", {with_pending<NativeType18>(false)}, false},
      {"a ground actor with a change pending", {with_pending<NativeType18>(true)}, true},
      {"found behind another owner of the id", {stub_owner(MainBase, 4), with_pending<NativeType56>(true)}, true},
      {"a pending ground actor of another id",
       {with_pending<Intro2Type53>(true, 5), stub_owner(Type17CommonDying, 4)},
       false},
      // The people's owners carry a pending flag too, but are no ground actors.
      {"a person with a change pending", {with_pending<OrdinaryType9Wander>(true)}, false},
      {"parked, whatever its family",
       {SpecializedActorTaskOwner::native_contact_prefix(stub_owner(OrdinaryType9Carried, 4), 0, 4)},
       true},
  };
  for (const Case& c : cases) {
    SpecializedActorTaskScheduler s;
    s.owners = c.owners;
    EXPECT_EQ(s.native_ground_has_pending_prefix(4), c.pending) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::contact_prefix_test
