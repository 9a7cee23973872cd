/*
 * Tests how a captor takes, releases or kills a child, first against stubbed families and
 * services, then against the shipped family table. A stubbed test puts owners in a list, tells the
 * service double which plans and commits to hand out, sends a mutation through, and checks the
 * answer together with the owners, the child's state and the captor's run count. Together the
 * checks pin an order: a person's attach is prepared before the captor's half runs and committed
 * after it, so an early stop leaves the flags as they were. The shipped tests plan or prepare
 * first, then commit with the same inputs, and cover refusals as well as successes.
 */
#include "qel_game/scheduler/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/custody.hpp"
#include "testkit/person_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::capture_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::owner_list;
using testkit::stub_entity;
using testkit::stub_owner;
using Kind = CaptureChildMutation::Kind;

constexpr std::uint32_t LEASE = 4;
constexpr std::uint32_t CAPTOR = 3;
constexpr std::uint32_t PERSON = 7;
constexpr std::uint32_t WORKER = 8;
// An allocation token holds the lease in the high 32 bits and the entity id in the low 32. For the
// person that is 4 * 2^32 + 7 = 17179869191, the number the owner lists below print as
// frame_token. The widening to 64 bits must come before the shift, or the lease would be shifted
// out of a 32-bit word.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }
// The state bit that marks a child as carried: an attach sets it in both the value and the known
// mask, and a put-down clears it from the value.
constexpr std::uint32_t CARGO_BIT = 0x1000;
constexpr std::uint32_t DEAD_BIT = 0x4000;

// The captor's half: counts its runs and answers as told.
class Captor final : public CaptorCallback {
 public:
  // The count lets a test tell a stop before the captor's half from one after it. Unless a test
  // sets `answer`, it is a default-constructed result, which means success.
  CaptureCustodyResult run(entity::EntityManager&) override {
    ++runs;
    return answer;
  }
  int runs = 0;
  CaptureCustodyResult answer;
};

// A captor, a person and a worker, with the families and services a capture
// asks; the person's Wander owner hands its hit over as a Run Away graph.
struct CaptureWorld {
  // The members are built before this body runs, so the store already holds its three entities.
  // Plans that a test puts in `services` later still take effect, because the table asks the
  // double itself when a mutation runs.
  CaptureWorld() {
    for (auto f : {Intro2Type9Class14, OrdinaryType9Wander, OrdinaryType9Carried, OrdinaryType9RunAway, Intro2Type8}) {
      kit.add(f);
    }
    // This hit is what turns the person's Wander owner into a Run Away owner as soon as a mutation
    // or a readiness question looks at it. Tests that start from Wander and find Run Away depend
    // on it.
    kit[OrdinaryType9Wander].native_hit[PERSON] = {testkit::run_away_current_task(PERSON), 55};
    kit.table.set_capture(services);
    // A worker is accepted as a child only while its native runtime is listed here; without this
    // line each worker mutation would stop at the constructor check.
    services.native_runtimes.insert(WORKER);
    // Ten rows give the indices 0 to 9, just enough for the person, whose kind 9 is used as the
    // row index.
    store.type_metadata.resize(10);
  }
  // Sends one mutation with the captor as parent through the scheduler's own list. `retire` set to
  // 1 asks that a released child also be retired; the other fields of the mutation keep their
  // defaults.
  CaptureCustodyResult mutate(Kind kind, std::uint32_t child, std::uint8_t retire = 0) {
    CaptureChildMutation m;
    m.kind = kind;
    m.retire_delivered = retire;
    m.parent_id = CAPTOR;
    m.child_id = child;
    return s.mutate_capture_child(store, m, captor, kit.table);
  }
  entity::Entity& entity(std::uint32_t id) { return *store.find_entity(id); }

  testkit::StubFamilies kit;
  testkit::CaptureServicesDouble services;
  entity::EntityManager store =
      testkit::stub_store(LEASE, {stub_entity(CAPTOR, 17), stub_entity(PERSON, 9), stub_entity(WORKER, 8)});
  SpecializedActorTaskScheduler s;
  Captor captor;
};

// Builds the expected failure. `prefix_committed` tells whether changes made before the stop
// stand, so a caller can tell a refusal that changed nothing from a half-finished mutation;
// comparing it along with the message keeps both fixed.
CaptureCustodyResult stopped(std::string_view message, bool prefix_committed = false) {
  return std::unexpected(CaptureCustodyStop{message, prefix_committed});
}

// The checks go from the outside in: id 40 is not in the store, 11 has a kind that is not carried,
// and 12 has the worker's kind but no native runtime. Those that pass answer with their lease
// token and id.
TEST(CaptureActualChild, OnlyAnAuthenticAllocationOfACarriedKindIsAChild) {
  CaptureWorld w;
  w.store.append_live_entity(stub_entity(11, 17));
  w.store.append_live_entity(stub_entity(12, 8));
  EXPECT_EQ(capture::actual_child(w.store, 40, w.kit.table),
            std::unexpected(std::string_view("capture child missing")));
  EXPECT_EQ(capture::actual_child(w.store, 11, w.kit.table),
            std::unexpected(std::string_view("capture child native constructor")));
  EXPECT_EQ(capture::actual_child(w.store, 12, w.kit.table),
            std::unexpected(std::string_view("capture child native constructor")))
      << "a worker whose native runtime is not current";
  EXPECT_EQ(capture::actual_child(w.store, WORKER, w.kit.table), (capture::ActualChild{token(WORKER), WORKER}));
  EXPECT_EQ(capture::actual_child(w.store, PERSON, w.kit.table), (capture::ActualChild{token(PERSON), PERSON}));
}

