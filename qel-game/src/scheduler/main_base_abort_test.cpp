/*
 * Tests the two takes, the break-up of a taken person, the return of a ring and the independence
 * of a forked scheduler. Most tests start from the list built by `abort_world`, run one operation
 * and compare the result as text together with the ids left in the list, so a refusal that still
 * changed the list would show. Stub family tables set what each family answers about an abort,
 * except in the test that uses the shipped table. Stops are observed as a thrown `FatalStop`.
 */
#include "qel_game/scheduler/main_base_abort.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::main_base_abort_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_owner;

// Puts 9 in the high 32 bits and the id in the low ones: token(5) is 9 * 4294967296 + 5 =
// 38654705669, the number seen in the expected texts. The 64-bit start value matters, as shifting
// a 32-bit 9 by 32 would be undefined.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{9} << 32 | id; }

// `task_id` plays no part in a take; it lets a test tell two rings with the same entity id apart.
SpecializedActorTaskOwner ring_owner(std::uint32_t id, std::uint64_t lease, std::uint64_t task_id = 1) {
  Type60ExplodingRingProductionOwner ring;
  ring.actor = lease;
  ring.entity_id = id;
  ring.task_id = task_id;
  return SpecializedActorTaskOwner::make<Type60ExplodingRing>(ring);
}

// One owner of every kind a take meets.
SpecializedActorTaskScheduler abort_world() {
  // Id 7 is left out so that it can stand for an actor without an owner. Owners 2 and 9 are
  // wrapped, one behind a contact prefix and one in a delivered contact, and the two are refused
  // with different blocks.
  SpecializedActorTaskScheduler s;
  s.owners = {
      stub_owner(Intro2Type16, 1, token(1)),
      SpecializedActorTaskOwner::native_contact_prefix(stub_owner(OrdinaryType9Wander, 2, token(2)), token(2), 2),
      stub_owner(MainBaseType9Exploding, 3, token(3)),
      stub_owner(OrdinaryType9Class14, 4, token(4)),
      stub_owner(OrdinaryType9Wander, 5, token(5)),
      stub_owner(OrdinaryType9GoToJob, 6, token(6)),
      ring_owner(8, token(8)),
      SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9RunAway, 9, token(9)), token(9), 9),
  };
  return s;
}

// A space follows every id, the last one included, so expected strings end in a space.
std::string ids(const SpecializedActorTaskScheduler& s) {
  std::string text;
  for (const auto& owner : s.owners) text += std::to_string(owner.entity_id()) + " ";
  return text;
}

// `Taken` is deduced from the variant's third alternative, so one helper serves both the person
// take and the ring take.
template <class Taken>
std::string describe(const std::variant<NothingToTake, MainBaseAbortTakeBlock, Taken>& take) {
  if (std::holds_alternative<NothingToTake>(take)) return "nothing";
  if (const auto* block = std::get_if<MainBaseAbortTakeBlock>(&take)) return debug_text(*block);
  return "taken";
}

