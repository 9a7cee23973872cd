#include "qel_game/scheduler/view_detail_owners.hpp"

#include <gtest/gtest.h>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::view_detail_owners_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_entity;
using testkit::stub_owner;

constexpr std::uint32_t LEASE = 4;
constexpr std::uint32_t ACTORS = 16;

// Entities 1 to 16, two cells ahead of the camera, each taking part in view
// detail; the meteor (12) and the fish (13, 14) have their own types.
entity::EntityManager store_ahead() {
  std::vector<entity::Entity> entities;
  for (std::uint32_t id = 1; id <= ACTORS; ++id) {
    const std::uint32_t type = id == 12 ? 34 : id == 13 || id == 14 ? 19 : 9;
    entity::Entity e = stub_entity(id, type);
    e.position = {128.0f, 0.0f, 130.0f};
    e.state_flags = {0x800, 0x800};
    entities.push_back(std::move(e));
  }
  return testkit::stub_store(LEASE, std::move(entities));
}

template <SpecializedActorTaskFamily F>
SpecializedActorTaskOwner person(std::uint32_t id, std::uint64_t token, bool visit_completed) {
  OwnerRecord<F> record{};
  record.entity_id = id;
  record.frame_token = token;
  record.visit_completed = visit_completed;
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

SpecializedActorTaskOwner pending_ground_actor(std::uint32_t id, std::uint64_t token) {
  OwnerRecord<NativeType18> record{};
  record.entity_id = id;
  record.frame_token = token;
  record.pending = true;
  return SpecializedActorTaskOwner::make<NativeType18>(std::move(record));
}

TEST(SchedulerViewDetailOwners, TheRealSchedulersOwnersDriveTheRefresh) {
  entity::EntityManager store = store_ahead();
  const auto lease = [&](std::uint32_t id) { return store.actor_lease(id); };
  testkit::StubFamilies families;
  families.add(Class0Actor, {9});  // re-adopts a live person's id with its current token
  families.add(Intro2Meteor);      // adopts type 34 from its published state
  families.add(SharedFish).boundary[14] = false;
  SpecializedActorTaskScheduler scheduler;
  scheduler.owners = {
      stub_owner(Type17CommonDying, 1),
      person<OrdinaryType9Wander>(2, lease(2), true),
      person<OrdinaryType9GoToJob>(3, lease(3), false),  // visit not completed: no lease
      stub_owner(OrdinaryType9Carried, 4, lease(4)),
      stub_owner(OrdinaryType9Carried, 5, std::uint64_t{LEASE - 1} << 32 | 5),  // an earlier store's token
      SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, 6, lease(6)), lease(6), 6),
      SpecializedActorTaskOwner::delivered_type9_contact(person<OrdinaryType9RunAway>(7, lease(7), false), lease(7), 7),
      stub_owner(NativeType18, 8, lease(8)),
      stub_owner(Class0Actor, 9, lease(9)),         // re-adopted exactly
      stub_owner(Class0Actor, 10, lease(10) + 1),   // re-adopted with another token
      stub_owner(CleansingVehicle, 11, lease(11)),  // its family is not in the table
      stub_owner(Intro2Meteor, 12),
      stub_owner(SharedFish, 13, lease(13)),  // at its completed boundary
      stub_owner(SharedFish, 14, lease(14)),  // not
      pending_ground_actor(15, lease(15)),    // an outside change not yet taken in
  };
  SchedulerViewDetailOwners owners(scheduler, store, families.table);
  ASSERT_EQ(owners.owner_count(), scheduler.owners.size());
  EXPECT_EQ(owners.owner(5).family, NativeType38Family);
  EXPECT_TRUE(owners.owner(5).parked_contact_prefix);
  EXPECT_EQ(owners.owner(6).family, OrdinaryType9RunAway);
  EXPECT_TRUE(owners.owner(6).delivered_contact_wrapper);
  EXPECT_EQ(owners.owner(6).entity_id, 7u);
  // A wrapped person's owner gives the lease it stores, completed or not.
  const auto driven = [&](std::uint32_t id) { return store.find_entity(id); };
  EXPECT_EQ(owners.type9_lease(6, driven(7)), lease(7));
  EXPECT_EQ(owners.type9_lease(1, driven(2)), lease(2));
  EXPECT_EQ(owners.type9_lease(1, nullptr), std::nullopt);  // the person is gone
  EXPECT_EQ(owners.type9_lease(2, driven(3)), std::nullopt);
  EXPECT_EQ(owners.type9_lease(7, driven(8)), std::nullopt);
  EXPECT_TRUE(owners.native_ground_has_pending_prefix(15));
  EXPECT_TRUE(owners.native_ground_has_pending_prefix(6));
  EXPECT_FALSE(owners.native_ground_has_pending_prefix(8));

  const auto context = entity_view_detail::RetailViewDetailContext::from_world({128.0f, 0.0f, 128.0f}, 0.0f, 52, 30);
  entity_view_detail::refresh_presented_view_detail(store, owners, context);
  // Entity 16 has no owner: the free pass classifies it.
  const bool classified[ACTORS] = {true, true,  false, true, false, false, true,  true,
                                   true, false, false, true, true,  false, false, true};
  for (std::uint32_t id = 1; id <= ACTORS; ++id) {
    EXPECT_EQ((store.find_entity(id)->state_flags.known_mask & 0x6000000) != 0, classified[id - 1]) << id;
  }
}

TEST(SchedulerViewDetailOwners, FamiliesWithoutAnEntryVouchForNothing) {
  entity::EntityManager store = store_ahead();
  SpecializedActorTaskScheduler scheduler;
  scheduler.owners = {stub_owner(Class0Actor, 9, store.actor_lease(9)), stub_owner(Intro2Meteor, 12),
                      stub_owner(SharedFish, 13, store.actor_lease(13))};
  const testkit::StubFamilies none;
  const SchedulerViewDetailOwners owners(scheduler, store, none.table);
  EXPECT_FALSE(owners.class0_readopts_exactly(0, store, *store.find_entity(9)));
  EXPECT_FALSE(owners.intro2_meteor_adopts(1, *store.find_entity(12)));
  EXPECT_FALSE(owners.completed_mutation_boundary(2, store));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::view_detail_owners_test
