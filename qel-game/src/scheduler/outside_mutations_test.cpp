/*
 * Tests the calls by which code outside the scheduler asks after, changes or removes the task
 * owners of an actor. A test fills a scheduler's owner list with stub owners, makes a call with an
 * entity store and, where the call asks a family, a family table, then compares the returned start
 * and the list as debug text. An owner is matched to its entity by id and often by frame token, so
 * store and owners must agree on the lease for a call to succeed. One test uses a built person and
 * the shipped families instead, and works out its expected answers by calling the family entry
 * itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/type9_list_mutation.hpp"
#include "testkit/person_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::outside_mutations_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::owner_list;
using testkit::stub_entity;
using testkit::stub_owner;
using StartKind = NativeType9MutationStart::Kind;

constexpr std::uint32_t LEASE = 6;
constexpr std::uint32_t PERSON = 7;
// The lease fills the high 32 bits and the entity id the low 32, since the shift binds tighter
// than the or. For the person this gives 6 * 4294967296 + 7 = 25769803783, the number in the
// expected texts below.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

// A store with one bystander and one person, and stub families for the owners a person can have
// here. The store is built with the same lease that token() uses, so an owner made with
// token(PERSON) is current.
struct PersonWorld {
  PersonWorld() {
    // No owner in these tests is of the first family, but it must be in the table: the allocation
    // test below removes just that one, and the person then becomes unavailable.
    for (auto f : {Intro2Type9Class14, OrdinaryType9Class14, OrdinaryType9Wander, OrdinaryType9Carried,
                   MainBaseType9Exploding}) {
      kit.add(f);
    }
    // Only Wander gets a hit result. The 55 comes back as the lease word of a CurrentTask start,
    // and the run-away task is why a changed owner prints as OrdinaryType9RunAway.
    kit[OrdinaryType9Wander].native_hit[PERSON] = {testkit::run_away_current_task(PERSON), 55};
  }
  entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(3, 26), stub_entity(PERSON, 9)});
  testkit::StubFamilies kit;
};

// One owner of the person, the answer its family stub gives, and what the call must return and
// leave behind.
struct BeginCase {
  const char* name;
  SpecializedActorTaskOwner owner;
  bool boundary;  // the family's answer
  NativeType9MutationStart start;
  const char* person_owner;  // the owner at index 1 afterwards
};

// Puts the person's owner between two owners of other entities, so that an answer also shows
// whether the list kept its length and order.
TEST(BeginNativeType9Mutation, EachOwnerOfAPersonAnswersByItsFamily) {
  const auto current_task = NativeType9MutationStart{StartKind::CurrentTask, 55, token(PERSON), PERSON};
  const auto of = NativeType9MutationStart::of;
  // These strings must outlive the cases, which keep only the pointers from c_str().
  const std::string carried = "OrdinaryType9Carried { entity_id: 7, frame_token: 25769803783 }";
  const std::string class14 = "OrdinaryType9Class14 { entity_id: 7, frame_token: 25769803783 }";
  const std::string wander = "OrdinaryType9Wander { entity_id: 7, frame_token: 25769803783 }";
  const std::string exploding = "MainBaseType9Exploding { entity_id: 7, frame_token: 25769803783 }";
  // With the same boundary answer of true, the result still depends on the owner: Class14 gives
  // HitBoundary, Wander CurrentTask, Carried CarriedReady, and an exploding or parked person
  // Unavailable. The old-token case takes one off the lease, 5 * 4294967296 + 7 = 21474836487, and
  // is refused although its family would accept.
  const BeginCase cases[] = {
      {"a class-14 owner at its hit boundary stays", stub_owner(OrdinaryType9Class14, PERSON, token(PERSON)), true,
       of(StartKind::HitBoundary), class14.c_str()},
      {"a class-14 owner off its boundary", stub_owner(OrdinaryType9Class14, PERSON, token(PERSON)), false,
       of(StartKind::Unavailable), class14.c_str()},
      {"a selected owner whose family accepts runs the current task",
       stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), true, current_task,
       "OrdinaryType9RunAway { entity_id: 7, frame_token: 25769803783 }"},
      {"a selected owner whose family refuses goes back in place",
       stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), false, of(StartKind::Unavailable), wander.c_str()},
      {"a selected owner under an old token", stub_owner(OrdinaryType9Wander, PERSON, token(PERSON) - (1ull << 32)),
       true, of(StartKind::Unavailable), "OrdinaryType9Wander { entity_id: 7, frame_token: 21474836487 }"},
      {"an exploding Main-Base person keeps its place", stub_owner(MainBaseType9Exploding, PERSON, token(PERSON)), true,
       of(StartKind::Unavailable), exploding.c_str()},
      {"a carried person at rest", stub_owner(OrdinaryType9Carried, PERSON, token(PERSON)), true,
       of(StartKind::CarriedReady), carried.c_str()},
      {"a parked person",
       SpecializedActorTaskOwner::native_contact_prefix(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)),
                                                        token(PERSON), PERSON),
       true, of(StartKind::Unavailable),
       "NativeContactPrefix { entity_id: 7, frame_token: 25769803783, held: OrdinaryType9Wander { entity_id: 7, "
       "frame_token: 25769803783 } }"},
  };
  for (const BeginCase& c : cases) {
    // A fresh world for each case, because the boundary answers are written into the kit.
    PersonWorld w;
    for (auto f : {OrdinaryType9Class14, OrdinaryType9Wander, OrdinaryType9Carried, MainBaseType9Exploding}) {
      // All four families get the case's answer, so the outcome turns on which of them the owner
      // belongs to and not on a leftover default.
      w.kit[f].boundary[PERSON] = c.boundary;
    }
    SpecializedActorTaskScheduler s;
    s.owners = {stub_owner(Intro2Type26, 3), c.owner, stub_owner(Intro2Type26, 9)};
    const NativeType9MutationStart start = s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table);
    EXPECT_EQ(debug_text(start), debug_text(c.start)) << c.name;
    // Stops the test before the indexing below could run past a shortened list.
    ASSERT_EQ(s.owners.size(), 3u) << c.name;
    EXPECT_EQ(debug_text(s.owners[1]), c.person_owner) << c.name;
    EXPECT_EQ(s.owners[0].entity_id(), 3u) << c.name;
    EXPECT_EQ(s.owners[2].entity_id(), 9u) << c.name;
  }
}

// The questions and the change find the person through the list's index, and
// the change edits its owner where it stands: no other owner moves, dead
// slots or not, and the index answers for the new owner and for the owners
// added and removed afterwards.
TEST(BeginNativeType9Mutation, TheChangeMovesNoOtherOwnerAndKeepsTheIndexTrue) {
  PersonWorld w;
  SpecializedActorTaskScheduler s;
  // Eight appends here, one later and one install make ten, well within 16 even if removed owners
  // keep their slots. A reallocation would make the two saved pointers dangle.
  s.owners.reserve(16);  // so that the appends below do not move the slots either
  for (std::uint32_t id = 1; id <= 6; ++id) s.owners.push_back(stub_owner(Intro2Type26, id));
  s.owners.push_back(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)));
  s.owners.push_back(stub_owner(Intro2Type26, 8));
  // Removing an owner ahead of the person makes the index matter: the person's position among the
  // live owners no longer equals the number of owners appended before it. The pointers are taken
  // after this, so they cover only what the query and the change do.
  s.owners.remove_owners_of(2);
  const SpecializedActorTaskOwner* sixth = s.owners.first_of(6);
  const SpecializedActorTaskOwner* person = s.owners.first_of(PERSON);
  EXPECT_FALSE(s.intro2_type10_has_pending_prefix(PERSON));
  EXPECT_EQ(s.owners.first_of(6), sixth) << "asking after a person's owners moves none either";

  EXPECT_EQ(s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table).kind, StartKind::CurrentTask);
  EXPECT_EQ(s.owners.first_of(6), sixth) << "the other owners stay where they were";
  EXPECT_EQ(s.owners.first_of(PERSON), person) << "the person's owner is changed in place";
  EXPECT_EQ(debug_text(*person), "OrdinaryType9RunAway { entity_id: 7, frame_token: 25769803783 }");
  s.owners.check_index();

  // Removal, append and install follow the change, so an index entry left stale by the in-place
  // edit would show up here. The install replaces the person's RunAway owner, and the new one
  // stands last in the expected list, behind entity 9.
  s.owners.remove_owners_of(1);
  s.owners.push_back(stub_owner(Intro2Type26, 9));
  s.owners.install(stub_owner(OrdinaryType9Class14, PERSON, token(PERSON)));
  w.kit[OrdinaryType9Class14].boundary[PERSON] = true;
  EXPECT_EQ(s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table).kind, StartKind::HitBoundary);
  s.owners.check_index();
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 3, frame_token: 0 }; Intro2Type26 { entity_id: 4, frame_token: 0 }; "
            "Intro2Type26 { entity_id: 5, frame_token: 0 }; Intro2Type26 { entity_id: 6, frame_token: 0 }; "
            "Intro2Type26 { entity_id: 8, frame_token: 0 }; Intro2Type26 { entity_id: 9, frame_token: 0 }; "
            "OrdinaryType9Class14 { entity_id: 7, frame_token: 25769803783 }");
}

// The authority a selected person's owner holds.
std::optional<OrdinaryType9CurrentTaskAuthority> authority_of(const SpecializedActorTaskOwner& owner) {
  std::optional<OrdinaryType9CurrentTaskAuthority> held;
  std::visit([&](const auto& record) {
    // The requires expression is tested for each record type at compile time and its assignment is
    // not run there. A record without a matching authority member leaves the result empty, so two
    // such owners compare as equal.
    if constexpr (requires { held = record.authority; }) held = record.authority;
  }, owner.storage());
  return held;
}

// A person asked again and again before its owner ticks answers, and leaves
// its owner, as handing the owner to its family and building the owner of
// what the family gives would: the first ask rebuilds the owner of a person
// whose frames went on, later ones find it as that hit left it, unless the
// person changed in between (a graph that moved on from the one the rebuilt
// owner's authority records is no longer that owner's to hand over). An ask
// says it changed nothing only when it left the owner as it was, and so it
// does once the owner holds the lease word a hit gives. An ask says the owner
// is settled when a further ask right away answers the same and changes
// nothing: after the ask that gave a kept owner that word, not after a
// rebuild or a refused hand-over.
TEST(BeginNativeType9Mutation, APersonAskedAgainAnswersAsARebuildWould) {
  constexpr std::uint32_t ID = 40;
  // The arrays hold one entry for each of the three asks. For the person standing still, ask 0
  // rebuilds (changed, not settled), ask 1 keeps the owner but still gives it the word (changed,
  // settled), and ask 2 finds nothing to do (unchanged, settled).
  struct Case {
    const char* name;
    void (*between)(entity::Entity&);  // what happens to the person after the first ask
    StartKind second;
    bool new_authority;  // the second ask builds the owner of another authority
    std::array<bool, 3> unchanged;  // each ask's word that it changed nothing
    std::array<bool, 3> settled;    // each ask's word that a further ask would change nothing
  };
  const Case cases[] = {
      {"the person stands still", [](entity::Entity&) {}, StartKind::CurrentTask, false, {false, false, true},
       {false, true, true}},
      {"a task enters its callback",
       [](entity::Entity& e) {
         const auto id = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
         // A failed ASSERT returns from this lambda only, not from the test. The later asks would
         // still run, on a person that was not altered.
         ASSERT_TRUE(id);
         // The callback does nothing, and the visit has been begun but not finished by code here
         // when the next ask comes. That ask must be refused.
         e.actor_tasks.begin_exact_visit_with(actor_task_owner::ActorTaskSlot::Primary, *id, [](auto&) {});
       },
       StartKind::Unavailable, false, {false, false, false}, {false, false, false}},
      {"its behaviour context moved on",
       [](entity::Entity& e) {
         auto* context = e.behavior_context.known_value();
         ASSERT_TRUE(context != nullptr && context->has_value());
         (*context)->style_table_index_raw_at_0x10 += 1;
       },
       StartKind::Unavailable, false, {false, false, false}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own store, since the step between the asks alters the person for good.
    entity::EntityManager store = testkit::built_person_store(ID, 0x4E80, 0x3E40);
    // The lease is read from the store here; the LEASE constant belongs to the stub stores.
    const std::uint64_t lease = store.actor_lease(ID);
    auto authority = ordinary_type9_current_task::from_completed_native_visit(
        *store.find_entity(ID), ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
    // Must come before the move below, which dereferences the optional.
    ASSERT_TRUE(authority);
    SpecializedActorTaskScheduler s;
    s.owners = {SpecializedActorTaskOwner::from_current_type9(std::move(*authority), lease, ID, 5)};
    // The owner's frames took transaction ids, as its ticks do.
    std::visit([](auto& r) {
      // The 9 differs from the 5 the owner was made with, so the check after the first ask can
      // tell that the lease word comes from the running counter and not from the construction
      // value.
      if constexpr (requires { r.next_transaction_id; }) r.next_transaction_id = 9;
    }, s.owners[0].storage());
    for (int ask = 0; ask < 3; ++ask) {
      SCOPED_TRACE(ask);
      // The person changes once, before the second ask. The third ask meets the same altered
      // person and must be refused again.
      if (ask == 1) c.between(*store.find_entity(ID));
      // A copy, because the call under test edits the owner in place. The expected answer is
      // worked out from this copy before that call runs.
      const SpecializedActorTaskOwner before = s.owners[0];
      const auto* entry = shipped_family_table().find(*before.bare_family());
      ASSERT_NE(entry, nullptr);
      auto hit = entry->into_completed_native_hit(before, store);
      const NativeType9MutationStart expected =
          hit ? NativeType9MutationStart{StartKind::CurrentTask, hit->lease_word, lease, ID}
              : NativeType9MutationStart::of(StartKind::Unavailable);
      // What the owner must equal afterwards: built anew from the family's hit with the hit's
      // lease word, or the old owner untouched if the family refused.
      const SpecializedActorTaskOwner rebuilt =
          hit ? SpecializedActorTaskOwner::from_current_type9(std::move(hit->authority), lease, ID, hit->lease_word)
              : before;
      // The call on a single owner also returns the unchanged and settled words, which the
      // scheduler's own method does not hand out in the other tests.
      const NativeType9MutationBegun begun =
          begin_native_type9_external_mutation_at(&s.owners[0], store, ID, shipped_family_table());
      EXPECT_EQ(debug_text(begun.start), debug_text(expected));
      EXPECT_EQ(s.owners[0], rebuilt);
      EXPECT_EQ(begun.unchanged, c.unchanged[static_cast<std::size_t>(ask)]);
      EXPECT_EQ(begun.settled, c.settled[static_cast<std::size_t>(ask)]);
      // This holds in one direction only. A refused ask leaves the owner equal to its copy and yet
      // reports unchanged as false, so false must not be read as proof of a change.
      if (begun.unchanged) {
        EXPECT_EQ(s.owners[0], before);
      }
      if (begun.settled) {
        // What a caller that keeps the answer skips: the same start, nothing moved.
        const SpecializedActorTaskOwner now = s.owners[0];
        // The further ask goes to a copy in a second scheduler, so that it does not count as one
        // of the three asks on the real owner.
        SpecializedActorTaskScheduler probe;
        probe.owners = {now};
        const NativeType9MutationBegun further =
            begin_native_type9_external_mutation_at(&probe.owners[0], store, ID, shipped_family_table());
        EXPECT_EQ(debug_text(further.start), debug_text(begun.start));
        EXPECT_EQ(probe.owners[0], now);
        EXPECT_TRUE(further.unchanged);
      }
      if (ask == 0) {
        EXPECT_EQ(expected.lease_word, 9u) << "the first ask hands over the owner's counter";
      }
      if (ask == 1) {
        EXPECT_EQ(expected.kind, c.second);
        // Compares the authorities alone, since the owner may differ in its lease word while the
        // authority stays the same. That is what happens on the second ask of a person standing
        // still.
        EXPECT_EQ(authority_of(s.owners[0]) != authority_of(before), c.new_authority);
      }
    }
  }
}

TEST(BeginNativeType9Mutation, APersonThatFailsItsAllocationCheckIsUnavailable) {
  PersonWorld w;
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(OrdinaryType9Class14, PERSON, token(PERSON))};
  // The person's owner is OrdinaryType9Class14, whose family stays in the table. Taking out the
  // other class-14 family is enough to make the person unavailable.
  w.kit.table.remove(Intro2Type9Class14);
  EXPECT_EQ(s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table).kind, StartKind::Unavailable);
  PersonWorld receipt;
  // The receipt names the person and its current token, so only the stub's refusal stands in the
  // way. Once that is cleared, the same world and the same owner answer HitBoundary, which also
  // shows that a refused ask did not use up the owner.
  receipt.store.find_entity(PERSON)->type9_native_receipt = entity::OrdinaryType9NativeReceipt{PERSON, token(PERSON)};
  receipt.kit.type9.refuse_receipt.insert(PERSON);
  EXPECT_EQ(s.begin_native_type9_external_mutation(receipt.store, PERSON, receipt.kit.table).kind,
            StartKind::Unavailable);
  receipt.kit.type9.refuse_receipt.clear();
  EXPECT_EQ(s.begin_native_type9_external_mutation(receipt.store, PERSON, receipt.kit.table).kind,
            StartKind::HitBoundary);
}

TEST(BeginNativeType9Mutation, ADeliveredPersonKeepsItsWrapperAroundTheNewOwner) {
  PersonWorld w;
  // The wrapper holds only for a person the store has as delivered. The second half of the test
  // leaves this step out and gets Unavailable for the same kind of owner.
  testkit::deliver_person(w.store, PERSON);
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(Intro2Type26, 3),
              SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)),
                                                                 token(PERSON), PERSON),
              stub_owner(Intro2Type26, 9)};
  const auto start = s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table);
  EXPECT_EQ(start.kind, StartKind::CurrentTask);
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 3, frame_token: 0 }; DeliveredType9Contact { entity_id: 7, frame_token: "
            "25769803783, held: OrdinaryType9RunAway { entity_id: 7, frame_token: 25769803783 } }; Intro2Type26 { "
            "entity_id: 9, frame_token: 0 }");

  // Not queued for destruction: the wrapper does not hold, nothing changes.
  PersonWorld undelivered;
  SpecializedActorTaskScheduler t;
  t.owners = {SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)),
                                                                 token(PERSON), PERSON)};
  // Copied before the ask so that the whole list, wrapper and held owner included, can be compared
  // afterwards.
  const auto before = t.owners;
  EXPECT_EQ(t.begin_native_type9_external_mutation(undelivered.store, PERSON, undelivered.kit.table).kind,
            StartKind::Unavailable);
  EXPECT_EQ(t.owners, before);
}

TEST(BeginNativeType9Mutation, ADeliveredWrapperBehindThePersonsFirstOwnerDoesNotHold) {
  // The first owner of the person is the one checked as its wrapper.
  PersonWorld w;
  testkit::deliver_person(w.store, PERSON);
  SpecializedActorTaskScheduler s;
  // The store has the person as delivered and a matching wrapper is in the list, but a bare owner
  // of the same person stands before it. That order alone makes the ask fail.
  s.owners = {stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), stub_owner(Intro2Type26, 3),
              SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)),
                                                                 token(PERSON), PERSON)};
  const auto before = s.owners;
  EXPECT_EQ(s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table).kind, StartKind::Unavailable);
  EXPECT_EQ(s.owners, before);

  // A wrapper first: it goes through the change and stays at its place; the
  // person's later owner is left alone.
  s.owners = {stub_owner(Intro2Type26, 3),
              SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)),
                                                                 token(PERSON), PERSON),
              stub_owner(OrdinaryType9Wander, PERSON, token(PERSON))};
  // Same store as above, which the refused ask left usable. Only the owner held in the wrapper
  // becomes RunAway; the bare Wander owner at the end keeps its family and place.
  EXPECT_EQ(s.begin_native_type9_external_mutation(w.store, PERSON, w.kit.table).kind, StartKind::CurrentTask);
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 3, frame_token: 0 }; DeliveredType9Contact { entity_id: 7, frame_token: "
            "25769803783, held: OrdinaryType9RunAway { entity_id: 7, frame_token: 25769803783 } }; "
            "OrdinaryType9Wander { entity_id: 7, frame_token: 25769803783 }");
}

TEST(CompletedBoundaryQueries, AParkedEntityHasAPendingPrefixWhateverItsFamily) {
  SpecializedActorTaskScheduler s;
  // The parked owner holds an Intro2Type53, yet all six queries below answer true for entity 4.
  // Entity 5 has an owner that is not parked and answers false to the same six.
  s.owners = {SpecializedActorTaskOwner::native_contact_prefix(stub_owner(Intro2Type53, 4, 1), 1, 4),
              stub_owner(Intro2GunTurret, 5)};
  for (std::uint32_t id : {4u, 5u}) {
    const bool parked = id == 4;
    EXPECT_EQ(s.intro2_type57_has_pending_prefix(id), parked) << id;
    EXPECT_EQ(s.intro2_type10_has_pending_prefix(id), parked) << id;
    EXPECT_EQ(s.shared_fish_has_pending_prefix(id), parked) << id;
    EXPECT_EQ(s.type43_has_pending_prefix(id), parked) << id;
    EXPECT_EQ(s.intro2_type13_has_pending_prefix(id), parked) << id;
    EXPECT_EQ(s.native_ground_has_pending_prefix(id), parked) << id;
  }
}

TEST(CompletedBoundaryQueries, ABoundaryHoldsOnlyForAnUnparkedOwnerWithItsTasksAtRest) {
  testkit::StubFamilies kit;
  kit.add(SharedFish);
  kit.add(Intro2Type13SearchAttack);
  kit.add(NativeType86);
  auto store = testkit::stub_store(LEASE, {stub_entity(21, 21), stub_entity(13, 13), stub_entity(PERSON, 9)});
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(SharedFish, 21, token(21)), stub_owner(Intro2Type13SearchAttack, 13, token(13)),
              stub_owner(NativeType86, PERSON, token(PERSON))};
  // No boundary answer has been set yet: the stub families say yes until told otherwise, so these
  // three checks pass on ownership, token and idle tasks.
  EXPECT_TRUE(s.shared_fish_completed_owner(store, 21, kit.table));
  EXPECT_TRUE(s.intro2_type13_completed_owner(store, 13, kit.table));
  EXPECT_TRUE(s.main_base_person_completed_owner(store, PERSON, kit.table));

  kit[SharedFish].boundary[21] = false;
  EXPECT_FALSE(s.shared_fish_completed_owner(store, 21, kit.table)) << "the family's answer decides";

  // A task inside its callback: the actor is not at rest.
  entity::Entity& gunner = *store.find_entity(13);
  const auto task = gunner.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary, {});
  EXPECT_TRUE(s.intro2_type13_completed_owner(store, 13, kit.table)) << "an idle task is at rest";
  // Starts as true so that the check below also fails if the callback is never run.
  bool inside = true;
  gunner.actor_tasks.begin_exact_visit_with(actor_task_owner::ActorTaskSlot::Secondary, task, [&](auto&) {
    inside = s.intro2_type13_completed_owner(store, 13, kit.table);
  });
  EXPECT_FALSE(inside) << "a task inside its callback";

  // The parked owner is added behind the person's NativeType86 owner, which was accepted above.
  // One parked owner anywhere among the person's owners is enough to refuse, even when it is not
  // the first.
  s.owners.push_back(SpecializedActorTaskOwner::native_contact_prefix(stub_owner(SharedFish, PERSON, token(PERSON)),
                                                                      token(PERSON), PERSON));
  EXPECT_FALSE(s.main_base_person_completed_owner(store, PERSON, kit.table)) << "parked";
}

TEST(CompletedBoundaryQueries, AType47SchedulerOwnerCountsWhateverItsState) {
  auto store = testkit::stub_store(LEASE, {stub_entity(47, 47), stub_entity(71, 71), stub_entity(48, 48)});
  SpecializedActorTaskScheduler s;
  // The query takes no family table, and these tokens, 0 by default and 999, do not match the
  // store's lease, yet 47 and 71 are accepted. Entity 48 has the same owner family as 47 and fails
  // on its actor type.
  s.owners = {stub_owner(OrdinaryType47Scheduler, 47), stub_owner(Intro2Type47Scheduler, 71, 999),
              stub_owner(OrdinaryType47Scheduler, 48)};
  EXPECT_TRUE(s.type47_completed_scheduler_owner(store, 47));
  EXPECT_TRUE(s.type47_completed_scheduler_owner(store, 71));
  EXPECT_FALSE(s.type47_completed_scheduler_owner(store, 48)) << "not a type-47 or type-71 actor";
}

TEST(OutsideMutationTakes, TakesRemoveEveryOwnerOfTheActorOnlyWhenTheTestPasses) {
  testkit::StubFamilies kit;
  kit.add(Class0Actor, {200});
  kit.add(PortableRadar);
  auto store = testkit::stub_store(LEASE, {stub_entity(1, 200), stub_entity(2, 83)});
  SpecializedActorTaskScheduler s;
  // Entity 1 has two owners of different families, and a successful take must remove both. The
  // radar owner's token is one too high, 25769803779 against 25769803778, so its take is refused
  // and it stays in the list.
  s.owners = {stub_owner(Class0Actor, 1, token(1)), stub_owner(Intro2Type26, 9), stub_owner(Intro2Type57, 1),
              stub_owner(PortableRadar, 2, token(2) + 1)};
  EXPECT_FALSE(s.take_portable_radar_external_mutation(store, 2, kit.table)) << "the held owner is not the fresh one";
  EXPECT_TRUE(s.take_class0_actor_external_mutation(store, 1, kit.table));
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 9, frame_token: 0 }; PortableRadar { entity_id: 2, frame_token: 25769803779 }");
  EXPECT_FALSE(s.take_class0_actor_external_mutation(store, 1, kit.table)) << "nothing left to take";
}

TEST(OutsideMutationTakes, APersonIsTakenForCargoOnlyUnderItsCompletedVisit) {
  auto store = testkit::stub_store(LEASE, {stub_entity(PERSON, 9)});
  SpecializedActorTaskScheduler s;
  auto walking = stub_owner(OrdinaryType9GoToJob, PERSON, token(PERSON));
  s.owners = {stub_owner(Intro2Type26, 9), walking};
  EXPECT_FALSE(s.prepare_type9_cargo_attach(store, PERSON)) << "the visit has not completed";
  EXPECT_FALSE(s.take_type9_for_cargo(store, token(PERSON), PERSON));
  // Sets the flag on the record inside the list; changing the local copy named walking would have
  // no effect on the scheduler.
  s.owners[1].get_if<OrdinaryType9GoToJob>()->visit_completed = true;
  // Preparing returns the lease and leaves the owner in the list. Removal is a separate take that
  // must be given the same token: with token + 1 it refuses and keeps the owner, so the correct
  // take after it still succeeds.
  EXPECT_EQ(s.prepare_type9_cargo_attach(store, PERSON), (ActorLease{token(PERSON), PERSON}));
  EXPECT_TRUE(s.ordinary_type9_completed_walking_owner(store, PERSON));
  EXPECT_FALSE(s.take_type9_for_cargo(store, token(PERSON) + 1, PERSON)) << "another token";
  EXPECT_TRUE(s.take_type9_for_cargo(store, token(PERSON), PERSON));
  EXPECT_EQ(owner_list(s.owners), "Intro2Type26 { entity_id: 9, frame_token: 0 }");
}

TEST(OutsideMutationRetirements, EndedOwnersLeaveTheListInOrder) {
  SpecializedActorTaskScheduler s;
  Intro2Type57TumbleOwner tumble{};
  tumble.entity_id = 5;
  tumble.frame_token = 50;
  Intro2Type57TumbleOwner other_tumble = tumble;
  // Same entity, other token: retiring the first tumble must leave this one, so matching on the
  // entity id alone would remove too much.
  other_tumble.frame_token = 51;
  s.owners = {SpecializedActorTaskOwner::make<Intro2Type57Tumble>(tumble),
              stub_owner(LevelOneFactoryArrival, 6),
              SpecializedActorTaskOwner::make<Intro2Type57Tumble>(other_tumble),
              stub_owner(Intro2Type26, 9),
              stub_owner(Intro2Type57, 8),
              stub_owner(Intro2Type10, 8)};
  // Entity 9 does have an owner, but of another family. The size check after it shows that a
  // failed release removes nothing.
  EXPECT_FALSE(s.release_level_one_factory_arrival(9)) << "no arrival owner for the id";
  EXPECT_EQ(s.owners.size(), 6u);
  s.retire_intro2_type57_tumble(tumble);
  // Both owners of entity 8 go, though they are of two different families. With one tumble and the
  // released arrival also gone, two of the six remain, in their first order.
  s.retire_swallowed_body(8);
  const auto released = s.release_level_one_factory_arrival(6);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->entity_id, 6u);
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type57Tumble { entity_id: 5, frame_token: 51 }; Intro2Type26 { entity_id: 9, frame_token: 0 }");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::outside_mutations_test