// Runs each kind of owner through the take, several of them with both the right and a wrong lease.
// Owner 3 with token(3) needs nothing, while the same owner with token(30) is a mismatch, which
// shows that a person already in its tail is still checked.
TEST(MainBaseAbortTake, SelectedPeopleAreHandedOverOnlyUnderTheirLease) {
  struct Case {
    std::uint32_t entity_id;
    std::uint64_t lease;
    const char* result;
    const char* owners_after;
  };
  constexpr const char* ALL = "1 2 3 4 5 6 8 9 ";
  const Case cases[] = {
      {7, token(7), "nothing", ALL},
      {1, token(1), "UnsupportedFamily { family: Intro2Type16, entity_id: 1 }", ALL},
      {2, token(2), "Unavailable { entity_id: 2 }", ALL},
      {3, token(3), "nothing", ALL},
      {3, token(30),
       "LeaseMismatch { found_lease: 38654705667, found_entity_id: 3, expected_lease: 38654705694, "
       "expected_entity_id: 3 }",
       ALL},
      {4, token(4), "nothing", ALL},
      {4, 0, "LeaseMismatch { found_lease: 38654705668, found_entity_id: 4, expected_lease: 0, expected_entity_id: 4 }",
       ALL},
      {5, token(5), "taken", "1 2 3 4 6 8 9 "},
      {5, token(6),
       "LeaseMismatch { found_lease: 38654705669, found_entity_id: 5, expected_lease: 38654705670, "
       "expected_entity_id: 5 }",
       ALL},
      // The Go To Job family refuses the abort; a wrong lease is told first.
      {6, token(6), "Unavailable { entity_id: 6 }", ALL},
      {6, token(5),
       "LeaseMismatch { found_lease: 38654705670, found_entity_id: 6, expected_lease: 38654705669, "
       "expected_entity_id: 6 }",
       ALL},
      {8, token(8), "UnsupportedFamily { family: Type60ExplodingRing, entity_id: 8 }", ALL},
      {9, token(9), "UnsupportedFamily { family: OrdinaryType9RunAway, entity_id: 9 }", ALL},
  };
  testkit::StubFamilies families;
  families.add(OrdinaryType9Wander);
  // Keyed by entity id, so only owner 6 refuses. With its own token it answers `Unavailable`; with
  // token(5) it answers `LeaseMismatch`, which pins the order of the two checks.
  families.add(OrdinaryType9GoToJob).abort_state[6] = {.compatible = false};
  for (const Case& c : cases) {
    // A fresh world for each case, because a successful take removes an owner and would upset the
    // ids expected by later cases.
    SpecializedActorTaskScheduler s = abort_world();
    const OrdinaryType9SelectedTake take =
        take_ordinary_type9_selected_for_main_base_abort(s, c.lease, c.entity_id, families.table);
    EXPECT_EQ(describe(take), c.result) << c.entity_id;
    EXPECT_EQ(ids(s), c.owners_after) << c.entity_id;
    // Entered only by the case of owner 5 with its own token, the one expected to be taken.
    if (const auto* taken = std::get_if<OrdinaryType9SelectedProductionOwner>(&take)) {
      EXPECT_EQ(taken->family(), OrdinaryType9Wander);
      EXPECT_EQ(taken->common().lease(), (ActorLease{token(5), 5}));
    }
  }
}

// Owner 5 is bare, selected and asked for under its right lease, so the empty table is the one
// reason left for the refusal.
TEST(MainBaseAbortTake, AFamilyWithoutItsOperationsRefusesTheAbort) {
  SpecializedActorTaskScheduler s = abort_world();
  const testkit::StubFamilies none;
  const OrdinaryType9SelectedTake take = take_ordinary_type9_selected_for_main_base_abort(s, token(5), 5, none.table);
  EXPECT_EQ(describe(take), "Unavailable { entity_id: 5 }");
  EXPECT_EQ(s.owners, abort_world().owners);
}

