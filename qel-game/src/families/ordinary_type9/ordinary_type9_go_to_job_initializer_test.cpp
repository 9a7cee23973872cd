/*
 * Exercises the Go To Job transaction from candidate list to installed walk. The Near fixture
 * supplies a person, two guard candidates and evidence derived from them; a test changes one part,
 * plans again and looks at the transaction or the error kind. Planning takes request words,
 * candidates and evidence, while applying takes the person, a finished plan and the random
 * generator. The screening test compares two plans with each other instead of with fixed answers.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_initializer.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_go_to_job_initializer::ordinary_type9_go_to_job_initializer_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = OrdinaryType9GoToJobTaskPlanErrorKind;
constexpr std::uint32_t PERSON = 40;

// A person at 0x4E80/0x3E40 and two entities that offer work, the nearer
// one numbered 5.
struct Near {
  testkit::PersonWorld w;
  // Must stay below `w`: members are initialized in declaration order, and this initializer calls
  // into the world.
  entity::Entity person = w.blank(PERSON, 9);
  std::vector<Candidate> guard;
  std::vector<GoToJobCandidateEvidence> evidence;
  Near() {
    // Raw coordinates are the floats times 256, so 0x4E80 is 78.5, 0x3E40 is 62.25 and the height
    // 1.0 is 0x0100. These quotients are exact in a float, so no rounding shifts the raw words.
    person.position = {static_cast<float>(0x4E80) / 256.0f, 1.0f, static_cast<float>(0x3E40) / 256.0f};
    // Applying needs a known, present propulsion record to write the speed to. It starts at 250,
    // so the 333 expected later can't be a value left over from here.
    person.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
        entity::SubAPropulsionRuntime{entity_collision_state::RetailRuntimeValue<std::int32_t>::known(250), 1.0f, 100, 0});
    // The farther entity goes in first: 6 is 0x5400 - 0x4E80 = 0x580 away and 5 only 0x180. A plan
    // that took the first candidate would give 6. Index 0 is therefore entity 6 and index 1 entity
    // 5 in the cases below.
    guard.push_back(intro2_type9::candidate(w.add_other(6, 32, 0x5400, 0x3E40)));
    guard.push_back(intro2_type9::candidate(w.add_other(5, 32, 0x5000, 0x3E40)));
    // Taken once, here. A later change to `guard` doesn't reach the evidence, so a test must
    // change both lists to keep them in agreement.
    evidence = evidence_of_candidates(guard);
  }
  OrdinaryType9GoToJobRequestWords words() const { return OrdinaryType9GoToJobRequestWords::of(person, w.metadata); }
  // The radius 3840 is 0xF00, wide enough for both entities.
  auto plan() const { return plan_ordinary_type9_go_to_job_task_transaction(words(), guard, evidence, 3840); }
};

}  // namespace

TEST(OrdinaryType9GoToJobTransaction, ThePersonWalksToTheNearestOfferedJob) {
  Near n;
  const auto planned = n.plan();
  ASSERT_TRUE(planned) << static_cast<int>(planned.error().kind);
  EXPECT_EQ(planned->target_id, 5u);
  EXPECT_EQ(planned->plan.sub_a_target_speed_raw, 333);
  EXPECT_EQ(planned->plan.owner_id, PERSON);

  qel_formats::world_random::WorldRandom random{99};
  qel_formats::world_random::WorldRandom expected = random;
  // One step on a copy of the generator; equality of the two afterwards shows that the install
  // draws exactly once. The recorded sample is the upper half of that draw.
  const std::uint32_t drawn = expected.next();
  const auto constructor = apply_ordinary_type9_go_to_job_task_transaction(n.person, *planned, random);
  EXPECT_EQ(random, expected);
  EXPECT_EQ(constructor, (OrdinaryType9GoToJobConstructorEvidence{static_cast<std::uint16_t>(drawn >> 16), 333}));
  const auto* walk = n.person.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::GoToJob>();
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, 5u);
  // The new walk's target position starts at the person's own X, not at the job's 0x5000; the job
  // is tied in through its handle.
  EXPECT_EQ(walk->shared_target_route.private_state.target_position_raw[0], 0x4E80);
}

// The plan over the screened candidates is the plan over every candidate:
// the box's border on each axis, across the wrap, equal distances (the first
// in order), a state not wholly known or a capability marker set wherever it
// stands, no box and an empty one.
TEST(OrdinaryType9GoToJobTransaction, ThePlanOverTheScreenedCandidatesIsThePlanOverAll) {
  constexpr std::uint16_t X = 0x4E80, Y = 0x0100, Z = 0x3E40;
  struct Placed {
    // Offsets are relative to the person. The defaults describe a resolved candidate with a wholly
    // known state that offers work, so a case spells out only what departs from that.
    std::uint32_t id;
    std::int32_t dx, dy, dz;
    std::uint32_t flags = 32;
    std::uint32_t mask = 0xFFFF'FFFFu;
    std::uint32_t marker = 0;
  };
  struct Case {
    const char* what;
    std::int32_t radius;
    std::vector<Placed> placed;
  };
  // In the fourth case entity 3 offers work but lies outside the box, while 4 lies inside with
  // flags 0 and offers none. Among the equal distances, 4, 5 and 6 are all 0x100 away and 4 comes
  // first.
  const Case cases[] = {
      {"on and inside the border of each axis",
       0x200,
       {{3, 0x200, 0, 0}, {4, 0, 0x200, 0}, {5, 0, 0, -0x200}, {6, 0x1FF, 0, 0}, {7, 0, -0x1FF, 0x1FF}}},
      {"across the wrap", 0x6000, {{3, 0x6000, 0, 0}, {4, -0x5FFF, 0, 0x10}, {5, 0x5FF0, 0, 0}}},
      {"equal distances", 0x400, {{3, 0x300, 0, 0}, {4, -0x100, 0, 0}, {5, 0x100, 0, 0}, {6, 0, 0, -0x100}}},
      {"no job in the box", 0x100, {{3, 0x300, 0, 0}, {4, 0x40, 0, 0, 0}}},
      {"a state not wholly known far away", 0x200, {{3, 0x40, 0, 0}, {4, 0x3000, 0, 0, 32, 0x0000'00FF}}},
      {"a capability marker far away", 0x200, {{3, 0x40, 0, 0}, {4, 0x3000, 0, 0, 32, 0xFFFF'FFFFu, 2}}},
      {"no box", 0, {{3, 0x3000, 0, 0}, {4, 0x2000, 0, 0x2000}}},
      {"a negative radius", -1, {{3, 0x40, 0, 0}}},
  };
  Near n;
  const OrdinaryType9GoToJobRequestWords words = n.words();
  // The offsets are centred on these constants, so the border cases mean nothing if the fixture's
  // person moves.
  ASSERT_EQ(words.position_raw, (go_to_job::RawJobPosition{X, Y, Z}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Candidate> every;
    for (const Placed& p : c.placed) {
      Candidate k;
      k.marker = p.marker;
      k.type_flag_word = p.flags;
      k.id = p.id;
      k.state_word = 0x800;
      k.state_mask = p.mask;
      // X fills the low half and Y the high half. The 16-bit casts make the sums wrap: Y 0x0100 -
      // 0x1FF becomes 0xFF01, and X 0x4E80 - 0x5FFF becomes 0xEE81.
      k.position_xy = std::uint32_t{static_cast<std::uint16_t>(X + p.dx)} |
                      std::uint32_t{static_cast<std::uint16_t>(Y + p.dy)} << 16;
      k.position_z = static_cast<std::uint16_t>(Z + p.dz);
      every.push_back(k);
    }
    // Backs the screened span, so it has to outlive both plans.
    std::vector<Candidate> storage;
    const auto screened = go_to_job_screened_candidates(every, words.position_raw, c.radius, storage);
    // Each list gets its own evidence, since counts and order must match. The comparison covers
    // failures too: both plans must then give an equal error, not merely fail.
    EXPECT_EQ(plan_ordinary_type9_go_to_job_task_transaction(words, screened, evidence_of_candidates(screened), c.radius),
              plan_ordinary_type9_go_to_job_task_transaction(words, every, evidence_of_candidates(every), c.radius));
  }
}

// The evidence must describe the same entities, in the same order, and
// refine what the choice saw of them.
TEST(OrdinaryType9GoToJobTransaction, EvidenceThatDoesNotMatchTheChoiceIsRefused) {
  struct Case {
    const char* what;
    void (*change)(Near&);
    Kind kind;
  };
  // Each change has to get past the earlier checks to reach the kind it names. The job numbered 0
  // is index 1, the nearer one, because only the chosen target's number matters there.
  const Case cases[] = {
      {"one record short", [](Near& n) { n.evidence.pop_back(); }, Kind::CandidateEvidenceCountMismatch},
      {"no evidence at all", [](Near& n) { n.evidence.clear(); }, Kind::CandidateEvidenceCountMismatch},
      {"swapped", [](Near& n) { std::swap(n.evidence[0], n.evidence[1]); }, Kind::CandidateEvidenceOrderMismatch},
      {"a known bit no longer known", [](Near& n) { n.evidence[1].state.known_mask &= ~1u; },
       Kind::CandidateStateEvidenceDoesNotRefineSelection},
      {"a known bit changed", [](Near& n) { n.evidence[1].state.value ^= 1u; },
       Kind::CandidateStateEvidenceDoesNotRefineSelection},
      {"other capability bits", [](Near& n) { n.evidence[0].capability_bits = 0x8; },
       Kind::CandidateCapabilityEvidenceDoesNotRefineSelection},
      {"an unresolved capability", [](Near& n) { n.evidence[0].capability_tag = 1; },
       Kind::CandidateCapabilityEvidenceDoesNotRefineSelection},
      {"the set-up's own refusal", [](Near& n) {
         // The candidate's known state is emptied as well, so that partly known evidence still
         // refines it and the refusal comes from the set-up.
         n.evidence[0].state = {0, 0xFFFFu};
         n.guard[0].state_mask = n.guard[0].state_word = 0;
       },
       Kind::Setup},
      {"no job", [](Near& n) {
         // Candidate and evidence change together; changing one alone would end in a capability
         // mismatch before any job is sought.
         for (std::size_t i = 0; i < n.guard.size(); ++i) n.guard[i].type_flag_word = n.evidence[i].capability_bits = 8;
       },
       Kind::SelectedTargetUnavailable},
      {"a job numbered 0", [](Near& n) { n.guard[1].id = n.evidence[1].id = 0; }, Kind::SelectedTargetIsZero},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case, because each change edits it in place.
    Near n;
    c.change(n);
    const auto planned = n.plan();
    ASSERT_FALSE(planned) << c.what;
    EXPECT_EQ(planned.error().kind, c.kind) << c.what;
  }
  Near n;
  std::swap(n.evidence[0], n.evidence[1]);
  const auto order = n.plan().error();
  // The mismatch is reported at its index, with the candidate's id as expected and the evidence's
  // id as actual.
  EXPECT_EQ(order.expected, 0u);
  EXPECT_EQ(order.expected_id, 6u);
  EXPECT_EQ(order.actual_id, 5u);
  // A choice that did not resolve a candidate's capability takes the evidence's.
  Near unresolved;
  // The evidence was built before this edit and still holds the resolved word 32, which is what
  // lets entity 5 be chosen.
  unresolved.guard[1].marker = 1;
  unresolved.guard[1].type_flag_word = 0;
  const auto planned = unresolved.plan();
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->target_id, 5u);
}

TEST(OrdinaryType9GoToJobTransaction, ATransactionForAnotherPersonIsAFatalStop) {
  Near n;
  auto planned = n.plan();
  ASSERT_TRUE(planned);
  qel_formats::world_random::WorldRandom random{1};
  auto other = *planned;
  other.request.owner_id = PERSON + 1;
  EXPECT_THROW((void)apply_ordinary_type9_go_to_job_task_transaction(n.person, other, random), qel_core::FatalStop);
  // Starts again from the good plan so that one owner id is wrong at a time; the request and the
  // plan each carry their own copy.
  other = *planned;
  other.plan.owner_id = PERSON + 1;
  EXPECT_THROW((void)apply_ordinary_type9_go_to_job_task_transaction(n.person, other, random), qel_core::FatalStop);
  // Known to be absent, which differs from unknown; the transaction itself is valid here.
  n.person.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  EXPECT_THROW((void)apply_ordinary_type9_go_to_job_task_transaction(n.person, *planned, random), qel_core::FatalStop);
  // The generator still holds its seed after three stops, so the checks come before the draw.
  EXPECT_EQ(random.state, 1u);
}

}  // namespace qel_game::ordinary_type9_go_to_job_initializer::ordinary_type9_go_to_job_initializer_test