// The double has an attach plan for the person but no carried owner to give back, so planning
// succeeds and the commit fails. By then the captor has run and the cargo bit and carrier are set,
// which is why the stop reports a committed prefix.
TEST(CaptureMutation, APeasantAttachWhoseCommitFailsStopsWithItsPrefixCommitted) {
  CaptureWorld w;
  // The unrelated owner in front puts the person's at index 1, so the later checks also show that
  // its place in the list is kept.
  w.s.owners = {stub_owner(Intro2Type26, 2), stub_owner(OrdinaryType9Wander, PERSON, token(PERSON))};
  w.services.type9_attach_plans[PERSON] = {11, 12, 0x8, 0};
  EXPECT_EQ(w.mutate(Kind::Attach, PERSON), stopped("capture peasant attach publication", true));
  EXPECT_EQ(w.captor.runs, 1);
  EXPECT_NE(w.entity(PERSON).state_flags.known_mask & CARGO_BIT, 0u);
  EXPECT_EQ(w.entity(PERSON).carrier_id, CAPTOR);
  EXPECT_EQ(w.services.type9_attach_commits, std::vector<std::uint32_t>{PERSON});
  EXPECT_EQ(w.s.owners[1].bare_family(), OrdinaryType9RunAway) << "the person's current task owner stays";

  // With a commit the person's owner becomes its carried owner, in place.
  CaptureWorld carried;
  carried.s.owners = {stub_owner(Intro2Type26, 2), stub_owner(OrdinaryType9Wander, PERSON, token(PERSON))};
  carried.services.type9_attach_plans[PERSON] = {11, 12, 0x8, 0};
  carried.services.type9_carried[PERSON] = Type9CarriedOwner{token(PERSON), PERSON};
  EXPECT_TRUE(carried.mutate(Kind::Attach, PERSON));
  EXPECT_EQ(owner_list(carried.s.owners),
            "Intro2Type26 { entity_id: 2, frame_token: 0 }; OrdinaryType9Carried { entity_id: 7, frame_token: "
            "17179869191 }");
}

// Each case breaks one precondition of the person's attach and leaves the others whole, so the
// message names the check that stopped it. The captor's count and the child's flags show that no
// half of the capture has begun.
TEST(CaptureMutation, APeasantAttachStopsBeforeItsCaptorRunsWhenAPreparationFails) {
  struct Case {
    const char* name;
    SpecializedActorTaskOwner owner;
    bool plan;
    bool metadata;
    CaptureCustodyResult result;
  };
  // The first owner's token is one lease too old: subtracting 2^32 from 17179869191 gives lease 3
  // with id 7 while the store stands at lease 4, so the person is not at its boundary.
  const Case cases[] = {
      {"a person not at its boundary", stub_owner(OrdinaryType9Wander, PERSON, token(PERSON) - (1ull << 32)), true,
       true, stopped("capture peasant pending callback")},
      {"a class-14 person", stub_owner(OrdinaryType9Class14, PERSON, token(PERSON)), true, true,
       stopped("capture peasant selected graph")},
      {"too few metadata rows", stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), true, false,
       stopped("capture peasant metadata")},
      {"no attach plan", stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), false, true,
       stopped("capture peasant attach")},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    // The world does not register this family, and the second case needs an owner of it.
    w.kit.add(OrdinaryType9Class14);
    w.s.owners = {c.owner};
    if (c.plan) w.services.type9_attach_plans[PERSON] = {};
    // Nine rows end at index 8, so the row for the person's kind 9 is missing although the table
    // is not empty.
    if (!c.metadata) w.store.type_metadata.resize(9);
    // Copied by value before the mutation, so the comparison below sees a change to the value or
    // to the known mask.
    const auto flags = w.entity(PERSON).state_flags;
    EXPECT_EQ(w.mutate(Kind::Attach, PERSON), c.result) << c.name;
    EXPECT_EQ(w.captor.runs, 0) << c.name;
    EXPECT_EQ(w.entity(PERSON).state_flags, flags) << c.name;
  }
}