// The shipped Wander family lets the abort have a wanderer still on the
// first root the level gave it, its frame's tail done, and keeps one whose
// tail still runs.
TEST(MainBaseAbortTake, TheShippedWanderFamilyHandsOverAWandererOnItsFirstRoot) {
  OrdinaryType9WanderProductionOwner first;
  first.frame_token = token(5);
  first.entity_id = 5;
  OrdinaryType9WanderProductionOwner tail_done = first;
  tail_done.state.kind = ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::PostBasisTailPending;
  tail_done.outer_tail = OrdinaryType9OuterTail::Observed;
  // Differs from `tail_done` only in `outer_tail`, so the different answers below come from that
  // field alone.
  OrdinaryType9WanderProductionOwner mid_tail = tail_done;
  mid_tail.outer_tail = OrdinaryType9OuterTail::Idle;

  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(Intro2Type16, 1, token(1)), SpecializedActorTaskOwner::make<OrdinaryType9Wander>(first)};
  // No table is passed, so the default shipped one decides, unlike in the stubbed tests.
  const OrdinaryType9SelectedTake take = take_ordinary_type9_selected_for_main_base_abort(s, token(5), 5);
  ASSERT_EQ(describe(take), "taken");
  EXPECT_EQ(ids(s), "1 ");
  EXPECT_EQ(std::get<OrdinaryType9SelectedProductionOwner>(take).family(), OrdinaryType9Wander);

  s.owners = {SpecializedActorTaskOwner::make<OrdinaryType9Wander>(tail_done)};
  ASSERT_EQ(describe(take_ordinary_type9_selected_for_main_base_abort(s, token(5), 5)), "taken") << "its tail completed";

  s.owners = {SpecializedActorTaskOwner::make<OrdinaryType9Wander>(mid_tail)};
  EXPECT_EQ(describe(take_ordinary_type9_selected_for_main_base_abort(s, token(5), 5)), "Unavailable { entity_id: 5 }");
  // The refused wanderer must still be in the list.
  EXPECT_EQ(ids(s), "5 ");
}

// Each case first goes through a real take and then breaks the result up. `compatible` is true
// throughout, so the take succeeds and a stop can only come from the break-up.
TEST(MainBaseAbortDecompose, OnlyAnOwnerAtItsInitialStateBreaksUp) {
  struct Case {
    SpecializedActorTaskFamily family;
    MainBaseAbortOwnerState state;
    OrdinaryType9OuterTail tail;
    const char* stop;  // empty: the owner breaks up
    bool tail_frame = false;  // a fleeing or wandering person's frame that started its tail
  };
  // Pairs of cases differ in one value. Run Away with an `Observed` tail stops outside a tail
  // frame and passes inside one, and an `Idle` tail inside that frame stops again. Attract
  // Attention passes with `Observed` and no tail frame, because its tail is not looked at.
  const Case cases[] = {
      {OrdinaryType9Wander, {.compatible = true}, OrdinaryType9OuterTail::Idle, ""},
      {OrdinaryType9AttractAttention, {.compatible = true}, OrdinaryType9OuterTail::Observed, ""},
      {OrdinaryType9AttractAttention,
       {.compatible = true, .graph_present = false},
       OrdinaryType9OuterTail::Idle,
       "only InitialGraph may enter the Main Base transaction"},
      {OrdinaryType9AttractAttention,
       {.compatible = true, .initial_graph = false},
       OrdinaryType9OuterTail::Idle,
       "internal error: entered unreachable code: only an initial graph may enter the Main Base transaction"},
      {OrdinaryType9RunAway,
       {.compatible = true},
       OrdinaryType9OuterTail::Observed,
       "internal error: entered unreachable code: Main Base cannot consume an incomplete outer tail"},
      {OrdinaryType9RunAway, {.compatible = true}, OrdinaryType9OuterTail::Observed, "", true},
      {OrdinaryType9RunAway,
       {.compatible = true},
       OrdinaryType9OuterTail::Idle,
       "internal error: entered unreachable code: Main Base cannot consume an incomplete outer tail",
       true},
      {OrdinaryType9Wander,
       {.compatible = true},
       OrdinaryType9OuterTail::Observed,
       "internal error: entered unreachable code: Main Base cannot consume an incomplete outer tail"},
      {OrdinaryType9Wander, {.compatible = true}, OrdinaryType9OuterTail::Observed, "", true},
      {OrdinaryType9Wander,
       {.compatible = true},
       OrdinaryType9OuterTail::Idle,
       "internal error: entered unreachable code: Main Base cannot consume an incomplete outer tail",
       true},
      {OrdinaryType9GoToJob,
       {.compatible = true, .custody_has_sidecar_index = false},
       OrdinaryType9OuterTail::Idle,
       "initial manager custody retains its sidecar index"},
      {OrdinaryType9Wander,
       {.compatible = true, .initial_custody = false},
       OrdinaryType9OuterTail::Idle,
       "internal error: entered unreachable code: fresh manager transaction requires initial custody"},
  };
  for (const Case& c : cases) {
    testkit::StubFamilies families;
    // The same state answers both the take and the break-up, since both are given this table; the
    // key 5 is the owner's entity id.
    families.add(c.family).abort_state[5] = c.state;
    SpecializedActorTaskScheduler s;
    SpecializedActorTaskOwner owner = stub_owner(c.family, 5, token(5));
    std::visit(
        [&](auto& record) {
          // The visitor is compiled for every record type an owner can store, including those
          // without these fields, so `if constexpr` has to drop the assignments for them.
          if constexpr (std::is_base_of_v<OrdinaryType9ProductionOwner, std::decay_t<decltype(record)>>) {
            record.outer_tail = c.tail;
            // An arbitrary value that the break-up must carry through to `parts.lease_word`.
            record.lease_word = 77;
          }
          if constexpr (std::is_same_v<OrdinaryType9RunAwayProductionOwner, std::decay_t<decltype(record)>>) {
            if (c.tail_frame) record.stage.value = ordinary_type9_run_away_production::OrdinaryType9RunAwayProductionStage::OuterTail;
          }
          if constexpr (std::is_same_v<OrdinaryType9WanderProductionOwner, std::decay_t<decltype(record)>>) {
            if (c.tail_frame) {
              record.state.kind = ordinary_type9_wander_production::OrdinaryType9WanderProductionState::Kind::PostBasisTailPending;
            }
          }
        },
        owner.storage());
    s.owners.push_back(owner);
    OrdinaryType9SelectedTake take = take_ordinary_type9_selected_for_main_base_abort(s, token(5), 5, families.table);
    auto* taken = std::get_if<OrdinaryType9SelectedProductionOwner>(&take);
    ASSERT_NE(taken, nullptr) << debug_name(c.family);
    if (*c.stop == '\0') {
      // The call works only on an rvalue, hence the move; `taken` is not used again afterwards.
      const auto parts = std::move(*taken).decompose_for_main_base_abort(families.table);
      EXPECT_EQ(parts.family, c.family);
      EXPECT_EQ(parts.lease, (ActorLease{token(5), 5}));
      EXPECT_EQ(parts.lease_word, 77u);
      continue;
    }
    try {
      (void)std::move(*taken).decompose_for_main_base_abort(families.table);
      // Reached only when the break-up returned normally, so a lost check fails the test instead
      // of passing unnoticed.
      ADD_FAILURE() << "no stop for " << c.stop;
    } catch (const qel_core::FatalStop& stop) {
      // The exact text shows which check stopped, since several checks could stop the same owner.
      EXPECT_STREQ(stop.what(), c.stop);
    }
  }
}

