/*
 * Checks how type-9 people pass from the entity store into the scheduler's owner list, using a
 * stub store and stub families whose refusal sets make a chosen check fail for a chosen id. The
 * load tests hand over several productions at once and compare both lists afterwards, since a
 * failure must leave the two unchanged. The remaining tests adopt one person at a time: a current
 * task first, then the class-14 owner of a dying person, with and without the registration check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::type9_adoption_test {
namespace {

using enum SpecializedActorTaskFamily;
using entity::FreshLevel1Type9InitialProductionBranch;
using entity::FreshLevel1Type9InitialProductionOwner;
using entity::FreshLevel1Type9ProductionState;
using testkit::stub_entity;
using testkit::stub_owner;
using ErrorKind = OrdinaryType9SelectedLoadAdoptionError::Kind;
using Branch = FreshLevel1Type9InitialProductionBranch;

// Forms the upper 32 bits of every frame token in the stub store, with the entity id in the lower
// 32. Person 21's token is therefore 12 × 2^32 + 21 = 51539607573.
constexpr std::uint32_t LEASE = 12;

// A retained production record; with `published` false it carries the fallback state, which
// adoption leaves in the store.
FreshLevel1Type9InitialProductionOwner retained(std::uint32_t id, Branch branch, bool published = true) {
  return {id, branch,
          published ? FreshLevel1Type9ProductionState::Published
                    : FreshLevel1Type9ProductionState::InitializerFallbackPublished};
}

// People 21 to 25 in store order between two other actors, each with its
// construction receipt; the store's metadata reaches type 9.
entity::EntityManager fresh_store(std::vector<FreshLevel1Type9InitialProductionOwner> records) {
  // Actors 20 and 26 are of other types and have no receipt, so they show that adoption goes by
  // the records and not by every entity in the store.
  std::vector<entity::Entity> entities = {stub_entity(20, 38)};
  for (std::uint32_t id = 21; id <= 25; ++id) {
    entity::Entity person = stub_entity(id, 9);
    // The token has to equal what the store returns as the person's lease, or adoption reports
    // `ActorUnavailable`.
    person.type9_native_receipt = entity::OrdinaryType9NativeReceipt{id, std::uint64_t{LEASE} << 32 | id};
    entities.push_back(std::move(person));
  }
  entities.push_back(stub_entity(26, 6));
  entity::EntityManager store = testkit::stub_store(LEASE, std::move(entities));
  store.type_metadata.resize(10);
  store.initial_people_records = std::move(records);
  return store;
}

// Covers all four branches in one load, with a fallback production in the middle to show that it
// is skipped without disturbing the order of the rest.
TEST(FreshLevelOnePeople, SelectedProductionsBecomeOwnersInRetainedOrder) {
  // The Attract Attention production published a local wander, a Candidate and a Cue.
  FreshLevel1Type9InitialProductionOwner attract = retained(24, Branch::AttractAttention);
  // One task id per slot, 51 to 53, so that the checks on the graph below can tell which slot each
  // part was taken from.
  attract.task_visits = {{{51, actor_task_owner::ActorTaskSlot::Primary},
                          {52, actor_task_owner::ActorTaskSlot::Secondary},
                          {53, actor_task_owner::ActorTaskSlot::Tertiary}}};
  // Names the Secondary visit, 52, as the Candidate; the graph must show that same id both in its
  // candidate and in its cue.
  attract.attract_candidate_task = 52;
  entity::EntityManager store =
      fresh_store({retained(21, Branch::Wander), retained(22, Branch::RunAway, false), retained(23, Branch::GoToJob),
                   attract, retained(25, Branch::RunAway)});
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler s;
  // An owner present before the load: it must keep its place at the front, with the adopted ones
  // behind it.
  s.owners = {stub_owner(MainBase, 26)};

  const auto adopted = s.adopt_fresh_level1_type9_selected(store, kit.table);
  ASSERT_TRUE(adopted.has_value()) << debug_text(adopted.error());
  // Five records less the fallback of person 22.
  EXPECT_EQ(*adopted, 4u);
  const std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> expected = {
      {26, MainBase},
      {21, OrdinaryType9Wander},
      {23, OrdinaryType9GoToJob},
      {24, OrdinaryType9AttractAttention},
      {25, OrdinaryType9RunAway}};
  // Stops the test on a wrong size, because the loop and the checks after it index the list
  // directly.
  ASSERT_EQ(s.owners.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.owners[i].entity_id(), expected[i].first);
    EXPECT_EQ(s.owners[i].family(), expected[i].second);
  }
  // Each under its person's lease, idle.
  const auto* wander = s.owners[1].get_if<OrdinaryType9Wander>();
  EXPECT_EQ(wander->lease(), (ActorLease{store.actor_lease(21), 21}));
  EXPECT_EQ(wander->outer_tail, OrdinaryType9OuterTail::Idle);
  // The Attract Attention owner holds the owners of the graph its production issued.
  const auto& graph =
      ordinary_type9_attract_attention_production::held_parts(*s.owners[3].get_if<OrdinaryType9AttractAttention>()).graph;
  // Both the graph and its candidate are optional, so they are confirmed before the lines below
  // dereference them.
  ASSERT_TRUE(graph && graph->candidate);
  EXPECT_EQ(graph->candidate->visit, (actor_task_owner::ActorTaskVisit{actor_task_owner::ActorTaskSlot::Secondary, 52}));
  EXPECT_EQ(graph->cue.primary_task_id, 51u);
  EXPECT_EQ(graph->cue.secondary_task_id, std::optional<actor_task_owner::ActorTaskId>{52});
  EXPECT_EQ(graph->cue.visit, (actor_task_owner::ActorTaskVisit{actor_task_owner::ActorTaskSlot::Tertiary, 53}));
  // Only the unselected production stays with the store.
  EXPECT_EQ(store.initial_people_records, std::vector{retained(22, Branch::RunAway, false)});
}

// Having nothing to adopt is a success with the value 0, not an error, and the fallback records
// stay in their order.
TEST(FreshLevelOnePeople, OnlyFallbackProductionsAdoptNothing) {
  const std::vector records = {retained(21, Branch::Wander, false), retained(22, Branch::GoToJob, false)};
  entity::EntityManager store = fresh_store(records);
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler s;
  EXPECT_EQ(s.adopt_fresh_level1_type9_selected(store, kit.table), 0u);
  EXPECT_TRUE(s.owners.empty());
  EXPECT_EQ(store.initial_people_records, records);
}

// Each case starts from the same good store, breaks one thing and names the error and the person
// expected. The cases fail at different stages, some before the productions leave the store and
// others after, yet the outcome for both lists must be the same.
TEST(FreshLevelOnePeople, AnyFailureAdoptsNoneAndRestoresEveryProduction) {
  struct Case {
    const char* name;
    // A plain function pointer, so the changes are lambdas without captures and reach everything
    // through their parameters.
    void (*change)(entity::EntityManager&, SpecializedActorTaskScheduler&, testkit::StubFamilies&);
    OrdinaryType9SelectedLoadAdoptionError error;
  };
  const Case cases[] = {
      {"the second of three selected people already has an owner",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler& s, testkit::StubFamilies&) {
         // Person 22 is only a fallback, so 23 is the second selected one. Person 21 has passed
         // the conflict check by then and must still not be adopted.
         s.owners.push_back(stub_owner(Intro2Type16, 23, store.actor_lease(23)));
       },
       {ErrorKind::RegisteredEntityConflict, 23}},
      {"a receipt issued under an earlier store",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler&, testkit::StubFamilies&) {
         // Lowers the upper half of the token from 12 to 11 and keeps the id in the lower half, so
         // only the comparison with the store's current lease can notice it.
         store.find_entity(24)->type9_native_receipt->frame_token -= std::uint64_t{1} << 32;
       },
       {ErrorKind::ActorUnavailable, 24}},
      {"no receipt",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler&, testkit::StubFamilies&) {
         store.find_entity(23)->type9_native_receipt.reset();
       },
       {ErrorKind::ActorUnavailable, 23}},
      {"a receipt that no longer matches its person",
       [](entity::EntityManager&, SpecializedActorTaskScheduler&, testkit::StubFamilies& kit) {
         // The receipt is there and its token is right; the refusal comes from the family's own
         // check of it.
         kit.type9.refuse_receipt.insert(21);
       },
       {ErrorKind::ActorUnavailable, 21}},
      {"a Wander whose Sub-A duration differs from the recorded one",
       [](entity::EntityManager&, SpecializedActorTaskScheduler&, testkit::StubFamilies& kit) {
         kit.type9.refuse_wander.insert(21);
       },
       {ErrorKind::OwnerAuthenticationFailed, 21}},
      {"a retained production that no longer retains its person",
       [](entity::EntityManager&, SpecializedActorTaskScheduler&, testkit::StubFamilies& kit) {
         kit.type9.refuse_retained.insert(23);
       },
       {ErrorKind::OwnerAuthenticationFailed, 23}},
      {"an Attract Attention whose initial graph changed",
       [](entity::EntityManager&, SpecializedActorTaskScheduler&, testkit::StubFamilies& kit) {
         kit.type9.refuse_attract_attention.insert(24);
       },
       {ErrorKind::OwnerAuthenticationFailed, 24}},
      {"an Attract Attention person no longer live",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler&, testkit::StubFamilies&) {
         // The stub family still accepts the graph, so this failure comes from the adoption's own
         // test that `live` is 1.
         store.find_entity(24)->live = 0;
       },
       {ErrorKind::OwnerAuthenticationFailed, 24}},
      {"a person's type beyond the store's metadata",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler&, testkit::StubFamilies&) {
         // Nine entries cover types 0 to 8, so the lookup for type 9 finds nothing. Person 21 is
         // reported because its Wander is the first record that needs the metadata.
         store.type_metadata.resize(9);
       },
       {ErrorKind::OwnerAuthenticationFailed, 21}},
      {"a selected person missing from the store",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler&, testkit::StubFamilies&) {
         // Index 2 is the record of person 23. No entity has the id 40, and the error carries the
         // id from the record.
         store.initial_people_records[2].entity_id = 40;
       },
       {ErrorKind::OwnerAuthenticationFailed, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::EntityManager store = fresh_store({retained(21, Branch::Wander), retained(22, Branch::GoToJob, false),
                                               retained(23, Branch::GoToJob), retained(24, Branch::AttractAttention)});
    testkit::StubFamilies kit;
    SpecializedActorTaskScheduler s;
    s.owners = {stub_owner(MainBase, 26)};
    c.change(store, s, kit);
    // Taken after the change, because some cases edit these very lists; the comparison is with the
    // state the adoption was given.
    const auto owners_before = s.owners;
    const auto records_before = store.initial_people_records;

    const auto adopted = s.adopt_fresh_level1_type9_selected(store, kit.table);
    ASSERT_FALSE(adopted.has_value());
    EXPECT_EQ(adopted.error(), c.error) << debug_text(adopted.error());
    EXPECT_EQ(s.owners, owners_before);
    EXPECT_EQ(store.initial_people_records, records_before);
  }
}

TEST(FreshLevelOnePeople, ARollbackThatCannotRestoreStops) {
  // A restore that finds the person's production back in the list already
  // means the list changed under the adoption: the load cannot be rolled back.
  entity::EntityManager store = fresh_store({retained(21, Branch::Wander), retained(21, Branch::RunAway, false)});
  // The stub families refuse nobody, so the first pass accepts the Wander and it is taken out. The
  // fallback for the same person stays behind in the store's list.
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler s;
  // This owner causes the conflict that starts the rollback. Restoring the Wander then meets the
  // fallback record for 21, and the run ends in a fatal stop instead of the conflict error.
  s.owners = {stub_owner(Intro2Type16, 21, store.actor_lease(21))};
  EXPECT_THAT([&] { (void)s.adopt_fresh_level1_type9_selected(store, kit.table); },
              testing::ThrowsMessage<qel_core::FatalStop>(
                  testing::StrEq("load adoption rollback restores the just-drained unique Type-9 sidecar")));
}

// Covers the acceptance and the three refusals of adopting a single current task; a refusal must
// return an authority equal to the one passed in.
TEST(Type9CurrentTaskAdoption, InstallsTheCurrentTasksOwnerOnce) {
  const entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(31, 9), stub_entity(32, 9)});
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler s;
  OrdinaryType9CurrentTaskAuthority authority;
  authority.entity_id = 31;
  // The kind decides the family of the new owner, here Go-To-Job.
  authority.kind = entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished;

  // The authority goes in by value, so this copy is consumed while the local one can be offered
  // again below.
  EXPECT_EQ(s.adopt_type9_current_task(store, authority, kit.table), std::nullopt);
  ASSERT_EQ(s.owners.size(), 1u);
  const auto* go_to_job = s.owners[0].get_if<OrdinaryType9GoToJob>();
  ASSERT_NE(go_to_job, nullptr);
  EXPECT_EQ(go_to_job->lease(), (ActorLease{store.actor_lease(31), 31}));
  EXPECT_EQ(go_to_job->lease_word, 1u);

  // Already owned, not in the store, or a graph that is not the authority's: handed back, nothing changes.
  auto elsewhere = authority;
  elsewhere.entity_id = 33;
  auto refused = authority;
  refused.entity_id = 32;
  // Person 32 exists and has no owner, which leaves the graph check as the only reason to refuse.
  kit.type9.refuse_graph.insert(32);
  for (const auto& a : {authority, elsewhere, refused}) {
    EXPECT_EQ(s.adopt_type9_current_task(store, a, kit.table), a);
    EXPECT_EQ(s.owners.size(), 1u);
  }
}

// The first death clears the person's bare owners, and the second meets a class-14 owner, which is
// not cleared but replaced through registration.
TEST(Type9Class14Adoption, ADyingPersonsBareRootOwnerMakesWayForItsClass14Owner) {
  // Token, entity id 41 and exploding task id 17, in that order.
  const Class14ExplodingTaskLease lease{std::uint64_t{LEASE} << 32 | 41, 41, 17};
  SpecializedActorTaskScheduler s;
  // Two bare owners of person 41 stand on either side of another actor's, so the test shows that
  // both are removed and the one between them is kept.
  s.owners = {stub_owner(OrdinaryType9GoToJob, 41, lease.frame_token), stub_owner(MainBase, 42),
              stub_owner(OrdinaryType9Wander, 41, lease.frame_token)};

  const auto adopted = s.adopt_ordinary_type9_class14_after_checked_death(lease);
  ASSERT_TRUE(adopted.has_value());
  EXPECT_EQ(*adopted, (OrdinaryType9Class14Adoption{lease, std::nullopt}));
  ASSERT_EQ(s.owners.size(), 2u);
  EXPECT_EQ(s.owners[0].family(), MainBase);
  const auto* class14 = s.owners[1].get_if<OrdinaryType9Class14>();
  ASSERT_NE(class14, nullptr);
  EXPECT_EQ(*class14, (MainBaseType9ExplodingProductionOwner{lease.frame_token, 41, 17, 1, 2}));

  // A second death replaces it in place and reports the replaced owner's word.
  s.owners[1].get_if<OrdinaryType9Class14>()->phase_word = 5;
  // A word of 5 set by hand differs from the fresh record's values, so finding it in the result
  // proves that it was read from the replaced owner.
  const auto again = s.adopt_ordinary_type9_class14_after_checked_death(lease);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->replaced_phase_word, 5u);
  EXPECT_EQ(s.owners.size(), 2u);
}

// A delivered contact around the Wander hides it from the removal, so registration finds the
// person still owned and refuses.
TEST(Type9Class14Adoption, AWrappedRootOwnerStaysAndConflicts) {
  const Class14ExplodingTaskLease lease{std::uint64_t{LEASE} << 32 | 41, 41, 17};
  SpecializedActorTaskScheduler s;
  s.owners = {SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 41, lease.frame_token),
                                                                 lease.frame_token, 41)};
  const auto before = s.owners;
  const auto adopted = s.adopt_ordinary_type9_class14_after_checked_death(lease);
  ASSERT_FALSE(adopted.has_value());
  // The conflict names the entity, the family of the owner inside the wrapper, and the family that
  // was to be registered.
  EXPECT_EQ(adopted.error(), (SpecializedActorTaskRegistrationConflict{41, OrdinaryType9Wander, OrdinaryType9Class14}));
  EXPECT_EQ(s.owners, before);
}

// The existing owner has the same entity id, 41, as the lease. It would matter to a checked
// registration, but here both owners end up in the list, the new one last.
TEST(Type9Class14Adoption, AfterASelectedConsumeAppendsUnchecked) {
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(NativeType38Family, 41, 1)};
  s.adopt_class14_after_selected_consume(std::nullopt);
  EXPECT_EQ(s.owners.size(), 1u);
  s.adopt_class14_after_selected_consume(Class14ExplodingTaskLease{9, 41, 3});
  ASSERT_EQ(s.owners.size(), 2u);
  EXPECT_EQ(s.owners[1].family(), OrdinaryType9Class14);
  EXPECT_EQ(s.owners[1].entity_id(), 41u);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::type9_adoption_test