TEST(CaptureMutation, APeasantsPlannersReadTheCapabilityWordsNotTheTypeWords) {
  // The captor's capability word chooses the attach sound (0x201 the second,
  // else 0x8 the first); its type word says nothing of that.
  CaptureWorld w;
  // The two words are made to disagree on purpose: reading the type word would pass 0x8 to the
  // planner, reading the capability word passes 0x201, so the recorded word shows which one was
  // used.
  entity::Entity& captor = w.entity(CAPTOR);
  captor.capability_flags = 0x201;
  captor.type_word = entity::RetailRuntimeValue<std::uint16_t>::known(0x8);
  w.s.owners = {stub_owner(OrdinaryType9Wander, PERSON, token(PERSON))};
  w.services.type9_attach_plans[PERSON] = {11, 12, 0x201, 0};
  w.services.type9_carried[PERSON] = Type9CarriedOwner{token(PERSON), PERSON};
  EXPECT_TRUE(w.mutate(Kind::Attach, PERSON));
  EXPECT_EQ(w.services.type9_attach_parent_words, std::vector<std::uint32_t>{0x201});

  // Releasing it, every entity's candidate record carries its capability word.
  w.entity(PERSON).capability_flags = 0x8;
  // There is no release plan, so the release stops, but the double has recorded the context it was
  // asked with, and that is what the test wants. The attach above has to succeed first, since the
  // release starts from the carried owner it left.
  EXPECT_EQ(w.mutate(Kind::Release, PERSON), stopped("capture peasant release"));
  ASSERT_TRUE(w.services.type9_release_context);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> targets, factories;
  for (const auto& t : w.services.type9_release_context->targets) targets.emplace_back(t.id, t.type_word);
  for (const auto& f : w.services.type9_release_context->factories) factories.emplace_back(f.id, f.type_word);
  // Store order, by id: the captor and the person with the words set above, and the worker with
  // the 0 its stub was built with. Targets and factories must both carry the capability word.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> words{{CAPTOR, 0x201}, {PERSON, 0x8}, {WORKER, 0}};
  EXPECT_EQ(targets, words);
  EXPECT_EQ(factories, words);
}

// Both kinds are queued for their terminal step, but their owners end differently. A person's new
// owner is wrapped in a delivered contact at the same place in the list; a worker's is taken out.
TEST(CaptureMutation, AReleaseThatRetiresTheChildKeepsAPersonDeliveredAndDropsAWorker) {
  CaptureWorld w;
  w.s.owners = {stub_owner(Intro2Type26, 2), stub_owner(OrdinaryType9Carried, PERSON, token(PERSON)),
                stub_owner(Intro2Type26, 9)};
  w.entity(PERSON).carrier_id = CAPTOR;
  w.services.type9_release_plans[PERSON] = {};
  // The release hands back a root publication, and the authority set on the next line turns it
  // into a Run Away owner. That owner is the one the delivered wrapper is expected to hold.
  w.services.type9_releases[PERSON] = {OrdinaryType9RootPublication{}, {}};
  w.kit.type9.next_authority[PERSON] = testkit::run_away_current_task(PERSON);
  EXPECT_TRUE(w.mutate(Kind::Release, PERSON, 1));
  EXPECT_EQ(owner_list(w.s.owners),
            "Intro2Type26 { entity_id: 2, frame_token: 0 }; DeliveredType9Contact { entity_id: 7, frame_token: "
            "17179869191, held: OrdinaryType9RunAway { entity_id: 7, frame_token: 17179869191 } }; Intro2Type26 { "
            "entity_id: 9, frame_token: 0 }");
  EXPECT_EQ(w.store.actor_terminal_queue, std::vector<std::uint32_t>{PERSON});
  const auto& flags = w.entity(PERSON).state_flags;
  // The mask 0x160000 is 0x100000, 0x40000 and 0x20000 together. The retire mark 0x100000 must be
  // set and the other two clear, and the next check wants all three known, so that a clear bit is
  // not merely an unresolved one.
  EXPECT_EQ(flags.value & 0x160000u, 0x100000u);
  EXPECT_EQ(flags.known_mask & 0x160000u, 0x160000u);

  // The store is kept from the first half, so the terminal queue grows from the person alone to
  // the person and then the worker, in the order they were retired.
  w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER)), stub_owner(Intro2Type26, 9)};
  w.services.release_plans[WORKER] = {};
  EXPECT_TRUE(w.mutate(Kind::Release, WORKER, 1));
  EXPECT_EQ(owner_list(w.s.owners), "Intro2Type26 { entity_id: 9, frame_token: 0 }");
  EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{PERSON, WORKER}));
  EXPECT_EQ(w.services.release_commits, std::vector<std::uint32_t>{WORKER});
}

TEST(CaptureMutation, ARetiredChildAlreadyMarkedIsNotQueuedAgain) {
  CaptureWorld w;
  w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER))};
  // With 0x100000 already set, the child counts as queued. Retiring it again must still drop its
  // owner, yet adding its id a second time would give it two terminal steps.
  w.entity(WORKER).state_flags.commit(0x100000, 0x100000);
  capture::retire_delivered_child(w.store, w.s.owners, 0);
  EXPECT_TRUE(w.store.actor_terminal_queue.empty());
  EXPECT_TRUE(w.s.owners.empty());
}