TEST(MainBaseAbortRing, TakenUnderItsLeaseAndGivenBackWhenItsDeathDidNothing) {
  SpecializedActorTaskScheduler s = abort_world();
  // Id 12 has no owner in this world, so the lease passed with it is never compared.
  EXPECT_EQ(describe(take_type60_exploding_ring_for_main_base_abort(s, token(8), 12)), "nothing");
  EXPECT_EQ(describe(take_type60_exploding_ring_for_main_base_abort(s, token(5), 5)),
            "UnsupportedFamily { family: OrdinaryType9Wander, entity_id: 5 }");
  EXPECT_EQ(describe(take_type60_exploding_ring_for_main_base_abort(s, token(7), 8)),
            "LeaseMismatch { found_lease: 38654705672, found_entity_id: 8, expected_lease: 38654705671, "
            "expected_entity_id: 8 }");
  // Compares the whole owners, not just their ids, after three takes that removed nothing.
  EXPECT_EQ(s.owners, abort_world().owners);

  Type60ExplodingRingTake take = take_type60_exploding_ring_for_main_base_abort(s, token(8), 8);
  ASSERT_TRUE(std::holds_alternative<Type60ExplodingRingProductionOwner>(take));
  EXPECT_EQ(ids(s), "1 2 3 4 5 6 9 ");

  // Back into a scheduler without an owner for it: appended, nothing replaced.
  const auto ring = std::get<Type60ExplodingRingProductionOwner>(take);
  const Type60ExplodingRingRegistration restored = restore_type60_exploding_ring_after_main_base_abort_noop(s, ring);
  // The result has two layers: the outer one tells whether the ring was accepted, the inner one
  // whether it replaced an owner. Here it was accepted and replaced none.
  ASSERT_TRUE(restored.has_value());
  EXPECT_FALSE(restored->has_value());
  // The ring comes back at the end of the list, after 9, and not in its old place before it.
  EXPECT_EQ(ids(s), "1 2 3 4 5 6 9 8 ");

  // A ring owner standing for it is replaced and handed back.
  Type60ExplodingRingProductionOwner newer = ring;
  // The changed task id tells the two rings apart: 1 must be handed back and 2 must stand in the
  // list.
  newer.task_id = 2;
  const Type60ExplodingRingRegistration replaced = restore_type60_exploding_ring_after_main_base_abort_noop(s, newer);
  ASSERT_TRUE(replaced.has_value() && replaced->has_value());
  EXPECT_EQ((*replaced)->task_id, 1u);
  EXPECT_EQ(s.owners.back().get_if<Type60ExplodingRing>()->task_id, 2u);

  // Another family's owner refuses it and hands it back.
  Type60ExplodingRingProductionOwner stray = ring;
  // Entity 1 is already driven by an `Intro2Type16` owner, so this ring meets an owner of another
  // family.
  stray.entity_id = 1;
  const Type60ExplodingRingRegistration refused = restore_type60_exploding_ring_after_main_base_abort_noop(s, stray);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rejected, stray);
  EXPECT_EQ(refused.error().conflict.existing, Intro2Type16);
}

