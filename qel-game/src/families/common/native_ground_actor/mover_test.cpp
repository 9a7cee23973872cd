/*
 * Drives the ground creature step `run<P>` on walkers built fresh for a case and checks its result
 * together with what it wrote to the actor, the wander target and the random state. The usual
 * pattern is to build a GroundWalker, change one condition, copy the target, call the step, then
 * compare. A refusal by one of the opening checks must leave all three untouched, while a stop
 * further into the frame keeps what was already written. The switch `Type107::metadata_refused` is
 * static and outlives a walker, so a test that sets it must clear it again. The closing tests
 * check the heading conversion and the mover rows without running a step.
 */
#include "qel_game/families/common/native_ground_actor/mover.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::mover::mover_test {

using testkit::GroundWalker;
using Type107 = testkit::WalkerProfile<107>;
using Kind = NativeGroundFamilyRecord::Kind;

TEST(GroundMoverStep, WalksTheCreatureTowardItsTargetAndKeepsItsComponents) {
  GroundWalker g;
  // The step writes through its target argument, so it gets a copy and `g.w.target` keeps the
  // starting value.
  WanderNearPrivateState target = g.w.target;
  const GroundMoverResult moved = run<Type107>(g.actor(), g.fx, g.input(), target);
  // The assertion has to come before `*moved`, because dereferencing a result that holds an error
  // is undefined.
  ASSERT_TRUE(moved.has_value()) << debug_text(moved.error());
  EXPECT_TRUE(*moved);
  // Heading 0 faces +x, where the target lies.
  EXPECT_GT(g.actor().velocity[0], 0.0f);
  // The Sub-L target the prelude wrote is in the components the record keeps.
  EXPECT_EQ(g.actor().kl_mover->sub_l_target_raw, target.target_position_raw);

  // A second walker given the same start must end with an equal actor, target and random state.
  // This catches a result that depends on anything carried over from the first run.
  GroundWalker again;
  WanderNearPrivateState again_target = again.w.target;
  (void)run<Type107>(again.actor(), again.fx, again.input(), again_target);
  EXPECT_EQ(again.actor(), g.actor());
  EXPECT_EQ(again_target, target);
  EXPECT_EQ(again.fx.random.state, g.fx.random.state);
}

TEST(GroundMoverStep, RefusedChecksChangeNothing) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so a case can change just the
    // walker it is handed or static state such as `metadata_refused`.
    void (*change)(GroundWalker&);
    NativeGroundActorBlock expected;
  };
  // The record's kind and the actor's `creation_kind` have to agree. A Dynamic record on a spawned
  // actor and an authored record on an actor with `creation_kind` 0 are both refused as an
  // allocation, so both directions of the mismatch have a case.
  const Case cases[] = {
      {"metadata refused", [](GroundWalker&) { Type107::metadata_refused = true; }, NativeGroundActorBlock::metadata()},
      {"allocation refused", [](GroundWalker& g) { g.kit.state().refused_ids.insert(GroundWalker::ID); },
       NativeGroundActorBlock::allocation()},
      {"no family record", [](GroundWalker& g) { g.kit.state().records.clear(); },
       NativeGroundActorBlock::allocation()},
      {"authored record of another spawn", [](GroundWalker& g) { g.kit.state().records[GroundWalker::ID].spawn_index = 8; },
       NativeGroundActorBlock::allocation()},
      {"run-time record of a spawned actor",
       [](GroundWalker& g) { g.kit.state().records[GroundWalker::ID].kind = Kind::Dynamic; },
       NativeGroundActorBlock::allocation()},
      {"authored record of an actor built at run time", [](GroundWalker& g) { g.actor().creation_kind = 0; },
       NativeGroundActorBlock::allocation()},
      {"no runtime record", [](GroundWalker& g) { g.actor().type30_runtime.reset(); },
       NativeGroundActorBlock::allocation()},
      {"topology of another profile", [](GroundWalker& g) { g.w.metadata.topology.known_value()->sub_h = true; },
       NativeGroundActorBlock::metadata()},
      {"K/L components missing", [](GroundWalker& g) { g.actor().kl_mover.reset(); },
       NativeGroundActorBlock::runtime("Sub-K/L allocation or variable bindings")},
      {"physical basis", [](GroundWalker& g) { g.actor().physical_body_matrix = 1; },
       NativeGroundActorBlock::runtime("physical basis")},
  };
  for (const Case& c : cases) {
    GroundWalker g;
    Type107::metadata_refused = false;
    c.change(g);
    // The snapshot is taken after the case's own change, so a difference found later can only come
    // from the step. Taken earlier, it would fail for cases that edit the actor themselves, such
    // as the one that resets `kl_mover`.
    const entity::Entity before = g.actor();
    WanderNearPrivateState target = g.w.target;
    const GroundMoverResult moved = run<Type107>(g.actor(), g.fx, g.input(), target);
    // The switch is cleared before the assertions, since a failing ASSERT returns from the test at
    // once and would leave metadata refused for the tests that run after it.
    Type107::metadata_refused = false;
    ASSERT_FALSE(moved.has_value()) << c.what;
    EXPECT_EQ(moved.error(), c.expected) << c.what << ": " << debug_text(moved.error());
    EXPECT_EQ(g.actor(), before) << c.what;
    EXPECT_EQ(target, g.w.target) << c.what;
    // A refusal has to come before any random draw. A consumed number would shift later results
    // even though the actor itself looks unchanged.
    EXPECT_EQ(g.fx.random.state, 9u) << c.what;
  }
}