// The cargo mark and the carrier are set in both runs; whether the worker's owner leaves the list
// is decided by the commit's answer alone.
TEST(CaptureMutation, AWorkerAttachMarksTheChildAsCargoAndDropsItsOwnerWhenTheCommitSaysSo) {
  for (const bool drops : {true, false}) {
    CaptureWorld w;
    w.services.commit_attach_drops_owner = drops;
    w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER))};
    w.services.attach_plans[WORKER] = {};
    // The pair is value and known mask. Of the value 0x21 only 0x20 lies under the mask 0x30, so
    // the stray bit 0x1 is dropped when the word is committed. Adding the cargo bit 0x1000 to both
    // gives 0x1020 and 0x1030.
    w.entity(WORKER).state_flags = {0x0000'0021, 0x0000'0030};
    EXPECT_TRUE(w.mutate(Kind::Attach, WORKER));
    EXPECT_EQ(w.entity(WORKER).state_flags, (entity::RetailStateWord{0x1020, 0x1030}));
    EXPECT_EQ(w.entity(WORKER).carrier_id, CAPTOR);
    EXPECT_EQ(w.s.owners.empty(), drops);
  }
}

// The steps take support away one by one, which shows the order of the checks: the owner's custody
// is asked before its boundary, and the boundary before the captor runs, for the captor's stop is
// still set when the last two messages appear.
TEST(CaptureMutation, AWorkerStopsOnItsOwnMessagesAndTheCaptorsStopPassesThrough) {
  CaptureWorld w;
  w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER))};
  EXPECT_EQ(w.mutate(Kind::Attach, WORKER), stopped("capture worker attach"));
  EXPECT_EQ(w.mutate(Kind::Release, WORKER), stopped("capture worker release"));
  w.services.attach_plans[WORKER] = {};
  // The captor's stop has to come back unchanged, its committed flag included. The worker's attach
  // commit waits for the captor's half, so no commit may be recorded.
  w.captor.answer = stopped("the captor's own stop", true);
  EXPECT_EQ(w.mutate(Kind::Attach, WORKER), stopped("the captor's own stop", true));
  EXPECT_TRUE(w.services.attach_commits.empty());
  w.kit[Intro2Type8].boundary[WORKER] = false;
  EXPECT_EQ(w.mutate(Kind::Attach, WORKER), stopped("capture worker pending callback"));
  w.s.owners.clear();
  EXPECT_EQ(w.mutate(Kind::Attach, WORKER), stopped("capture child task custody"));
}

// No completed death is given to the double, so the worker's death is blocked in each case, after
// the captor's half has run. The prefix counts as committed, and the owner becomes pending, only
// when the child is both dead and clear of its collision state.
TEST(CaptureMutation, ABlockedDeathThatKilledTheChildMarksItsOwnerPending) {
  struct Case {
    const char* name;
    bool marks_dead;
    bool collision_clear;
    bool committed;
  };
  const Case cases[] = {
      {"dead and its collision state clear", true, true, true},
      {"still alive", false, true, false},
      {"dead with its collision state still set", true, false, false},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER))};
    // The dead bit starts known and clear, so only the double's blocked death can set it; an
    // unresolved bit would leave the question open.
    w.entity(WORKER).state_flags = {0, DEAD_BIT};
    if (c.marks_dead) w.services.blocked_deaths_marking_dead.insert(WORKER);
    if (c.collision_clear) w.services.collision_clear.insert(WORKER);
    EXPECT_EQ(w.mutate(Kind::StandardDeath, WORKER), stopped("capture worker standard death", c.committed)) << c.name;
    EXPECT_EQ(w.captor.runs, 1) << c.name;
    EXPECT_EQ(record_pending(w.s.owners[0]), c.committed) << c.name;
  }
}

// The death's successor takes over the slot the worker's owner had. The unrelated owner at index 0
// makes a successor that was put in the wrong place show up.
TEST(CaptureMutation, ACompletedDeathHandsOverToItsSuccessorInPlace) {
  CaptureWorld w;
  w.s.owners = {stub_owner(Intro2Type26, 2), stub_owner(Intro2Type8, WORKER, token(WORKER))};
  w.services.completed_deaths[WORKER] = stub_owner(Intro2CommonDying, WORKER, token(WORKER));
  EXPECT_TRUE(w.mutate(Kind::StandardDeath, WORKER));
  EXPECT_EQ(w.s.owners[1].bare_family(), Intro2CommonDying);
}

// The person in the store has not been retired, so a delivered wrapper around its owner does not
// match it. Release must refuse without unwrapping or moving the owner, and readiness must give
// the same no.
TEST(CaptureMutation, ADeliveredPersonWhoseWrapperNoLongerHoldsStops) {
  CaptureWorld w;
  w.s.owners = {SpecializedActorTaskOwner::delivered_type9_contact(
      stub_owner(OrdinaryType9Carried, PERSON, token(PERSON)), token(PERSON), PERSON)};
  const auto before = w.s.owners;
  EXPECT_EQ(w.mutate(Kind::Release, PERSON), stopped("delivered peasant contact allocation"));
  EXPECT_EQ(w.s.owners, before);
  EXPECT_FALSE(w.s.capture_child_mutation_ready(w.store, PERSON, w.kit.table));
}