// Compares text dumps taken before and after heavy changes to the fork. State shared between the
// two schedulers would carry a change back into `live`.
TEST(MainBaseAbortFork, WorkOnTheForkLeavesTheSourceAsItWas) {
  testkit::StubFamilies families;
  families.add(OrdinaryType9Wander);
  SpecializedActorTaskScheduler live = abort_world();
  // Added last so that the fork has a contact prefix at each end of the reach of the changes:
  // index 1 and the back of the list.
  live.owners.push_back(
      SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, 10, token(10)), token(10), 10));
  live.reported_hive_diagnostics = {"hive 1 diagnostic"};
  live.possession = possession::live::Possession{.possessed_entity_id = 5, .walk_stopped = true};
  const std::string before = debug_dump(live);

  SpecializedActorTaskScheduler fork = live.fork_for_main_base_abort_transaction(families.table);
  EXPECT_EQ(debug_dump(fork), before);
  // The abort's own work, and more besides.
  (void)take_ordinary_type9_selected_for_main_base_abort(fork, token(5), 5, families.table);
  (void)take_type60_exploding_ring_for_main_base_abort(fork, token(8), 8);
  *fork.owners[1].contact_prefix()->held = stub_owner(OrdinaryType9Wander, 2, 99);
  // Writes through the prefix pointer, so a prefix shared by the two schedulers would be changed
  // in both. The takes above removed owners 5 and 8, which leaves owner 10 at the back.
  fork.owners.back().contact_prefix()->frame_token = 99;
  fork.reported_hive_diagnostics.push_back("hive 2 diagnostic");
  fork.possession.reset();
  fork.weapon_pass_stop = 1;
  // Guards the next check: if the dump missed all these changes, finding `live` unchanged would
  // prove nothing.
  ASSERT_NE(debug_dump(fork), before);

  EXPECT_EQ(debug_dump(live), before);
  // A changed fork can be forked again, and that copy must agree with it too.
  EXPECT_EQ(debug_dump(fork.fork_for_main_base_abort_transaction(families.table)), debug_dump(fork));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::main_base_abort_test