// A frame that has checked its type's metadata hands the step its check; the
// step skips only a check that is its own profile's, and runs any other.
bool another_profiles_check(const EntityTypeRuntimeMetadata&) { return true; }

TEST(GroundMoverStep, OnlyItsOwnProfilesAcceptanceSparesTheMetadataCheck) {
  struct Case {
    const char* what;
    bool (*accepted_by)(const EntityTypeRuntimeMetadata&);
    bool runs;
  };
  // The second check would return true if it were called, yet its case must still be refused. What
  // counts is therefore which function is named, not what that function answers.
  const Case cases[] = {
      {"nothing accepted it", nullptr, false},
      {"another check accepted it", &another_profiles_check, false},
      {"its own profile's check accepted it", ground_mover_profile<Type107>().metadata_authenticates, true},
  };
  for (const Case& c : cases) {
    GroundWalker g;
    // With the profile's own check set to refuse, a step that succeeds proves that the check was
    // not consulted.
    Type107::metadata_refused = true;  // what the step's own check would now say
    NativeGroundMoverInput input = g.input();
    input.metadata_accepted_by = c.accepted_by;
    WanderNearPrivateState target = g.w.target;
    const GroundMoverResult moved = run<Type107>(g.actor(), g.fx, input, target);
    Type107::metadata_refused = false;
    EXPECT_EQ(moved.has_value(), c.runs) << c.what;
    // EXPECT_EQ does not stop the test, so `!moved` is tested again here: reading `error()` from a
    // successful result is undefined.
    if (!c.runs && !moved) {
      EXPECT_EQ(moved.error(), NativeGroundActorBlock::metadata()) << c.what;
    }
  }
}

// A tick that has checked the actor's allocation hands the step its check in
// the same way; checked builds make the check all the same and stop the
// program when the acceptance no longer holds.
bool another_profiles_allocation_check(const entity::Entity&) { return true; }

TEST(GroundMoverStep, OnlyItsOwnProfilesAcceptanceSparesTheAllocationCheck) {
  struct Case {
    const char* what;
    bool (*accepted_by)(const entity::Entity&);
    bool spared;
  };
  const Case cases[] = {
      {"nothing accepted it", nullptr, false},
      {"another check accepted it", &another_profiles_allocation_check, false},
      {"its own profile's check accepted it", ground_mover_profile<Type107>().allocation_authenticates, true},
  };
  for (const Case& c : cases) {
    GroundWalker g;
    // The refusal is set up for all three cases, so the outcome depends only on
    // `allocation_accepted_by`.
    g.kit.state().refused_ids.insert(GroundWalker::ID);  // what the step's own check would now say
    NativeGroundMoverInput input = g.input();
    input.allocation_accepted_by = c.accepted_by;
    WanderNearPrivateState target = g.w.target;
    // The call is wrapped in a lambda because the throwing case needs something the matcher can
    // invoke itself. The captures are references, so the step works on this iteration's walker and
    // target.
    const auto step = [&] { return run<Type107>(g.actor(), g.fx, input, target); };
    if (!c.spared) {
      const GroundMoverResult moved = step();
      ASSERT_FALSE(moved.has_value()) << c.what;
      EXPECT_EQ(moved.error(), NativeGroundActorBlock::allocation()) << c.what;
      continue;
    }
#ifdef NDEBUG
    // With NDEBUG defined the acceptance is taken at its word, and the step completes although the
    // kit refuses the id.
    EXPECT_TRUE(step().has_value()) << c.what;
#else
    // Without NDEBUG the same acceptance ends in a FatalStop. StrEq compares the whole message, so
    // rewording it in the mover means changing it here too.
    EXPECT_THAT(step, testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(
                          "an allocation the frame's tick accepted holds until the walking step's mover")))
        << c.what;
#endif
  }
}