// Asking is not a pure read: a person's owner is first brought up to its current task, here from
// Wander to Run Away, and its boundary is judged from there. A worker's owner is asked through its
// family's boundary.
TEST(CaptureReadiness, EachKindOfChildAsksItsOwnBoundary) {
  CaptureWorld w;
  w.s.owners = {stub_owner(Intro2Type8, WORKER, token(WORKER)), stub_owner(OrdinaryType9Wander, PERSON, token(PERSON))};
  EXPECT_TRUE(w.s.capture_child_mutation_ready(w.store, WORKER, w.kit.table));
  EXPECT_TRUE(w.s.capture_child_mutation_ready(w.store, PERSON, w.kit.table));
  EXPECT_EQ(w.s.owners[1].bare_family(), OrdinaryType9RunAway) << "the person moved on to its current task";
  w.kit[Intro2Type8].boundary[WORKER] = false;
  EXPECT_FALSE(w.s.capture_child_mutation_ready(w.store, WORKER, w.kit.table));
  EXPECT_FALSE(w.s.capture_child_mutation_ready(w.store, CAPTOR, w.kit.table)) << "not a carried kind";
}

// The scheduler's list is asked through its index: no other owner moves,
// dead slots or not, whatever the answer, and the index stays true.
TEST(CaptureReadiness, AskingTheSchedulersListMovesNoOtherOwner) {
  CaptureWorld w;
  // Room for sixteen means the seven owners added below cause no reallocation while the list is
  // filled.
  w.s.owners.reserve(16);
  for (std::uint32_t id = 10; id < 14; ++id) w.s.owners.push_back(stub_owner(Intro2Type26, id));
  w.s.owners.push_back(stub_owner(Intro2Type8, WORKER, token(WORKER)));
  w.s.owners.push_back(stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)));
  w.s.owners.push_back(stub_owner(Intro2Type26, 14));
  // Leaves a dead slot in the middle of the list, so the index has to cope with a gap between live
  // owners. The size at the end is 6: seven owners added and one removed.
  w.s.owners.remove_owners_of(11);
  // Addresses rather than values: an owner that was taken out and put back would still compare
  // equal, but would be found somewhere else.
  const SpecializedActorTaskOwner* last = w.s.owners.first_of(14);
  const SpecializedActorTaskOwner* person = w.s.owners.first_of(PERSON);
  struct Case {
    std::uint32_t child;
    bool ready;
  };
  // The cases mix a worker, a person whose owner is changed, an entity of a kind that is not
  // carried, and an id that neither the store nor the list knows. The index is checked after each.
  for (const Case c : {Case{WORKER, true}, Case{PERSON, true}, Case{CAPTOR, false}, Case{99, false}}) {
    EXPECT_EQ(w.s.capture_child_mutation_ready(w.store, c.child, w.kit.table), c.ready) << c.child;
    EXPECT_EQ(w.s.owners.first_of(14), last) << c.child << ": the other owners stay where they were";
    w.s.owners.check_index();
  }
  EXPECT_EQ(w.s.owners.first_of(PERSON), person) << "the person's owner is changed in place";
  EXPECT_EQ(person->bare_family(), OrdinaryType9RunAway);
  w.kit[Intro2Type8].boundary[WORKER] = false;
  EXPECT_FALSE(w.s.capture_child_mutation_ready(w.store, WORKER, w.kit.table));
  EXPECT_EQ(w.s.owners.size(), 6u);
}

// The cursor spans two lists, and the worker's owner sits in the second. Both the question and the
// mutation have to find it there, and dropping it must leave the first list's owner alone.
TEST(CaptureReadiness, TheCursorAsksTheListThatHoldsTheChild) {
  CaptureWorld w;
  std::vector<SpecializedActorTaskOwner> current = {stub_owner(Intro2Type26, 2)};
  std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type8, WORKER, token(WORKER))};
  Intro2RadialCursorCustody cursor(current, next, {}, w.kit.table);
  EXPECT_TRUE(cursor.capture_child_mutation_ready(w.store, WORKER));
  w.services.attach_plans[WORKER] = {};
  // The kind is left at its default, which takes the attach path: the double has only an attach
  // plan for this worker.
  CaptureChildMutation m;
  m.child_id = WORKER;
  m.parent_id = CAPTOR;
  EXPECT_TRUE(cursor.mutate_capture_child(w.store, m, w.captor));
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(current.size(), 1u);
}

TEST(CaptureAttachment, ACargoAttachmentDropsEveryOwnerOfTheActor) {
  SpecializedActorTaskScheduler s;
  // Two owners of different families share the worker's id, one on each side of another actor's.
  // Both have to go when the attachment is cargo, and neither when it is not.
  s.owners = {stub_owner(Intro2Type8, WORKER), stub_owner(Intro2Type26, 2), stub_owner(Intro2CommonDying, WORKER)};
  const auto before = s.owners;
  s.finish_native_actor_attachment(WORKER, false);
  EXPECT_EQ(s.owners, before);
  s.finish_native_actor_attachment(WORKER, true);
  EXPECT_EQ(owner_list(s.owners), "Intro2Type26 { entity_id: 2, frame_token: 0 }");
}

