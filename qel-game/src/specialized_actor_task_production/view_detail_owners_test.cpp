/*
 * Checks the owner view in two ways: by running the real refresh over a scheduler with one owner
 * of each interesting sort, and by comparing the family mapping with a full table. In the first
 * test, owner index i drives entity i + 1, and entity 10 has no owner at all. The refresh leaves
 * its mark in the entities' state flags, which is where the test reads the result.
 */
#include "qel_game/specialized_actor_task_production/view_detail_owners.hpp"

#include <gtest/gtest.h>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production {
namespace {

using enum SpecializedActorTaskFamily;
using entity_view_detail::ViewDetailFamily;
using testkit::stub_entity;
using testkit::stub_owner;

// The number the stub store is built with. The stale token below carries LEASE - 1 in its upper 32
// bits: 3 << 32 | 5 is 12884901893.
constexpr std::uint32_t LEASE = 4;

// Entities 1 to 10, two cells ahead of the camera, each taking part in view detail.
entity::EntityManager store_ahead() {
  std::vector<entity::Entity> entities;
  for (std::uint32_t id = 1; id <= 10; ++id) {
    entity::Entity e = stub_entity(id, 9);
    // The first test puts its camera at (128, 0, 128), so z = 130 lies two units in front of it.
    e.position = {128.0f, 0.0f, 130.0f};
    // Neither of the bits in 0x6000000 is set at the start, so finding one later shows that the
    // refresh reached the entity.
    e.state_flags = {0x800, 0x800};
    entities.push_back(std::move(e));
  }
  return testkit::stub_store(LEASE, std::move(entities));
}

// Fills the record by hand because these tests need control over visit_completed, which decides
// whether a bare person gives a lease.
template <SpecializedActorTaskFamily F>
SpecializedActorTaskOwner person(std::uint32_t id, std::uint64_t token, bool visit_completed) {
  OwnerRecord<F> record{};
  record.entity_id = id;
  record.frame_token = token;
  record.visit_completed = visit_completed;
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

// Expected to be left alone are entity 3 (visit not completed), 5 (stale token), 6 (parked) and 9
// (re-adoption answered with false). The other six, including entity 10 without an owner, are
// classified.
TEST(SchedulerViewDetailOwners, TheRealSchedulersOwnersDriveTheRefresh) {
  entity::EntityManager store = store_ahead();
  const auto lease = [&](std::uint32_t id) { return store.actor_lease(id); };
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
      stub_owner(Class0Actor, 9),  // its re-adoption is not answered yet: left alone
  };
  SchedulerViewDetailOwners owners(scheduler, store);
  ASSERT_EQ(owners.owner_count(), scheduler.owners.size());
  // NativeType38Family has no case in the mapping, so it reads as Other, yet the parked flag still
  // comes through.
  EXPECT_EQ(owners.owner(5).family, ViewDetailFamily::Other);
  EXPECT_TRUE(owners.owner(5).parked_contact_prefix);
  EXPECT_EQ(owners.owner(6).family, ViewDetailFamily::OrdinaryType9RunAway);
  EXPECT_TRUE(owners.owner(6).delivered_contact_wrapper);
  EXPECT_EQ(owners.owner(6).entity_id, 7u);
  // A wrapped person's owner gives the lease it stores, completed or not.
  EXPECT_EQ(owners.type9_lease(6), lease(7));
  // Index 2 has a valid token but an unfinished visit. Index 7 was given a token too, but its
  // family is not one that yields a person's lease.
  EXPECT_EQ(owners.type9_lease(2), std::nullopt);
  EXPECT_EQ(owners.type9_lease(7), std::nullopt);

  const auto context = entity_view_detail::RetailViewDetailContext::from_world({128.0f, 0.0f, 128.0f}, 0.0f, 52, 30);
  entity_view_detail::refresh_presented_view_detail(store, owners, context);
  // Indexed by entity id minus 1, so the order of the owners above and of this list must change
  // together.
  const bool classified[] = {true, true, false, true, false, false, true, true, false, true};
  for (std::uint32_t id = 1; id <= 10; ++id) {
    // Either of the two bits is enough to count as classified.
    EXPECT_EQ((store.find_entity(id)->state_flags.known_mask & 0x6000000) != 0, classified[id - 1]) << id;
  }
}

// Walks every family in ALL_FAMILIES, so it catches both a wrong pair and a family that gained a
// case in the mapping without being listed here.
TEST(SchedulerViewDetailOwners, FamiliesByName) {
  struct Case {
    SpecializedActorTaskFamily family;
    ViewDetailFamily view;
  };
  constexpr Case cases[] = {
      {Class0Actor, ViewDetailFamily::Class0Actor},
      {Intro2Meteor, ViewDetailFamily::Intro2Meteor},
      {SharedFish, ViewDetailFamily::SharedFish},
      {CleansingVehicle, ViewDetailFamily::CleansingVehicle},
      {Type17CommonDying, ViewDetailFamily::Type17CommonDying},
      {OrdinaryType9Carried, ViewDetailFamily::OrdinaryType9Carried},
      {MainBaseType9Exploding, ViewDetailFamily::MainBaseType9Exploding},
      {OrdinaryType9AttractAttention, ViewDetailFamily::OrdinaryType9AttractAttention},
      {OrdinaryType9Class14, ViewDetailFamily::OrdinaryType9Class14},
      {OrdinaryType9GoToJob, ViewDetailFamily::OrdinaryType9GoToJob},
      {OrdinaryType9RunAway, ViewDetailFamily::OrdinaryType9RunAway},
      {OrdinaryType9Wander, ViewDetailFamily::OrdinaryType9Wander},
      {Intro2Type9Class14, ViewDetailFamily::Intro2Type9Class14},
      {Intro2Type13SearchAttack, ViewDetailFamily::Intro2Type13SearchAttack},
      {Intro2Type16, ViewDetailFamily::Intro2Type16},
      {Intro2Type58, ViewDetailFamily::Intro2Type58},
      {Intro2Type94, ViewDetailFamily::Intro2Type94},
      {Intro2Type66, ViewDetailFamily::Intro2Type66},
      {MainBase, ViewDetailFamily::MainBase},
      {Intro2GunTurret, ViewDetailFamily::Intro2GunTurret},
  };
  std::size_t named = 0;
  for (const SpecializedActorTaskFamily family : ALL_FAMILIES) {
    const auto view = view_detail_family(family);
    const auto* c = std::ranges::find(cases, family, &Case::family);
    if (c == std::end(cases)) {
      EXPECT_EQ(view, ViewDetailFamily::Other) << debug_name(family);
    } else {
      EXPECT_EQ(view, c->view) << debug_name(family);
      ++named;
    }
  }
  // Without this count, a listed family missing from ALL_FAMILIES would go unchecked. All 20 pairs
  // must have been met.
  EXPECT_EQ(named, std::size(cases));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production