// A first Sub-D query names the origin the family record gives: the profiles
// that admit one kind of record always name that kind.
template <class P>
NativeGroundActorBlock first_query_block(Kind kind) {
  // Builds a walker of type P whose first Sub-D query cannot be answered yet, and returns the
  // block the step stops with. P must have a mover row, because the lookup below is dereferenced
  // without a null test.
  GroundWalker g(P::ENTITY_TYPE);
  // The topology is taken from P's own row, since a topology that belongs to another profile is
  // refused as metadata before Sub-D is reached.
  g.set_topology(find_ground_mover_row(P::ENTITY_TYPE)->topology);
  auto& record = g.kit.state().records[GroundWalker::ID];
  record.kind = kind;
  // A Dynamic record needs an actor with `creation_kind` 0 and a lease naming that actor.
  // Otherwise the allocation check would answer first and hide the Sub-D block.
  if (kind == Kind::Dynamic) {
    g.actor().creation_kind = 0;
    record.lease = {.frame_token = 0x1234'0000'001Eull, .entity_id = GroundWalker::ID};
  }
  auto& owner = g.actor().type30_runtime->sub_d_owner;
  // An unresolved origin makes this the first query. The counter value 5 is arbitrary but must
  // reappear in the returned block, which shows that it is passed through.
  owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Unresolved;
  owner.cache.stagger_counter = 5;
  WanderNearPrivateState target = g.w.target;
  const GroundMoverResult moved = run<P>(g.actor(), g.fx, g.input(), target);
  EXPECT_FALSE(moved.has_value());
  // If the step wrongly succeeds there is no error to read, so a graph block is returned, which
  // cannot equal the expected first-query block.
  return moved ? NativeGroundActorBlock::graph() : moved.error();
}

TEST(GroundMoverStep, FirstSubDQueryNamesTheRecordsOrigin) {
  const NativeGroundAllocationOrigin authored = NativeGroundAllocationOrigin::authored(GroundWalker::SPAWN);
  // The token and id repeat the lease written in `first_query_block`; the comparison fails if only
  // one of them is edited.
  const NativeGroundAllocationOrigin dynamic =
      NativeGroundAllocationOrigin::dynamic({.frame_token = 0x1234'0000'001Eull, .entity_id = GroundWalker::ID});
  EXPECT_EQ(first_query_block<testkit::WalkerProfile<40>>(Kind::Authored),
            (NativeGroundActorBlock{ground_block::SubDFirstQuery{authored, 5}}));
  EXPECT_EQ(first_query_block<testkit::WalkerProfile<28>>(Kind::Authored),
            (NativeGroundActorBlock{ground_block::SubDFirstQuery{authored, 5}}));
  EXPECT_EQ(first_query_block<testkit::WalkerProfile<56>>(Kind::Dynamic),
            (NativeGroundActorBlock{ground_block::SubDFirstQuery{dynamic, 5}}));
  // In the profile table type 105 takes its origin from the record's kind, while type 56 is fixed
  // to Dynamic. Together the two cover both ways of reaching a dynamic origin.
  EXPECT_EQ(first_query_block<testkit::WalkerProfile<105>>(Kind::Dynamic),
            (NativeGroundActorBlock{ground_block::SubDFirstQuery{dynamic, 5}}));
}

TEST(GroundMoverStep, WaveSurfaceNeedsTheWaveClockAndKeepsWhatWasCommitted) {
  GroundWalker g;
  // Surface mode 1 makes the lift part sample a wave, which is what brings the clock into play.
  // Without this line the missing clock would go unnoticed.
  g.w.metadata.lift.known_value()->value().surface_mode_raw = 1;
  const entity::Entity before = g.actor();
  WanderNearPrivateState target = g.w.target;
  NativeGroundMoverInput input = g.input();
  input.wave_clock.reset();
  const GroundMoverResult moved = run<Type107>(g.actor(), g.fx, input, target);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), NativeGroundActorBlock::runtime("Sub-C wave clock"));
  // Sub-D had turned the creature before the sample was asked for.
  EXPECT_NE(g.actor(), before);

  // The control run uses the same surface but leaves the clock in place, so the failure above is
  // down to the clock and not to the surface mode.
  GroundWalker clocked;
  clocked.w.metadata.lift.known_value()->value().surface_mode_raw = 1;
  WanderNearPrivateState clocked_target = clocked.w.target;
  EXPECT_EQ(run<Type107>(clocked.actor(), clocked.fx, clocked.input(), clocked_target), GroundMoverResult(true));
}