// The shipped people's capture: a person is planned and hung from its captor
// by its own cargo plan, the sound chosen from its animation's two sounds by
// the captor's capability word; a person the plan refuses, or one changed
// since the plan, is left as it was.
TEST(ShippedPeasantCapture, APersonIsHungByItsOwnCargoPlanWithItsAnimationsSounds) {
  // These hide the constants of the same names at the top of the file; the built store holds its
  // person under id 40.
  constexpr std::uint32_t PERSON = 40;
  constexpr std::uint32_t CAPTOR = 2;
  constexpr std::uint32_t CAPTOR_WORD = 0x8;
  constexpr std::uint64_t CAPTOR_AT = 0x0000'5000'0300'6000;
  const CaptureServices& services = shipped_family_table().capture();
  {
    entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
    entity::Entity& person = *store.find_entity(PERSON);
    const auto plan = services.plan_type9_attach(person, store.type_metadata[9], CAPTOR, CAPTOR_WORD, CAPTOR_AT);
    ASSERT_TRUE(plan);
    // The captor's word 0x8 picks the first of the two sounds, so that one is filled and the
    // second stays 0.
    EXPECT_EQ(plan->first_sound, 72);
    EXPECT_EQ(plan->second_sound, 0);
    EXPECT_EQ(plan->flags, CAPTOR_WORD);
    // The plan keeps the person's own position, not the captor's position that was passed in.
    EXPECT_EQ(plan->position_raw, person.position_raw());
    const auto carried = services.commit_type9_attach(person, store.actor_lease(PERSON), PERSON, *plan);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->entity_id, PERSON);
    EXPECT_TRUE(ordinary_type9_cargo::authenticates(*carried, person));
    // Carried, it cannot be planned again.
    EXPECT_FALSE(services.plan_type9_attach(person, store.type_metadata[9], CAPTOR, CAPTOR_WORD, CAPTOR_AT));
  }
  {
    entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
    entity::Entity& person = *store.find_entity(PERSON);
    // This one capability bit is enough for the planner to refuse. The behaviour context is
    // compared as well, because a refusal must not have started to change it.
    person.capability_flags |= 0x1;
    const auto context = person.behavior_context;
    EXPECT_FALSE(services.plan_type9_attach(person, store.type_metadata[9], CAPTOR, CAPTOR_WORD, CAPTOR_AT));
    EXPECT_EQ(person.behavior_context, context);
  }
  {
    entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
    entity::Entity& person = *store.find_entity(PERSON);
    const auto plan = services.plan_type9_attach(person, store.type_metadata[9], CAPTOR, CAPTOR_WORD, CAPTOR_AT);
    ASSERT_TRUE(plan);
    // Makes the person differ from the one the plan was drawn up for. The context and state are
    // copied after this edit, so the checks below see only what the commit itself might change.
    person.authored_spawn_index = person.authored_spawn_index + 1;
    const auto context = person.behavior_context;
    const auto state = person.state_flags;
    EXPECT_FALSE(services.commit_type9_attach(person, store.actor_lease(PERSON), PERSON, *plan));
    EXPECT_EQ(person.behavior_context, context);
    EXPECT_EQ(person.state_flags, state);
  }
}

// What a captor's release of a corpse asks of the people: the corpse carries
// its behaviour context, whose style must name no release hook; the release
// leaves its effective flag word known at 47.
TEST(ShippedCorpseRelease, TheCorpsesContextHookAndFlagWordAreThePeoples) {
  constexpr std::uint32_t PERSON = 40;
  const CaptureServices& services = shipped_family_table().capture();
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  entity::Entity& person = *store.find_entity(PERSON);
  // Two things can be absent here: the field may be unresolved, or known to be empty. Both must be
  // ruled out before the double dereference below.
  ASSERT_TRUE(person.behavior_context.known_value() && person.behavior_context.known_value()->has_value());
  EXPECT_TRUE(services.corpse_context_present(person));
  entity_behavior::BehaviorContextRuntime& context = **person.behavior_context.known_value();
  auto* style = std::get_if<entity_behavior::BehaviorStyle>(&context.active_style.style);
  ASSERT_NE(style, nullptr);
  // The same style is tried without an address and then with one, so the answer can only come from
  // whether an address is present.
  style->release_callback_address.reset();
  EXPECT_FALSE(services.corpse_release_hook_armed(person));
  style->release_callback_address = 0x40D1C0;
  EXPECT_TRUE(services.corpse_release_hook_armed(person));

  services.set_current_behavior_class_pair(person, 0, 47);
  EXPECT_EQ(person.effective_flags, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(47));
  // With 1 as the first argument the word becomes unresolved, even though the call before left it
  // known at 47; the old value must not be kept.
  services.set_current_behavior_class_pair(person, 1, 47);
  EXPECT_TRUE(person.effective_flags.is_unresolved());

  // The two ways of having no context, known to be empty and unresolved, must both answer no. The
  // hook was armed just above, so that second no comes from the missing context.
  for (const auto& gone : {entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt),
                           entity::RetailOptional<entity_behavior::BehaviorContextRuntime>{}}) {
    person.behavior_context = gone;
    EXPECT_FALSE(services.corpse_context_present(person));
    EXPECT_FALSE(services.corpse_release_hook_armed(person));
  }
}

