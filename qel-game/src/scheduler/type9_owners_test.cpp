/*
 * Checks how a selected person's owner is built, recognised as still standing as built, moved on
 * to its next root task, replaced after a hit, and has its visit consumed by player contacts. A
 * stub store supplies people and leases, and stub family services record the publications handed
 * to them and can be told to refuse a given person. Most tests are tables: a row starts from a
 * state that would succeed, changes one thing, and names the expected result. Where a call must
 * refuse, the owners are compared with a copy taken beforehand, so a partial change fails as well.
 * Fatal stops arrive as exceptions and are compared by their full text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::type9_owners_test {
namespace {

using enum SpecializedActorTaskFamily;
using entity::OrdinaryType9SelectedRuntimeKind;
using testkit::stub_entity;
using testkit::stub_owner;
using Kind = OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t LEASE = 6;
constexpr std::uint32_t PERSON = 9;
// The lease goes in the upper 32 bits and the person in the lower: 6 and 9 give 25769803785. This
// equals what the stub store gives as person 9's lease, so taking away 1 << 32 makes the token of
// lease 5 for the same person.
constexpr std::uint64_t TOKEN = std::uint64_t{LEASE} << 32 | PERSON;

// Holds a root publication but no continuation. The tests of moving on rely on the default
// publication having a root that hands its person on.
OrdinaryType9CurrentTaskAuthority authority(Kind kind, std::uint32_t id = PERSON) {
  OrdinaryType9CurrentTaskAuthority a;
  a.entity_id = id;
  a.kind = kind;
  a.root_publication = OrdinaryType9RootPublication{};
  return a;
}

// Reads the record the four selected families share, so the checks need not name the family; null
// for an owner of another family.
const OrdinaryType9ProductionOwner* selected(const SpecializedActorTaskOwner& o) {
  if (const auto* r = o.get_if<OrdinaryType9AttractAttention>()) return r;
  if (const auto* r = o.get_if<OrdinaryType9GoToJob>()) return r;
  if (const auto* r = o.get_if<OrdinaryType9RunAway>()) return r;
  return o.get_if<OrdinaryType9Wander>();
}

TEST(Type9FromCurrentTask, TheAuthorityNamesTheRootTaskOwner) {
  struct Case {
    const char* name;
    OrdinaryType9CurrentTaskAuthority authority;
    SpecializedActorTaskFamily family;
    bool takes_attract;
    bool takes_route;
  };
  // With a continuation that is still a publication, this kind goes to Wander; a completed one
  // would go to Attract Attention, as the last row shows with another kind.
  auto attract_published = authority(Kind::AttractAttentionPublished);
  attract_published.attract_continuation = OrdinaryType9AttractPublication{};
  auto route_only = authority(Kind::AttractAttentionTargetRoutePublished);
  route_only.target_route_continuation = OrdinaryType9TargetRoute{};
  auto attract_only = authority(Kind::AttractAttentionTargetRoutePublished);
  attract_only.attract_continuation = OrdinaryType9AttractPublication{};
  // The kind alone would give a Go To Job owner, so this row shows that the completed attraction
  // is looked at first.
  auto completed = authority(Kind::GoToJobPublished);
  completed.attract_continuation = OrdinaryType9AttractCompleted{};
  const Case cases[] = {
      {"run away, acquiring", authority(Kind::RunAwayAcquiringPublished), OrdinaryType9RunAway, false, false},
      {"run away, fleeing", authority(Kind::RunAwayFleeingPublished), OrdinaryType9RunAway, false, false},
      {"wander near", authority(Kind::WanderNearPublished), OrdinaryType9Wander, false, false},
      {"attract attention hands its continuation to Wander", attract_published, OrdinaryType9Wander, true, false},
      {"target route without continuation", route_only, OrdinaryType9AttractAttention, false, true},
      {"target route kind with a continuation", attract_only, OrdinaryType9AttractAttention, true, false},
      {"go to job", authority(Kind::GoToJobPublished), OrdinaryType9GoToJob, false, false},
      {"a completed attraction, whatever the kind", completed, OrdinaryType9AttractAttention, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The authority is passed by value, so the row keeps its continuations and the checks below
    // can compare the owner with what went in.
    const auto owner = SpecializedActorTaskOwner::from_current_type9(c.authority, TOKEN, PERSON, 77);
    EXPECT_EQ(owner.bare_family(), c.family);
    const OrdinaryType9ProductionOwner* r = selected(owner);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lease(), (ActorLease{TOKEN, PERSON}));
    EXPECT_EQ(r->lease_word, 77u);
    // Idle matters for what comes next: continue_current_type9 keeps an owner until its tail has
    // been observed.
    EXPECT_EQ(r->outer_tail, OrdinaryType9OuterTail::Idle);
    EXPECT_FALSE(r->pending);
    // The whole continuation is compared, not just its presence, so a completed attraction must
    // arrive as completed.
    EXPECT_EQ(r->attract_continuation, c.takes_attract ? c.authority.attract_continuation : std::nullopt);
    EXPECT_EQ(r->target_route.has_value(), c.takes_route);
    // What was taken over is marked taken in the stored authority; the rest stays.
    ASSERT_TRUE(r->authority.has_value());
    // In these rows a continuation that was given is also taken, so both expected values here come
    // to false: the stored authority must not keep a second copy.
    EXPECT_EQ(r->authority->attract_continuation.has_value(), c.authority.attract_continuation && !c.takes_attract);
    EXPECT_EQ(r->authority->target_route_continuation.has_value(),
              c.authority.target_route_continuation && !c.takes_route);
    EXPECT_EQ(r->authority->kind, c.authority.kind);
  }
  // The table checks the family, which both run away kinds share. The stage is what tells them
  // apart, so the fleeing one is checked on its own.
  const auto fleeing =
      SpecializedActorTaskOwner::from_current_type9(authority(Kind::RunAwayFleeingPublished), TOKEN, PERSON, 1);
  const auto* run_away = fleeing.get_if<OrdinaryType9RunAway>();
  EXPECT_TRUE(run_away != nullptr &&
              run_away->stage.value == ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage::FleeingReady);
}

// An owner built of a person's current task stands as it was built (what a
// repeated hit may keep instead of rebuilding it) while nothing but its lease
// word has moved; the question leaves the owner as it was.
TEST(Type9FromCurrentTask, AnOwnerStandsAsBuiltUntilItMovesOn) {
  using Stage = ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage;
  struct Case {
    const char* name;
    Kind kind;
    // Makes the row's change to an owner that was just built; the rows that leave it alone show
    // that a fresh owner stands for its family.
    void (*spoil)(SpecializedActorTaskOwner&);
    bool stands;
  };
  // The lease word row is the one change that must still give true. The others each move something
  // that from_current_type9 would have built differently, or take away the authority the
  // comparison starts from.
  const Case cases[] = {
      {"go to job as built", Kind::GoToJobPublished, [](SpecializedActorTaskOwner&) {}, true},
      {"wander as built", Kind::WanderNearPublished, [](SpecializedActorTaskOwner&) {}, true},
      {"run away, fleeing, as built", Kind::RunAwayFleeingPublished, [](SpecializedActorTaskOwner&) {}, true},
      {"another lease word", Kind::GoToJobPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9GoToJob>()->lease_word = 3; }, true},
      {"its transaction counter moved on", Kind::GoToJobPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9GoToJob>()->next_transaction_id = 3; }, false},
      {"its frame went on", Kind::GoToJobPublished,
       [](SpecializedActorTaskOwner& o) {
         o.get_if<OrdinaryType9GoToJob>()->state.kind =
             ordinary_type9_go_to_job_production::OrdinaryType9GoToJobProductionState::Kind::PostBasisTailPending;
       },
       false},
      {"its visit completed", Kind::WanderNearPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9Wander>()->visit_completed = true; }, false},
      {"its outer tail was observed", Kind::RunAwayFleeingPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9RunAway>()->outer_tail = OrdinaryType9OuterTail::Observed; },
       false},
      {"a stage its kind does not give", Kind::RunAwayAcquiringPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9RunAway>()->stage.value = Stage::FleeingReady; }, false},
      {"the authority of another root", Kind::GoToJobPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9GoToJob>()->authority->kind = Kind::WanderNearPublished; },
       false},
      {"no authority", Kind::GoToJobPublished,
       [](SpecializedActorTaskOwner& o) { o.get_if<OrdinaryType9GoToJob>()->authority.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with lease word 5, so the row that sets 3 really changes it.
    auto owner = SpecializedActorTaskOwner::from_current_type9(authority(c.kind), TOKEN, PERSON, 5);
    c.spoil(owner);
    // Copied after the row's change, so the comparison below shows whether the question itself
    // disturbed the owner, for instance by not putting the lease or authority back.
    const SpecializedActorTaskOwner before = owner;
    EXPECT_EQ(stands_as_current_type9(owner), c.stands);
    EXPECT_EQ(owner, before);
  }
  // Has the same person and token as the others, so its family is what makes the answer false.
  auto carried = stub_owner(OrdinaryType9Carried, PERSON, TOKEN);
  EXPECT_FALSE(stands_as_current_type9(carried)) << "only a selected person's owner is built of its current task";
}

TEST(Type9FromCurrentTask, UnsupportedOrInconsistentAuthoritiesStop) {
  // The target route kind needs exactly one continuation; this one has none, and `both` starts as
  // a copy of it and gets the two.
  auto neither = authority(Kind::AttractAttentionTargetRoutePublished);
  auto both = neither;
  both.attract_continuation = OrdinaryType9AttractPublication{};
  both.target_route_continuation = OrdinaryType9TargetRoute{};
  // The kind is an ordinary Wander one, which shows that this stop comes from the completed
  // attraction meeting a route, before the kind is looked at.
  auto completed_with_route = authority(Kind::WanderNearPublished);
  completed_with_route.attract_continuation = OrdinaryType9AttractCompleted{};
  completed_with_route.target_route_continuation = OrdinaryType9TargetRoute{};
  const std::pair<OrdinaryType9CurrentTaskAuthority, const char*> cases[] = {
      {authority(Kind::Carried),
       "internal error: entered unreachable code: a current task receipt comes from a supported exact root "
       "publication"},
      {authority(Kind::InitializerFailureFallbackPublished),
       "internal error: entered unreachable code: a current task receipt comes from a supported exact root "
       "publication"},
      {neither, "current initial class45 retains its linear callbacks"},
      {both, "assertion failed: initial_owners.is_none()"},
      {completed_with_route, "assertion failed: initial_owners.is_none()"},
  };
  for (const auto& [a, message] : cases) {
    // from_current_type9 takes its own copy of the authority, so the row is unchanged when the
    // call throws.
    EXPECT_THAT([&] { SpecializedActorTaskOwner::from_current_type9(a, TOKEN, PERSON, 1); },
                testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(message)));
  }
}

// A selected owner of `family` whose root task has completed its visit.
SpecializedActorTaskOwner observed(SpecializedActorTaskFamily family) {
  // A kind that makes from_current_type9 build the wanted family, so the owner comes from the real
  // construction path and not from a stub.
  const std::map<SpecializedActorTaskFamily, Kind> kinds = {
      {OrdinaryType9AttractAttention, Kind::AttractAttentionTargetRoutePublished},
      {OrdinaryType9GoToJob, Kind::GoToJobPublished},
      {OrdinaryType9RunAway, Kind::RunAwayFleeingPublished},
      {OrdinaryType9Wander, Kind::WanderNearPublished}};
  auto a = authority(kinds.at(family));
  // Without a continuation the target route kind would stop instead of giving an owner.
  if (family == OrdinaryType9AttractAttention) a.attract_continuation = OrdinaryType9AttractPublication{};
  auto owner = SpecializedActorTaskOwner::from_current_type9(a, TOKEN, PERSON, 31);
  // Progress and marker in that order, as at_completed_root_step asks for them. Attract Attention
  // would also pass at progress 2.
  const std::map<SpecializedActorTaskFamily, std::pair<std::uint32_t, std::uint32_t>> ready = {
      {OrdinaryType9AttractAttention, {3, 53}},
      {OrdinaryType9GoToJob, {1, 62}},
      {OrdinaryType9RunAway, {4, 47}},
      {OrdinaryType9Wander, {1, 61}}};
  // `owner` itself is not const, so writing through the cast pointer is allowed; the cast merely
  // undoes the const that `selected` adds.
  auto* r = const_cast<OrdinaryType9ProductionOwner*>(selected(owner));
  r->outer_tail = OrdinaryType9OuterTail::Observed;
  std::tie(r->progress, r->marker) = ready.at(family);
  return owner;
}

// A world in which an observed owner can move on: person 9 is in the store under lease 6, and the
// family services have a next authority ready for it.
struct ContinueWorld {
  ContinueWorld() {
    // The next task is a run away whatever the owner did before, so a successor is recognised by
    // its family. The members are initialised before this body runs, so `kit` can be used here.
    kit.type9.next_authority[PERSON] = authority(Kind::RunAwayAcquiringPublished);
  }
  entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(PERSON, 9)});
  testkit::StubFamilies kit;
};

TEST(Type9ContinueCurrentTask, ACompletedRootStepMovesOnToTheNextRootTask) {
  ContinueWorld w;
  auto& [store, kit] = w;
  for (const auto family : {OrdinaryType9AttractAttention, OrdinaryType9GoToJob, OrdinaryType9RunAway,
                            OrdinaryType9Wander}) {
    SCOPED_TRACE(debug_name(family));
    // Cleared for each family, so the count of one below belongs to this turn of the loop.
    kit.type9.publications.clear();
    const auto next = SpecializedActorTaskOwner::continue_current_type9(observed(family), store, kit.table);
    // For the Run Away owner the family is the same before and after, so there it is the Idle tail
    // and the recorded publication that show it moved on.
    EXPECT_EQ(next.bare_family(), OrdinaryType9RunAway);
    const OrdinaryType9ProductionOwner* r = selected(next);
    EXPECT_EQ(r->lease(), (ActorLease{TOKEN, PERSON}));
    // The word `observed` built the owner with, carried over to the successor.
    EXPECT_EQ(r->lease_word, 31u);
    EXPECT_EQ(r->outer_tail, OrdinaryType9OuterTail::Idle);
    ASSERT_EQ(kit.type9.publications.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<OrdinaryType9RootPublication>(kit.type9.publications[0].second));
  }

  // Go To Job and Wander hand on a target route they hold.
  auto wander = observed(OrdinaryType9Wander);
  // The owner now holds both a route and a root publication, and the route must win.
  wander.get_if<OrdinaryType9Wander>()->target_route = OrdinaryType9TargetRoute{};
  kit.type9.publications.clear();
  // With the root publication refused, going on by the root would keep the Wander owner. Getting a
  // Run Away owner shows the root was not asked.
  kit.type9.refuse_root_publication.insert(PERSON);
  EXPECT_EQ(SpecializedActorTaskOwner::continue_current_type9(wander, store, kit.table).bare_family(),
            OrdinaryType9RunAway);
  ASSERT_EQ(kit.type9.publications.size(), 1u);
  // Confirms that what was handed on was the route and not the root publication that lies beside
  // it.
  EXPECT_TRUE(std::holds_alternative<OrdinaryType9TargetRoute>(kit.type9.publications[0].second));
}

TEST(Type9ContinueCurrentTask, AnOwnerNotReadyIsKept) {
  ContinueWorld w;
  auto& [store, kit] = w;
  struct Case {
    const char* name;
    void (*change)(OrdinaryType9ProductionOwner&, ContinueWorld&);
  };
  // The rows follow the order of the checks: readiness of the record, then the observation and the
  // person, then the root publication. Marker 62 belongs to Go To Job and progress 2 to Attract
  // Attention, so a number valid for another family must not pass for Wander.
  const Case cases[] = {
      {"outer tail idle", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) {
         r.outer_tail = OrdinaryType9OuterTail::Idle;
       }},
      {"another marker", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) { r.marker = 62; }},
      {"another progress", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) { r.progress = 2; }},
      {"a follow-up pending", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) {
         r.follow_up = OrdinaryType9FollowUp{};
       }},
      {"the observation no longer holds", [](OrdinaryType9ProductionOwner&, ContinueWorld& f) {
         f.kit.type9.refuse_outer_tail.insert(PERSON);
       }},
      {"the person is gone", [](OrdinaryType9ProductionOwner&, ContinueWorld& f) {
         f.store.remove_live_entity_ids(std::array{PERSON});
       }},
      {"the root publication was already taken", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) {
         // The authority itself stays; its publication is what is gone, which must keep the owner
         // and not be taken for a broken invariant.
         r.authority->root_publication.reset();
       }},
      {"the root publication no longer stands", [](OrdinaryType9ProductionOwner&, ContinueWorld& f) {
         f.kit.type9.refuse_root_publication.insert(PERSON);
       }},
      {"an Attract Attention root stays with its owner", [](OrdinaryType9ProductionOwner& r, ContinueWorld&) {
         // The publication is present and the stub does not refuse it, so the root's kind alone
         // keeps the owner.
         r.authority->root_publication->root = OrdinaryType9Root::AttractAttention;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, since a refusal or a removed person would carry over into the next
    // one.
    ContinueWorld f;
    auto owner = observed(OrdinaryType9Wander);
    c.change(*owner.get_if<OrdinaryType9Wander>(), f);
    // The call gets a copy, so `owner` still holds the state from before and the result can be
    // compared with it.
    EXPECT_EQ(SpecializedActorTaskOwner::continue_current_type9(owner, f.store, f.kit.table), owner);
    // An owner that is kept must not have handed anything to the family services, or its
    // publication would be spent.
    EXPECT_TRUE(f.kit.type9.publications.empty());
  }
  const auto other = stub_owner(MainBase, PERSON);
  EXPECT_EQ(SpecializedActorTaskOwner::continue_current_type9(other, store, kit.table), other);
  // The wrapped owner would be ready to move on by itself, so it is the wrapper that keeps it.
  const auto wrapped = SpecializedActorTaskOwner::delivered_type9_contact(observed(OrdinaryType9Wander), TOKEN, PERSON);
  EXPECT_EQ(SpecializedActorTaskOwner::continue_current_type9(wrapped, store, kit.table), wrapped);
}

TEST(Type9ContinueCurrentTask, APublicationWithoutAuthorityStops) {
  ContinueWorld w;
  auto& [store, kit] = w;
  // The publications still pass their checks, but no authority comes back for them, which is the
  // broken invariant the three stops guard.
  kit.type9.next_authority.clear();
  // Given a route so that it goes on by the route; with its root publication alone it would end in
  // the same text as the Run Away row.
  auto go_to_job = observed(OrdinaryType9GoToJob);
  go_to_job.get_if<OrdinaryType9GoToJob>()->target_route = OrdinaryType9TargetRoute{};
  auto wander = observed(OrdinaryType9Wander);
  wander.get_if<OrdinaryType9Wander>()->target_route = OrdinaryType9TargetRoute{};
  const std::pair<SpecializedActorTaskOwner, const char*> cases[] = {
      {observed(OrdinaryType9RunAway), "the exact root publication was authenticated before custody transfer"},
      {go_to_job, "the target route was authenticated before custody transfer"},
      {wander, "completed target route retains exact publication custody"},
  };
  for (const auto& [owner, message] : cases) {
    EXPECT_THAT([&] { SpecializedActorTaskOwner::continue_current_type9(owner, store, kit.table); },
                testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(message)));
  }
}

TEST(Type9HitGraph, ReplacesTheHitPersonsOwnerOrHandsTheAuthorityBack) {
  struct Case {
    const char* name;
    void (*change)(entity::EntityManager&, SpecializedActorTaskScheduler&, NativeType9HitGraphRequest&,
                   testkit::StubFamilies&);
    bool replaced;
  };
  // Apart from the first row, each one breaks a single condition of the replacement, and the
  // authority must then come back to the caller.
  const Case cases[] = {
      {"the hit's own person and lease", [](auto&, auto&, auto&, auto&) {}, true},
      {"another tag", [](auto&, auto&, NativeType9HitGraphRequest& r, auto&) { r.tag = 1; }, false},
      {"the owner is parked",
       [](entity::EntityManager& store, SpecializedActorTaskScheduler& s, auto&, auto&) {
         // The owner still has the right person and lease; being parked is enough to refuse.
         s.park_native_contact_prefix(store, PERSON);
       },
       false},
      {"the person is gone",
       [](entity::EntityManager& store, auto&, auto&, auto&) { store.remove_live_entity_ids(std::array{PERSON}); },
       false},
      {"the hit names another entity", [](auto&, auto&, NativeType9HitGraphRequest& r, auto&) { r.entity_id = 8; },
       false},
      {"the hit's token is stale", [](auto&, auto&, NativeType9HitGraphRequest& r, auto&) { r.frame_token -= 1ull << 32; },
       false},
      {"the graph is not the authority's",
       [](auto&, auto&, auto&, testkit::StubFamilies& kit) { kit.type9.refuse_graph.insert(PERSON); }, false},
      {"no owner under the hit's lease",
       [](auto&, SpecializedActorTaskScheduler& s, auto&, auto&) {
         // The request and the store agree on lease 6, but the person's owner now runs under lease
         // 5, so the search finds nothing to replace.
         s.owners[1] = stub_owner(OrdinaryType9Wander, PERSON, TOKEN - (1ull << 32));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(8, 38), stub_entity(PERSON, 9)});
    testkit::StubFamilies kit;
    SpecializedActorTaskScheduler s;
    // The first owner belongs to someone else and puts the hit person's at position 1, so
    // replacing the wrong place in the list would show.
    s.owners = {stub_owner(NativeType38Family, 8, store.actor_lease(8)), stub_owner(OrdinaryType9Wander, PERSON, TOKEN)};
    // Tag 0, lease word 55, then the token and the person the hit names.
    NativeType9HitGraphRequest request{0, 55, TOKEN, PERSON};
    c.change(store, s, request, kit);
    // Taken after the row's change, so parking the owner or swapping it is not counted as
    // something the call did.
    const auto before = s.owners;

    const auto handed_back = s.replace_native_type9_hit_graph(store, authority(Kind::GoToJobPublished), request, kit.table);
    EXPECT_EQ(!handed_back.has_value(), c.replaced);
    if (!c.replaced) {
      // The authority must come back whole, since the caller still has to use it.
      EXPECT_EQ(handed_back, authority(Kind::GoToJobPublished));
      EXPECT_EQ(s.owners, before);
      continue;
    }
    ASSERT_EQ(s.owners.size(), 2u);
    EXPECT_EQ(s.owners[0], before[0]);
    EXPECT_EQ(s.owners[1].bare_family(), OrdinaryType9GoToJob);
    // The new owner runs under the request's lease word, not under one kept from the owner it
    // replaced.
    EXPECT_EQ(s.owners[1].get_if<OrdinaryType9GoToJob>()->lease_word, 55u);
  }
}

TEST(Type9HitGraph, ADeliveredPersonsReplacementStaysWrapped) {
  const entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(PERSON, 9)});
  testkit::StubFamilies kit;
  SpecializedActorTaskScheduler s;
  s.owners = {SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, PERSON, TOKEN), TOKEN,
                                                                 PERSON)};
  // An empty result, which reads as false, means the authority was taken.
  EXPECT_FALSE(s.replace_native_type9_hit_graph(store, authority(Kind::GoToJobPublished), {0, 1, TOKEN, PERSON},
                                                kit.table));
  // The wrapper must survive the replacement while the owner inside it becomes Go To Job.
  ASSERT_NE(s.owners[0].delivered_contact(), nullptr);
  EXPECT_EQ(s.owners[0].family(), OrdinaryType9GoToJob);
}

// Three wandering people who can each be accepted: 11 and 12 have owners at positions 0 and 1 with
// completed visits, and 13 has no owner but a retained record. The tests then take away one of
// these conditions at a time.
struct PlayerContactWorld {
  PlayerContactWorld() {
    std::vector<entity::Entity> people;
    for (const std::uint32_t id : {11u, 12u, 13u}) {
      entity::Entity e = stub_entity(id, 9);
      // Together with the kind on the next line, this is what the contact check asks of a person
      // before it looks for an owner.
      e.type9_pending_initial_selection = entity::OrdinaryType9PendingInitialSelection{};
      e.type9_selected_runtime_kind = Kind::WanderNearPublished;
      people.push_back(std::move(e));
    }
    store = testkit::stub_store(LEASE, std::move(people));
    for (const std::uint32_t id : {11u, 12u}) {
      auto owner = stub_owner(OrdinaryType9Wander, id, store.actor_lease(id));
      auto* r = owner.get_if<OrdinaryType9Wander>();
      r->outer_tail = OrdinaryType9OuterTail::Observed;
      // Lets the visit count as complete by its flag, without asking the Wander family.
      r->visit_completed = true;
      s.owners.push_back(std::move(owner));
    }
    store.initial_people_records = {{13}};
  }
  // Both signs of a completed visit must be gone, the observed tail and the flag, so a
  // half-consumed owner does not count.
  bool consumed(std::size_t at) const {
    const auto* r = s.owners[at].get_if<OrdinaryType9Wander>();
    return r->outer_tail == OrdinaryType9OuterTail::Idle && !r->visit_completed;
  }
  entity::EntityManager store;
  SpecializedActorTaskScheduler s;
  testkit::StubFamilies kit;
};

TEST(Type9PlayerContacts, ConsumesEveryTouchedPersonsCompletedVisit) {
  PlayerContactWorld w;
  auto& [store, s, kit] = w;
  const auto consumed = [&](std::size_t at) { return w.consumed(at); };
  // With no contacts there is nothing to refuse, and a completed visit that nobody touched stays.
  EXPECT_EQ(s.consume_type9_player_contact_visits(store, {}, kit.table), std::nullopt);
  EXPECT_FALSE(consumed(0));
  // 13 has no owner; its retained initial production accepts it and nothing is consumed for it.
  EXPECT_EQ(s.consume_type9_player_contact_visits(store, std::array{12u, 13u, 11u}, kit.table), std::nullopt);
  // The ids were given as 12, 13, 11, so the owners are found by person and not by their place in
  // the list.
  EXPECT_TRUE(consumed(0));
  EXPECT_TRUE(consumed(1));
}

TEST(Type9PlayerContacts, TheFirstRefusedContactConsumesNothing) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> ids;
    void (*change)(PlayerContactWorld&);
    std::uint32_t refused;
  };
  // Most rows put an acceptable contact before the refused one. In the first, 11 and 12 are both
  // accepted and noted before the second 11 is refused, and neither may lose its visit.
  const Case cases[] = {
      {"the same person twice", {11, 12, 11}, [](PlayerContactWorld&) {}, 11},
      {"no pending initial selection", {11, 12},
       [](PlayerContactWorld& f) { f.store.find_entity(12)->type9_pending_initial_selection.reset(); }, 12},
      {"another selected kind", {12, 11},
       [](PlayerContactWorld& f) { f.store.find_entity(11)->type9_selected_runtime_kind = Kind::GoToJobPublished; },
       11},
      {"the visit has not completed", {11, 12},
       [](PlayerContactWorld& f) { f.s.owners[1].get_if<OrdinaryType9Wander>()->visit_completed = false; }, 12},
      {"the owner's lease is stale", {11, 12},
       [](PlayerContactWorld& f) { f.s.owners[1].get_if<OrdinaryType9Wander>()->frame_token -= 1ull << 32; }, 12},
      {"an owner of another family", {11, 12},
       [](PlayerContactWorld& f) { f.s.owners[1] = stub_owner(OrdinaryType9GoToJob, 12, f.store.actor_lease(12)); },
       12},
      {"no owner and no retained production", {11, 13},
       [](PlayerContactWorld& f) { f.store.initial_people_records.clear(); }, 13},
      {"a retained production that no longer retains its person", {11, 13},
       [](PlayerContactWorld& f) { f.kit.type9.refuse_retained.insert(13); }, 13},
      {"an entity not in the store", {11, 14}, [](PlayerContactWorld&) {}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerContactWorld f;
    c.change(f);
    const auto before = f.s.owners;
    EXPECT_EQ(f.s.consume_type9_player_contact_visits(f.store, c.ids, f.kit.table), c.refused);
    // The owners of contacts accepted before the refusal must be untouched too, which holds
    // because consuming waits until the whole list has passed.
    EXPECT_EQ(f.s.owners, before);
  }
}

// A wandering person's owner that its family finds at rest, under the
// person's current lease, stands at a completed visit though no flag says so.
TEST(Type9PlayerContacts, AWanderAtRestHandsItsVisitToTheContact) {
  struct Case {
    const char* name;
    void (*change)(PlayerContactWorld&);
    std::optional<std::uint32_t> refused;
  };
  // The rows after the first each take away one thing the second way needs: the family's word that
  // the owner is at rest, the current lease, or a live person.
  const Case cases[] = {
      {"at rest", [](PlayerContactWorld&) {}, std::nullopt},
      {"not at rest", [](PlayerContactWorld& f) { f.kit[OrdinaryType9Wander].boundary[12] = false; }, 12},
      {"the owner's lease is stale",
       [](PlayerContactWorld& f) { f.s.owners[1].get_if<OrdinaryType9Wander>()->frame_token -= 1ull << 32; }, 12},
      {"the person is not live", [](PlayerContactWorld& f) { f.store.find_entity(12)->live = 0; }, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerContactWorld f;
    // Gives the table a Wander family that can be asked whether an owner is at rest; the second
    // row turns its answer off for person 12.
    f.kit.add(OrdinaryType9Wander);
    // Person 11 keeps the flag, so in the first row one call accepts one person by the flag and
    // the other by the family's answer.
    f.s.owners[1].get_if<OrdinaryType9Wander>()->visit_completed = false;
    c.change(f);
    const auto before = f.s.owners;
    EXPECT_EQ(f.s.consume_type9_player_contact_visits(f.store, std::array{11u, 12u}, f.kit.table), c.refused);
    if (c.refused) {
      // Person 11 comes first and is accepted, yet keeps its visit when 12 is refused.
      EXPECT_EQ(f.s.owners, before);
    } else {
      EXPECT_TRUE(f.consumed(0));
      // A visit accepted by the family's answer is consumed in the same way as a flagged one,
      // leaving the tail Idle.
      EXPECT_TRUE(f.consumed(1));
    }
  }
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::type9_owners_test