// A frame that ran leaves the velocity the creature holds at its end where
// the input says, also when it stopped part way; refused checks leave none.
TEST(GroundMoverStep, LeavesTheVelocityTheCreatureHoldsOnceItsFrameRan) {
  struct Case {
    const char* what;
    void (*change)(GroundWalker&, NativeGroundMoverInput&);
    bool ran;
  };
  const Case cases[] = {
      {"completed", [](GroundWalker&, NativeGroundMoverInput&) {}, true},
      {"stopped at the surface sample",
       [](GroundWalker& g, NativeGroundMoverInput& input) {
         g.w.metadata.lift.known_value()->value().surface_mode_raw = 1;
         input.wave_clock.reset();
       },
       true},
      {"metadata refused", [](GroundWalker&, NativeGroundMoverInput&) { Type107::metadata_refused = true; }, false},
  };
  for (const Case& c : cases) {
    GroundWalker g;
    const std::array<float, 3> before = g.actor().velocity;
    WanderNearPrivateState target = g.w.target;
    NativeGroundMoverInput input = g.input();
    // Starts empty, so `has_value()` afterwards tells whether the step wrote through the pointer.
    // It must outlive the call, because the input holds only its address.
    std::optional<WrittenVelocity> left;
    input.mover_velocity = &left;
    c.change(g, input);
    (void)run<Type107>(g.actor(), g.fx, input, target);
    Type107::metadata_refused = false;
    ASSERT_EQ(left.has_value(), c.ran) << c.what;
    if (!c.ran) continue;
    // The completed frame drove the creature: the velocity it leaves is one it wrote.
    if (c.what == std::string_view("completed")) {
      EXPECT_NE(g.actor().velocity, before);
    }
    // Checked for the stopped frame as well: the value left behind must match what the actor holds
    // at that moment, not what a finished frame would have given it.
    EXPECT_EQ(left->read(g.actor()), entity::raw_velocity(g.actor())) << c.what;
  }
}

// The heading enters the frame as a 16-bit word: a NaN heading and a full
// turn both start the frame facing as heading 0 does, and a heading below 0
// as the same direction one turn up.
TEST(GroundMoverStep, HeadingsOutsideTheTurnStartAsWordZero) {
  // Returns a copy of the whole actor, so the comparisons below cover everything the frame wrote
  // and not just the heading.
  const auto walked_from = [](float heading) {
    GroundWalker g;
    g.actor().heading = heading;
    WanderNearPrivateState target = g.w.target;
    EXPECT_TRUE(run<Type107>(g.actor(), g.fx, g.input(), target).has_value()) << heading;
    return g.actor();
  };
  const entity::Entity from_zero = walked_from(0.0f);
  EXPECT_EQ(walked_from(std::numeric_limits<float>::quiet_NaN()), from_zero);
  EXPECT_EQ(walked_from(6.2831855f), from_zero);
  EXPECT_NE(walked_from(3.14159274f), from_zero);
  entity::Entity from_below = walked_from(-1.0f);
  entity::Entity from_above = walked_from(-1.0f + 6.2831855f);
  // Only the headings are compared for this pair, whereas the NaN and full-turn cases above demand
  // an equal actor.
  EXPECT_EQ(from_below.heading, from_above.heading);
  EXPECT_NE(from_below.heading, from_zero.heading);
}

TEST(GroundMoverStep, HeadingWordTable) {
  struct Case {
    float heading;
    std::uint16_t word;
  };
  // A full turn is 65536 steps. For -0.1 that gives 0.1 × 65536 / 6.2831855 ≈ 1043 steps below
  // zero, which wraps to 65536 - 1043 = 64493. Both signs of a half turn meet at 0x8000, and a
  // full turn wraps to 0, but the huge 1e30 ends at the top word instead of wrapping.
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                        {6.2831855f, 0},
                        {3.14159274f, 0x8000},
                        {-3.14159274f, 0x8000},
                        {-0.1f, static_cast<std::uint16_t>(65536 - 1043)},
                        {1e30f, 0xFFFF}};
  for (const Case& c : cases) EXPECT_EQ(intro2_common_mover::wrapping_heading_word(c.heading), c.word) << c.heading;
}

TEST(GroundMoverStep, EveryProfileHasAComponentShapeWhoseKLKindMatchesIt) {
  for (const GroundProfileRow& profile : ground_profile_rows()) {
    const GroundMoverRow* row = find_ground_mover_row(profile.entity_type);
    // A profile added to the table without a mover row stops the test here, before the null row is
    // dereferenced below.
    ASSERT_NE(row, nullptr) << profile.entity_type;
    // `Both` counts for K as well as L, so the two flags are derived separately. A row marked
    // `SubKOnly` must have `sub_k` set and `sub_l` clear.
    const bool k = row->kl == KlKind::Both || row->kl == KlKind::SubKOnly;
    const bool l = row->kl == KlKind::Both || row->kl == KlKind::SubLOnly;
    EXPECT_EQ(row->topology.sub_k, k) << profile.entity_type;
    EXPECT_EQ(row->topology.sub_l, l) << profile.entity_type;
    EXPECT_TRUE(row->topology.sub_a && row->topology.sub_b && row->topology.sub_c && row->topology.sub_d);
  }
}

}  // namespace qel_game::native_ground_actor::mover::mover_test