// The shipped people's put-down: a person hanging from a live creature that
// stands where it is (its state word resolved, as every live body's is: the
// people's planner stops at a body whose state it cannot read).
struct ShippedReleaseWorld {
  static constexpr std::uint32_t PERSON = 40;
  static constexpr std::uint32_t CAPTOR = 2;
  static constexpr std::uint32_t CAPTOR_STATE = 0x2;
  ShippedReleaseWorld() {
    entity::Entity captor = stub_entity(CAPTOR, 28);
    captor.capability_flags = 0x8;
    // The full mask makes each bit of the state word known, those that are 0 as well.
    captor.state_flags = {CAPTOR_STATE, 0xFFFF'FFFFu};
    captor.position = store.find_entity(PERSON)->position;
    store.append_live_entity(std::move(captor));
    // Looked up only after the captor has been added, so the reference does not rely on the store
    // keeping its entities in place while it grows.
    entity::Entity& person = *store.find_entity(PERSON);
    const auto plan = services.plan_type9_attach(person, store.type_metadata[9], CAPTOR, 0x8, 0);
    // A constructor cannot use gtest's fatal assertions, so a refused plan shows as an empty
    // `carried`. Each test checks that before it goes on.
    if (!plan) return;
    carried = services.commit_type9_attach(person, store.actor_lease(PERSON), PERSON, *plan);
    // The commit is called directly here, without the capture mutation around it, so the fixture
    // sets the cargo bit and the carrier itself.
    person.state_flags.commit(CARGO_BIT, CARGO_BIT);
    person.carrier_id = CAPTOR;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }

  const CaptureServices& services = shipped_family_table().capture();
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  std::optional<Type9CarriedOwner> carried;
  world_fx::WorldFx fx;
};

TEST(ShippedPeasantCapture, ARefusedPutDownLeavesCaptorAndPersonAsTheyWere) {
  {
    // A person whose carried owner no longer describes it is not planned (the
    // owner's allocation is the scheduler's to check, not the plan's).
    ShippedReleaseWorld w;
    ASSERT_TRUE(w.carried);
    Type9CarriedOwner stale = *w.carried;
    // The copy no longer agrees with the person on its spawn index, while the owner in the fixture
    // stays good. That single difference has to be enough for a refusal.
    stale.authored_spawn_index += 1;
    const entity::Entity before = w.person();
    EXPECT_FALSE(w.services.prepare_type9_release(w.person(), stale, capture::type9_release_context(w.store)));
    EXPECT_EQ(w.person().carrier_id, before.carrier_id);
    EXPECT_EQ(w.person().state_flags, before.state_flags);
    EXPECT_EQ(w.person().behavior_context, before.behavior_context);
  }
  {
    // Metadata that is not the people's refuses the plan.
    ShippedReleaseWorld w;
    ASSERT_TRUE(w.carried);
    auto context = capture::type9_release_context(w.store);
    // The rest of the context stays as it was built from the store, so the refusal can be put down
    // to the metadata.
    context.metadata = entity::EntityTypeRuntimeMetadata{};
    EXPECT_FALSE(w.services.prepare_type9_release(w.person(), *w.carried, context));
    EXPECT_EQ(w.person().carrier_id, ShippedReleaseWorld::CAPTOR);
  }
}

// The other root of the four than `root`.
OrdinaryType9Root another_root(OrdinaryType9Root root) {
  // Whatever is passed in, the answer differs from it: Wander gives Run Away, and the other roots
  // give Wander.
  return root == OrdinaryType9Root::Wander ? OrdinaryType9Root::RunAway : OrdinaryType9Root::Wander;
}

// Goes through the put-down in its order: prepare without changing the person, commit with the
// same carried owner and context, then build the new owner from the publication the commit
// returned.
TEST(ShippedPeasantCapture, APutDownSetsThePersonDownInPlaceUnderTheRootItChose) {
  ShippedReleaseWorld w;
  ASSERT_TRUE(w.carried);
  const auto position = w.person().position_raw();
  const Type9ReleaseContext context = capture::type9_release_context(w.store);
  const auto prepared = w.services.prepare_type9_release(w.person(), *w.carried, context);
  ASSERT_TRUE(prepared);
  // Preparing changes nothing.
  EXPECT_EQ(w.person().carrier_id, ShippedReleaseWorld::CAPTOR);
  auto released = w.services.commit_type9_release(w.person(), *w.carried, *prepared, context, &w.fx,
                                                  w.store.actor_lease(ShippedReleaseWorld::PERSON),
                                                  ShippedReleaseWorld::PERSON);
  ASSERT_TRUE(released);
  EXPECT_EQ(w.person().position_raw(), position);
  EXPECT_FALSE(w.person().carrier_id);
  EXPECT_EQ(w.person().state_flags.value & CARGO_BIT, 0u);
  const auto* root = std::get_if<OrdinaryType9RootPublication>(&released->publication);
  ASSERT_NE(root, nullptr);
  // The root it chose is the one its new owner is built from; a publication
  // naming another root is refused.
  OrdinaryType9RootPublication other;
  // Naming a different root must fail even though the person has just been set down properly,
  // because the person's state and the published root have to agree. The right publication is then
  // still accepted.
  other.root = another_root(root->root);
  const OrdinaryType9Services& people = shipped_family_table().type9();
  EXPECT_FALSE(people.from_publication(w.person(), other));
  const auto authority = people.from_publication(w.person(), released->publication);
  ASSERT_TRUE(authority);
  EXPECT_EQ(authority->entity_id, ShippedReleaseWorld::PERSON);
  // The captor is left as it stood.
  EXPECT_EQ(w.store.find_entity(ShippedReleaseWorld::CAPTOR)->state_flags.value, ShippedReleaseWorld::CAPTOR_STATE);
}

// A person set down goes on under the owner of the root its put-down chose:
// over many draws the put-down chooses each root it can, and the owner it
// hands the person to keeps running the person's frames (a Wander owner
// handed an Attract Attention graph let it go at its first tick, and the
// person stood still for good).
TEST(ShippedPeasantCapture, APersonSetDownGoesOnUnderTheOwnerOfTheRootItChose) {
  const SpecializedActorTaskFamilyTable& families = shipped_family_table();
  std::set<SpecializedActorTaskFamily> chosen;
  // Attract Attention takes 3 of the draw's 214 shares: the seeds go on until
  // it has been chosen.
  for (std::uint32_t seed = 1; seed <= 2048 && !chosen.contains(OrdinaryType9AttractAttention); ++seed) {
    SCOPED_TRACE(seed);
    ShippedReleaseWorld w;
    ASSERT_TRUE(w.carried);
    // The product wraps at 32 bits, as unsigned arithmetic does: seed 2 gives 1013904226. The
    // multiplier is odd, so different seeds start from different states and neighbouring seeds lie
    // far apart.
    w.fx.random = qel_formats::world_random::WorldRandom{seed * 2654435761u};
    // The player's craft hovers by: a person set down beside it may call to it.
    entity::Entity craft = stub_entity(5, 46);
    craft.capability_flags = 0x1;
    craft.state_flags = {0x2, 0xFFFF'FFFFu};
    craft.position = w.person().position;
    w.store.append_live_entity(std::move(craft));
    std::vector<SpecializedActorTaskOwner> owners;
    owners.push_back(SpecializedActorTaskOwner::make<OrdinaryType9Carried>(*w.carried));
    CaptureChildMutation m;
    m.kind = Kind::Release;
    m.parent_id = ShippedReleaseWorld::CAPTOR;
    m.child_id = ShippedReleaseWorld::PERSON;
    // Gives the release the generator seeded above; without it the put-down would not draw from
    // this seed's numbers.
    m.world_fx = &w.fx;
    Captor captor;
    ASSERT_EQ(capture::mutate(owners, w.store, m, captor, families), CaptureCustodyResult{});
    EXPECT_EQ(captor.runs, 1);
    ASSERT_EQ(owners.size(), 1u);
    ASSERT_FALSE(w.person().carrier_id);
    const auto family = owners.front().bare_family();
    ASSERT_TRUE(family);
    chosen.insert(*family);

    FamilyTickContext context;
    context.frame_micros = 20000;
    context.step_micros = 20000;
    context.world_fx = &w.fx;
    // A tick consumes the owner it is given and returns a successor or nothing, so the owner is
    // held by value in an optional. An empty one means the person has been let go.
    std::optional<SpecializedActorTaskOwner> owner = std::move(owners.front());
    for (std::uint32_t frame = 0; frame < 8 && owner; ++frame) {
      context.tick = frame;
      // Looked up again in each frame, because the successor or the step to the current task may
      // belong to another family than the one before.
      const auto* entry = families.find(*owner->bare_family());
      ASSERT_NE(entry, nullptr);
      FamilyTickResult ticked = entry->tick(w.store, std::move(*owner), context);
      owner = std::move(ticked.successor);
      if (owner) {
        // Brings the successor up to the person's current task before the next tick. This step can
        // also end with no owner, so the check below covers both.
        owner = SpecializedActorTaskOwner::continue_current_type9(std::move(*owner), w.store, families);
      }
      EXPECT_TRUE(owner) << "the person's owner of family " << static_cast<int>(*family) << " let it go in frame "
                         << frame;
    }
  }
  // The draws reach the Attract Attention graph as well as the plain roots.
  EXPECT_TRUE(chosen.contains(OrdinaryType9AttractAttention));
  // The loop stops at the first Attract Attention, so a second family in the set shows that other
  // roots were chosen on the way.
  EXPECT_GE(chosen.size(), 2u);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::capture_test
