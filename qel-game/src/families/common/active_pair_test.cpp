/*
 * Checks how two bodies in contact are tested for reach, pushed apart and damaged, and how a whole
 * pass of one subject over a list of candidates ends. The tests climb in layers: the wrapped broad
 * phase, damage to a single body, the planned response of a pair, then the pass that joins them.
 * Bodies come from one builder that makes a valid, undamaged body, and a test spoils just the
 * parts it is about. A scripted oracle answers the callbacks and records the calls, cues and hits,
 * so the expected order of steps can be compared as a list. Set the oracle's facts, contacts and
 * behaviours before the call under test, because the code reads them while it runs.
 */
#include "qel_game/families/common/active_pair.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/doubles/active_pair_oracle.hpp"

namespace qel_game::active_pair::active_pair_test {

using End = ActivePairPassEnd::Kind;
using DamageKind = LocalPairDamageOutcome::Kind;
using ErrorKind = ActivePairError::Kind;

// An eligible, local, living body of full-passing profile at a raw position.
ActivePairBody body(std::uint32_t id, std::array<std::int16_t, 3> position = {}, std::uint16_t radius = 256) {
  ActivePairBody b;
  b.id = id;
  // The slot has to agree with the state bits: a pass refuses this slot 0 once the dying bit is
  // set, because it then expects slot 1.
  b.model = {.resolved = true, .active_slot = 0, .global_id = 41, .radius_raw = radius};
  // The first word holds the bits, the second says which of them are known. Clearing a bit in the
  // first makes it a definite no, while clearing it in the second makes it unknown, which the code
  // refuses instead of guessing.
  b.state = {pair_bit::CHECKED_DAMAGE, 0xFFFFFFFFu};
  b.runtime.health = RetailRuntimeValue<std::int32_t>::known(10000);
  b.runtime.pre_health_buffer = RetailRuntimeValue<std::int32_t>::known(0);
  damage::DamageProfile profile;
  // In Q8, 256 is a factor of one, so damage reaches the body unscaled and the tests can subtract
  // the raw figure from 10000.
  profile.multipliers_q8.fill(256);
  b.runtime.damage_profile = RetailRuntimeValue<damage::DamageProfile>::known(profile);
  b.runtime.subject_scan_gate = RetailRuntimeValue<std::uint32_t>::known(0);
  b.runtime.recent_relation = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  b.runtime.relation_age_micros = RetailRuntimeValue<std::uint32_t>::known(0);
  b.position_raw = position;
  b.mass_raw = 100;
  return b;
}

// Puts x in bits 0 to 15, y in 16 to 31 and z in 32 to 47, so packed(0, 10) is 10 × 65536 =
// 655360. Each part is widened first because a shift by 32 is undefined on a 32-bit int.
std::uint64_t packed(std::uint16_t x, std::uint16_t y = 0, std::uint16_t z = 0) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

// Positions are unsigned words that wrap at 65536, and touching counts as overlap. With radii 256
// and 256 the reach is 512, so 1000 and 1512 overlap while 1000 and 1513 do not. The distance is
// taken over the three axes together: 400 on both x and y gives 320000 squared, above 512 squared,
// which is 262144.
struct BroadCase {
  const char* what;
  std::uint64_t a;
  std::uint16_t ra;
  std::uint64_t b;
  std::uint16_t rb;
  bool overlaps;
};
// 255.9 units is raw 65510, 0.1 is 26: 52 raw units apart across the wrap.
const BroadCase kBroadCases[] = {
    {"across the wrap, radii 0.3 units", packed(26), 38, packed(65510), 39, true},
    {"across the wrap, radii 0.1 units", packed(26), 13, packed(65510), 13, false},
    {"2 units apart, radii 2 units", packed(1000), 256, packed(1512), 256, true},
    {"one raw unit more", packed(1000), 256, packed(1513), 256, false},
    {"apart on z only", packed(0, 0, 100), 256, packed(0, 0, 612), 256, true},
    {"each axis in reach, the diagonal not", packed(0, 0, 0), 256, packed(400, 400, 0), 256, false},
    {"negative y across the wrap", packed(0, 10), 10, packed(0, 65530), 6, true},
};

TEST(ActivePair, BroadPhaseWrapsAndCompares) {
  for (const auto& c : kBroadCases) {
    EXPECT_EQ(pair_broad_phase_overlaps_raw(c.a, c.ra, c.b, c.rb), c.overlaps) << c.what;
    // Swapping the bodies must not change the answer, which also tests the wrap with the
    // difference taken in the other direction.
    EXPECT_EQ(pair_broad_phase_overlaps_raw(c.b, c.rb, c.a, c.ra), c.overlaps) << c.what << " (reversed)";
  }
}

struct VibrationCase {
  std::uint32_t damage;
  std::optional<std::uint32_t> strength;
};
// The strength is the damage above 2000, capped at 255: 2001 gives 1, 2255 gives 255, and 3000
// would give 1000 but stays at 255. Exactly 2000 gives no vibration at all, not one of strength 0.
const VibrationCase kVibrationCases[] = {{2000, std::nullopt}, {2001, 1}, {2255, 255}, {3000, 255}};

TEST(ActivePair, LocalDamageVibratesAboveTwoThousand) {
  for (const auto& c : kVibrationCases) {
    testkit::ScriptedPairOracle oracle;
    ActivePairBody b = body(5);
    // A known empty modifier means that the body has none. That differs from an unresolved
    // modifier, which makes the damage call fail.
    oracle.context.entity_facts[5] = {9, PairDamageModifierState::known(std::nullopt)};
    // The second argument is the id of the other body and the fourth marks remote damage, which is
    // refused here.
    const auto out = apply_local_pair_damage(b, 6, c.damage, false, true, oracle);
    ASSERT_TRUE(out) << c.damage;
    EXPECT_EQ(out->kind, DamageKind::Applied);
    EXPECT_EQ(*b.runtime.health.known_value(), 10000 - static_cast<std::int32_t>(c.damage));
    if (c.strength) {
      EXPECT_EQ(oracle.context.vibrations, std::vector<std::uint32_t>{*c.strength}) << c.damage;
    } else {
      EXPECT_TRUE(oracle.context.vibrations.empty()) << c.damage;
    }
    // There is exactly one cue for the hit, and it carries the health from before the subtraction:
    // 10000 even when 3000 is taken. The figure must therefore be read before health is written.
    EXPECT_EQ(oracle.context.hull_cues, (std::vector<HullCue>{{10000, 0, static_cast<std::int32_t>(c.damage)}}));
  }
}

struct BufferCase {
  std::int32_t buffer;
  std::int32_t buffer_after;
  std::int32_t health_after;
};
// The damage is 80 in each row. A buffer of 50 is used up and passes 30 on to health, and one of
// 100 keeps 20 and spares health. A buffer of -5 absorbs nothing and stays as it is, so health
// loses 80 and not 85.
const BufferCase kBufferCases[] = {{50, 0, 10000 - 30}, {100, 20, 10000}, {0, 0, 10000 - 80}, {-5, -5, 10000 - 80}};

TEST(ActivePair, LocalDamageBufferAbsorbsFirst) {
  for (const auto& c : kBufferCases) {
    testkit::ScriptedPairOracle oracle;
    ActivePairBody b = body(5);
    b.runtime.pre_health_buffer = RetailRuntimeValue<std::int32_t>::known(c.buffer);
    oracle.context.entity_facts[5] = {9, PairDamageModifierState::known(std::nullopt)};
    const auto out = apply_local_pair_damage(b, 6, 80, false, false, oracle);
    ASSERT_TRUE(out) << c.buffer;
    EXPECT_EQ(*b.runtime.pre_health_buffer.known_value(), c.buffer_after) << c.buffer;
    EXPECT_EQ(*b.runtime.health.known_value(), c.health_after) << c.buffer;
    // The type hit runs even when the buffer took everything.
    EXPECT_EQ(oracle.calls, std::vector<std::string>{"type hit 5"}) << c.buffer;
  }
}

// The buffer takes 30 of the 90, and the remaining 60 equals the health, so reaching exactly zero
// already counts as death.
TEST(ActivePair, LocalDamageLethalLeavesHealthAndKeepsBuffer) {
  testkit::ScriptedPairOracle oracle;
  ActivePairBody b = body(5);
  b.runtime.health = RetailRuntimeValue<std::int32_t>::known(60);
  b.runtime.pre_health_buffer = RetailRuntimeValue<std::int32_t>::known(30);
  oracle.context.entity_facts[5] = {9, PairDamageModifierState::known(std::nullopt)};
  const auto out = apply_local_pair_damage(b, 6, 90, false, true, oracle);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, DamageKind::CandidateDeath);
  // The reported cap is the whole damage, not the 60 left after the buffer.
  EXPECT_EQ(out->damage_cap, 90u);
  EXPECT_EQ(out->transition.stage, 2);
  EXPECT_EQ(out->transition.health_after_subtraction_raw, 0);
  // Death is only reported here: health keeps its old value, while the emptied buffer is written
  // back. Code that handles the outcome cannot detect the death by reading health.
  EXPECT_EQ(*b.runtime.health.known_value(), 60);
  EXPECT_EQ(*b.runtime.pre_health_buffer.known_value(), 0);

  // A dying body takes the buffer's part only, and no type hit.
  testkit::ScriptedPairOracle dying_oracle;
  ActivePairBody d = body(5);
  // The model slot stays 0 although the body is dying. That works only because this direct call
  // does not make the slot check that a pass makes.
  d.state.value |= pair_bit::DYING;
  dying_oracle.context.entity_facts[5] = {9, PairDamageModifierState::known(std::nullopt)};
  const auto dying = apply_local_pair_damage(d, 6, 90, false, true, dying_oracle);
  ASSERT_TRUE(dying);
  // Applied does not imply that a type hit ran, as the empty call list below shows.
  EXPECT_EQ(dying->kind, DamageKind::Applied);
  EXPECT_EQ(dying->transition.stage, 0);
  EXPECT_TRUE(dying_oracle.calls.empty());
}

// Each case starts from a setup that would succeed and breaks one thing, so the error can come
// only from that change. The errors carry id 5, the damaged body, never id 6, the other one.
TEST(ActivePair, LocalDamageRefusalsNameTheBody) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*prepare)(ActivePairBody&, testkit::ScriptedPairOracle&);
    ActivePairError error;
  };
  const Case cases[] = {
      {"remote", [](ActivePairBody&, testkit::ScriptedPairOracle&) {},
       ActivePairError{.kind = ErrorKind::RemoteDamageDispatch, .entity_id = 5}},
      {"unresolved profile",
       [](ActivePairBody& b, testkit::ScriptedPairOracle&) { b.runtime.damage_profile = {}; },
       ActivePairError::missing(5, ActivePairRuntimeField::DamageProfile)},
      {"no facts", [](ActivePairBody&, testkit::ScriptedPairOracle& o) { o.context.entity_facts.clear(); },
       ActivePairError::callback(5, ActivePairCallbackPhase::DamageModifier)},
      {"unresolved modifier",
       [](ActivePairBody&, testkit::ScriptedPairOracle& o) { o.context.entity_facts[5].modifier = {}; },
       ActivePairError::callback(5, ActivePairCallbackPhase::DamageModifier)},
      {"other modifier",
       [](ActivePairBody&, testkit::ScriptedPairOracle& o) {
         // A modifier that is known but is not the hold modifier is refused, not ignored, so
         // unsupported behaviour cannot pass as ordinary damage.
         o.context.entity_facts[5].modifier = PairDamageModifierState::known(PairDamageModifier{0x421910, false});
       },
       ActivePairError::callback(5, ActivePairCallbackPhase::DamageModifier)},
      {"hold modifier without a walk",
       [](ActivePairBody&, testkit::ScriptedPairOracle& o) {
         // The oracle has no walk set, so the held bodies cannot be listed and the hit fails. With
         // the flag set to true the walk is not needed, as the disarmed part of the next test
         // shows.
         o.context.entity_facts[5].modifier = PairDamageModifierState::known(PairDamageModifier{HOLD_DAMAGE_MODIFIER, false});
       },
       ActivePairError::callback(5, ActivePairCallbackPhase::DamageModifier)},
      {"unresolved buffer",
       [](ActivePairBody& b, testkit::ScriptedPairOracle&) { b.runtime.pre_health_buffer = {}; },
       ActivePairError::missing(5, ActivePairRuntimeField::PreHealthDamageBuffer)},
      {"dying bit unknown",
       [](ActivePairBody& b, testkit::ScriptedPairOracle&) { b.state.known_mask &= ~pair_bit::DYING; },
       ActivePairError::missing(5, ActivePairRuntimeField::DyingState)},
      {"type hit fails", [](ActivePairBody&, testkit::ScriptedPairOracle& o) { o.type_hit_fails = true; },
       ActivePairError::callback(5, ActivePairCallbackPhase::TypeHit)},
  };
  for (const auto& c : cases) {
    testkit::ScriptedPairOracle oracle;
    ActivePairBody b = body(5);
    // The facts must be in place before prepare runs, because several cases clear or edit this
    // very entry.
    oracle.context.entity_facts[5] = {9, PairDamageModifierState::known(std::nullopt)};
    c.prepare(b, oracle);
    // Remoteness is an argument and not part of the body, so prepare cannot set it. The label
    // selects it, and renaming that label would turn the case into an ordinary hit.
    const bool remote = std::string_view(c.what) == "remote";
    const auto out = apply_local_pair_damage(b, 6, 80, remote, false, oracle);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what << ": " << out.error().debug();
  }
}

TEST(ActivePair, HoldModifierPassesTheHitToTheHeldBodies) {
  testkit::ScriptedPairOracle oracle;
  ActivePairBody b = body(1);
  oracle.context.entity_facts[1] = {46, PairDamageModifierState::known(PairDamageModifier{HOLD_DAMAGE_MODIFIER, false})};
  // The 17 given here for body 7 returns in the expected hits beside id 7, so the facts of the
  // other body are needed as well as those of the damaged one.
  oracle.context.entity_facts[7] = {17, PairDamageModifierState::known(std::nullopt)};
  oracle.context.walk = std::vector<std::uint32_t>{30, 31};
  const auto out = apply_local_pair_damage(b, 7, 500, false, false, oracle);
  ASSERT_TRUE(out);
  EXPECT_EQ(*b.runtime.health.known_value(), 9500);  // the craft's damage is not changed
  const damage::DamagePacket packet{{1, 0}, {500, 0}};
  // Each held body receives the full 500, not a share of it, in the order of the walk.
  EXPECT_EQ(oracle.context.hold_hits, (std::vector<HeldBodyHit>{{30, packet, 17, 7}, {31, packet, 17, 7}}));

  // Disarmed (nothing held alive): no hits.
  testkit::ScriptedPairOracle disarmed;
  ActivePairBody c = body(1);
  // With the flag set, the call succeeds although no walk was supplied.
  disarmed.context.entity_facts[1] = {46, PairDamageModifierState::known(PairDamageModifier{HOLD_DAMAGE_MODIFIER, true})};
  ASSERT_TRUE(apply_local_pair_damage(c, 7, 500, false, false, disarmed));
  EXPECT_TRUE(disarmed.context.hold_hits.empty());
}

TEST(ActivePair, ResponseSharesMotionByMass) {
  ActivePairBody s = body(1, {100, 0, 0});
  ActivePairBody c = body(2, {400, 0, 0});
  s.velocity_raw = {1000, 0, 0};
  c.mass_raw = 300;
  // In Q12, -4096 is minus one, so the normal points along negative x, from the candidate to the
  // subject. The subject is pushed to lower x and the candidate to higher x.
  const auto plan = plan_active_pair_response_and_damage_cap(s, c, {.penetration_raw = 80, .normal_q12 = {-4096, 0, 0}});
  ASSERT_TRUE(plan);
  // v̄ = 1000 × 100 / 400 = 250; each keeps v̄ less half its own speed.
  EXPECT_EQ(plan->subject.velocity_raw, (std::array<std::int16_t, 3>{-250, 0, 0}));
  EXPECT_EQ(plan->candidate.velocity_raw, (std::array<std::int16_t, 3>{250, 0, 0}));
  // The lighter subject takes three quarters of the penetration.
  EXPECT_EQ(plan->subject.position_raw[0], 100 - 60);
  EXPECT_EQ(plan->candidate.position_raw[0], 400 + 20);
  // Energy comes from the change in speed, here 1000 to -250, which is 1250. The two shifts must
  // stay apart because each drops a remainder. The candidate gives 62500 >> 7 = 488, then 488 ×
  // 300 >> 10 = 142, whereas one shift at the end would give 143. The total is 1192 + 142 = 1334.
  EXPECT_EQ(plan->subject_energy, (((1250 * 1250) >> 7) * 100) >> 10);
  EXPECT_EQ(plan->candidate_energy, (((250 * 250) >> 7) * 300) >> 10);
  EXPECT_EQ(plan->total_energy, plan->subject_energy + plan->candidate_energy);
  EXPECT_EQ(plan->damage_cap, static_cast<std::uint32_t>(plan->total_energy));
  EXPECT_EQ(plan->subject_velocity_before, s.velocity_raw);
}

TEST(ActivePair, FixedCandidateMovesOnlyTheSubject) {
  ActivePairBody s = body(1, {100, 0, 0});
  ActivePairBody c = body(2, {400, 0, 0});
  // The small y speed lies across the normal and must come through unchanged, while only the x
  // part is damped.
  s.velocity_raw = {800, 40, 0};
  // The candidate still has mass 100, but the fixed bit overrides it. Sharing by equal masses
  // would move the subject by 40, not by the full 80.
  c.state.value |= pair_bit::FIXED;
  const auto plan = plan_active_pair_response_and_damage_cap(s, c, {.penetration_raw = 80, .normal_q12 = {-4096, 0, 0}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->subject.position_raw[0], 100 - 80);
  EXPECT_EQ(plan->subject.velocity_raw, (std::array<std::int16_t, 3>{100, 40, 0}));  // one eighth along the normal
  EXPECT_EQ(plan->candidate.position_raw, c.position_raw);
  EXPECT_EQ(plan->candidate.velocity_raw, c.velocity_raw);
}

TEST(ActivePair, ResponseRefusesUnknownStates) {
  ActivePairBody s = body(1);
  ActivePairBody c = body(2);
  // With both masses zero there is no total to divide the shares by, so the plan is refused before
  // it computes them.
  s.mass_raw = 0;
  c.mass_raw = 0;
  EXPECT_EQ(plan_active_pair_response_and_damage_cap(s, c, {}).error(),
            (ActivePairError{.kind = ErrorKind::ZeroCombinedMovableMass, .entity_id = 1, .other_id = 2}));
  ActivePairBody unknown = body(2);
  // The bit's value is still there but is marked unknown, and the plan refuses to read it as not
  // fixed.
  unknown.state.known_mask &= ~pair_bit::FIXED;
  EXPECT_EQ(plan_active_pair_response_and_damage_cap(body(1), unknown, {}).error(),
            ActivePairError::missing(2, ActivePairRuntimeField::FixedResponseState));
  ActivePairBody no_health = body(2);
  no_health.runtime.health = {};
  EXPECT_EQ(plan_active_pair_response_and_damage_cap(body(1), no_health, {}).error(),
            ActivePairError::missing(2, ActivePairRuntimeField::Health));
}

// A touching candidate 300 raw units along x of a subject moving into it.
struct PassFixture {
  testkit::ScriptedPairOracle oracle;
  ActivePairBody subject = body(1, {100, 0, 0});
  std::vector<ActivePairBody> candidates;
  PassFixture() {
    // With equal masses of 100, this speed gives energies of 6866 and 1716, a cap of 8582. That is
    // below the health of 10000, so both bodies survive a first contact unless a test lowers their
    // health.
    subject.velocity_raw = {3000, 0, 0};
    for (std::uint32_t id : {2u, 3u, 4u}) {
      // Ids 2, 3 and 4 stand at x 320, 330 and 340, which is 220 to 240 from the subject and
      // within the combined radius of 512. The cast is needed because braces do not allow the sum
      // to narrow to 16 bits.
      candidates.push_back(body(id, {static_cast<std::int16_t>(300 + 10 * id), 0, 0}));
      // The contacts are keyed by candidate id, and removing an entry is how a test scripts a
      // narrow phase that finds nothing.
      oracle.contacts[id] = {.penetration_raw = 40, .normal_q12 = {-4096, 0, 0}};
      oracle.context.entity_facts[id] = {9, PairDamageModifierState::known(std::nullopt)};
    }
    oracle.context.entity_facts[1] = {46, PairDamageModifierState::known(std::nullopt)};
  }
  // The results come back in the returned pass and the fixture keeps its inputs, so tests can
  // compare the two.
  ActivePairPass run() { return resolve_active_pair_pass(subject, candidates, oracle); }
};

TEST(ActivePair, PassStopsAfterANullBehaviour) {
  PassFixture f;
  const auto pass = f.run();
  ASSERT_TRUE(pass) << pass.error().debug();
  // The next index is the place after the resolved candidate, so 1 means that candidates 3 and 4
  // were not visited.
  EXPECT_EQ(pass->end, (ActivePairPassEnd{.kind = End::StoppedAfterContact, .candidate_id = 2, .next_index = 1}));
  ASSERT_EQ(pass->dispositions.size(), 1u);
  const auto& resolved = std::get<PairResolved>(pass->dispositions[0]);
  EXPECT_EQ(resolved.subject_damage.kind, DamageKind::Applied);
  EXPECT_EQ(resolved.candidate_damage.kind, DamageKind::Applied);
  EXPECT_EQ(resolved.subject_position_before, (std::array<std::int16_t, 3>{100, 0, 0}));
  EXPECT_EQ(pass->subject.position_raw, resolved.subject_position_after);
  ASSERT_EQ(pass->candidates.size(), 3u);
  EXPECT_EQ(pass->candidates[0].position_raw, resolved.candidate_position_after);
  EXPECT_EQ(pass->candidates[1], f.candidates[1]);
  EXPECT_EQ(pass->candidates[2], f.candidates[2]);
  // The order is part of the contract: narrow phase, behaviour, components, then damage, with the
  // subject before the candidate. Body 1 has no scripted behaviour, so body 2 is never asked for
  // its own, yet components and damage still finish before the pass stops.
  EXPECT_EQ(f.oracle.calls, (std::vector<std::string>{"narrow 2", "behavior 1", "component 1", "component 2",
                                                       "type hit 1", "type hit 2"}));
}

TEST(ActivePair, PassStopsForACandidateDeathWithBothLifters) {
  PassFixture f;
  f.oracle.behaviors[1] = PairBehaviorTag::LifterAccepted;
  f.oracle.behaviors[2] = PairBehaviorTag::LifterAccepted;
  f.oracle.behaviors[3] = PairBehaviorTag::LifterAccepted;
  // The first is out of reach, so that the subject still moves when it meets the second.
  f.candidates[0].position_raw = {2000, 0, 0};
  // A health of 1 is far below the cap of 8582, so this contact kills. The accepted behaviours
  // above would otherwise let the pass go on to candidate 4.
  f.candidates[1].runtime.health = RetailRuntimeValue<std::int32_t>::known(1);
  const auto pass = f.run();
  ASSERT_TRUE(pass) << pass.error().debug();
  EXPECT_EQ(pass->end, (ActivePairPassEnd{.kind = End::StoppedForCandidateDeath, .candidate_id = 3, .next_index = 2}));
  // The missed first candidate has a disposition too, so the lethal contact sits at index 1.
  ASSERT_EQ(pass->dispositions.size(), 2u);
  EXPECT_EQ(std::get<PairResolved>(pass->dispositions[1]).candidate_damage.kind, DamageKind::CandidateDeath);
  ASSERT_EQ(pass->candidates.size(), 3u);
  EXPECT_EQ(pass->candidates[2], f.candidates[2]);  // never visited, returned in order
  EXPECT_EQ(pass->candidates[1].id, 3u);
}

TEST(ActivePair, PassSkipsAndCompletes) {
  PassFixture f;
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) f.oracle.behaviors[id] = PairBehaviorTag::LifterAccepted;
  f.candidates[0].state.value |= pair_bit::PAIR_GATE;                  // ineligible
  f.oracle.contacts.erase(3);                                           // no contact
  f.candidates[2].position_raw = {static_cast<std::int16_t>(2000), 0, 0};  // out of reach
  const auto pass = f.run();
  ASSERT_TRUE(pass) << pass.error().debug();
  // Visited counts the skipped candidates as well, so three skips still give 3.
  EXPECT_EQ(pass->end, (ActivePairPassEnd{.kind = End::Completed, .visited = 3}));
  ASSERT_EQ(pass->dispositions.size(), 3u);
  EXPECT_EQ(std::get<PairSkipped>(pass->dispositions[0]).reason, PairSkipReason::Ineligible);
  EXPECT_EQ(std::get<PairSkipped>(pass->dispositions[1]).reason, PairSkipReason::NoContact);
  EXPECT_EQ(std::get<PairSkipped>(pass->dispositions[2]).reason, PairSkipReason::BroadPhaseMiss);
  // The ineligible body 2 and the distant body 4 never reach the narrow phase, which leaves a
  // single call.
  EXPECT_EQ(f.oracle.calls, std::vector<std::string>{"narrow 3"});  // the broad phase first
}

// A result kept from call to call carries nothing of the last pass into the
// next: a completed pass of three dispositions, then one that ends at its
// subject's admission, then the first again.
TEST(ActivePair, AKeptResultStartsEachPassAfresh) {
  PassFixture f;
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) f.oracle.behaviors[id] = PairBehaviorTag::LifterAccepted;
  const auto completed = f.run();
  ASSERT_TRUE(completed) << completed.error().debug();

  ActivePairPassResult kept;
  const auto pass_in_place = [&](const ActivePairBody& subject) {
    // The kept result is both input and output, so subject and candidates must be filled again
    // before each call. The dispositions are deliberately left alone, because clearing them is the
    // callee's job.
    kept.subject = subject;
    kept.candidates.assign(f.candidates.begin(), f.candidates.end());
    return resolve_active_pair_pass_in_place(kept, f.oracle);
  };
  ActivePairBody moving = body(1, {100, 0, 0});
  moving.velocity_raw = {3000, 0, 0};
  ASSERT_TRUE(pass_in_place(moving).has_value());
  EXPECT_EQ(kept.end, completed->end);
  EXPECT_EQ(kept.subject, completed->subject);
  EXPECT_EQ(kept.candidates, completed->candidates);
  ASSERT_EQ(kept.dispositions.size(), 3u);
  // Remembers where the list's storage lies, to show later that it was emptied and refilled
  // without a new allocation.
  const auto* room = kept.dispositions.data();

  ActivePairBody gated = moving;
  gated.runtime.subject_scan_gate = RetailRuntimeValue<std::uint32_t>::known(3);
  ASSERT_TRUE(pass_in_place(gated).has_value());
  // The visited count of 3 from the pass before must be gone too, because the whole end record is
  // compared.
  EXPECT_EQ(kept.end, (ActivePairPassEnd{.kind = End::SubjectScanGated}));
  EXPECT_TRUE(kept.dispositions.empty());
  EXPECT_EQ(kept.candidates, f.candidates);

  ASSERT_TRUE(pass_in_place(moving).has_value());
  EXPECT_EQ(kept.end, completed->end);
  EXPECT_EQ(kept.dispositions.size(), 3u);
  EXPECT_EQ(kept.dispositions.data(), room);  // the same room, not a new list
}

TEST(ActivePair, PassEndsAndErrors) {
  struct Case {
    const char* what;
    void (*prepare)(PassFixture&);
    // Exactly one of end and error is set in each case, and the loop below uses the presence of
    // the end to choose its checks.
    std::optional<End> end;
    std::optional<ActivePairError> error;
  };
  // The slot mismatch sets the dying bit, which calls for slot 1 while the model still has slot 0.
  // The unresolved relation is removed from candidate 2, yet the error names subject 1.
  const Case cases[] = {
      {"subject gated", [](PassFixture& f) { f.subject.runtime.subject_scan_gate = RetailRuntimeValue<std::uint32_t>::known(3); },
       End::SubjectScanGated, {}},
      {"subject ineligible", [](PassFixture& f) { f.subject.state.value &= ~pair_bit::CHECKED_DAMAGE; },
       End::SubjectIneligible, {}},
      {"subject radius 0", [](PassFixture& f) { f.subject.model.radius_raw = 0; }, End::SubjectZeroRadius, {}},
      {"subject among its candidates", [](PassFixture& f) { f.candidates[0].id = 1; }, {},
       ActivePairError{.kind = ErrorKind::DuplicateSubjectCandidate, .entity_id = 1}},
      {"two massless bodies",
       [](PassFixture& f) {
         f.subject.mass_raw = 0;
         f.candidates[0].mass_raw = 0;
       },
       {}, ActivePairError{.kind = ErrorKind::ZeroCombinedMovableMass, .entity_id = 1, .other_id = 2}},
      {"eligibility unknown", [](PassFixture& f) { f.subject.state.known_mask &= ~pair_bit::PAIR_GATE; }, {},
       ActivePairError::missing(1, ActivePairRuntimeField::EligibilityState)},
      {"model slot unknown", [](PassFixture& f) { f.candidates[0].state.known_mask &= ~pair_bit::INFECTED; }, {},
       ActivePairError::missing(2, ActivePairRuntimeField::ActiveModelSlot)},
      {"model missing",
       [](PassFixture& f) { f.candidates[0].model = {.resolved = false, .active_slot = 0, .global_id = 99}; }, {},
       ActivePairError{.kind = ErrorKind::MissingModel, .entity_id = 2, .active_slot = 0, .global_id = 99}},
      {"slot mismatch", [](PassFixture& f) { f.candidates[0].state.value |= pair_bit::DYING; }, {},
       ActivePairError{.kind = ErrorKind::ActiveModelSlotMismatch, .entity_id = 2, .active_slot = 1, .global_id = 0}},
      {"relation unresolved", [](PassFixture& f) { f.candidates[0].runtime.recent_relation = {}; }, {},
       ActivePairError::missing(1, ActivePairRuntimeField::RecentRelation)},
      {"component fails", [](PassFixture& f) { f.oracle.component_failures[2] = true; }, {},
       ActivePairError::callback(2, ActivePairCallbackPhase::Components)},
      {"power-up return",
       [](PassFixture& f) { f.oracle.behaviors[1] = PairBehaviorTag::PowerUpUnsupportedRecipient; }, {},
       ActivePairError::callback(1, ActivePairCallbackPhase::TaggedEffectDispatch)},
      {"replacement of another body",
       [](PassFixture& f) {
         ActivePairCallbackResult r;
         // A behaviour may hand back a changed candidate, but it must keep its id. Body 9 in place
         // of body 2 is refused, and the error names both.
         r.candidate = body(9);
         f.oracle.behavior_results[1] = r;
       },
       {}, ActivePairError{.kind = ErrorKind::CallbackStateIdentityMismatch, .entity_id = 2, .other_id = 9}},
      {"chain left",
       [](PassFixture& f) {
         ActivePairCallbackResult r;
         // The result is scripted for the subject's behaviour, yet the error names candidate 2 and
         // carries this outcome.
         r.chain_outcome = 2;
         f.oracle.behavior_results[1] = r;
       },
       {}, ActivePairError{.kind = ErrorKind::RemainingIntrusiveChain, .entity_id = 2, .outcome = 2}},
  };
  for (const auto& c : cases) {
    PassFixture f;
    c.prepare(f);
    const auto pass = f.run();
    if (c.end) {
      ASSERT_TRUE(pass) << c.what << ": " << pass.error().debug();
      EXPECT_EQ(pass->end.kind, *c.end) << c.what;
      EXPECT_TRUE(pass->dispositions.empty()) << c.what;
      // A pass that ends at the subject's admission must hand back the candidates untouched.
      EXPECT_EQ(pass->candidates, f.candidates) << c.what;
    } else {
      ASSERT_FALSE(pass) << c.what;
      EXPECT_EQ(pass.error(), *c.error) << c.what << ": " << pass.error().debug();
    }
  }
}

TEST(ActivePair, RecentRelationAndRemoteDomainsSkip) {
  PassFixture f;
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) f.oracle.behaviors[id] = PairBehaviorTag::LifterAccepted;
  f.subject.state.value |= pair_bit::REMOTE;
  f.candidates[0].state.value |= pair_bit::REMOTE;  // both remote: neither may resolve it here
  f.candidates[1].runtime.recent_relation = RetailRuntimeValue<std::optional<std::uint32_t>>::known(1);
  // A recent relation with the subject skips the pair while its age is below 750,000 microseconds.
  // At 749,999 candidate 3 is skipped, and at exactly 750,000 candidate 4 is resolved again.
  f.candidates[1].runtime.relation_age_micros = RetailRuntimeValue<std::uint32_t>::known(749'999);
  f.candidates[2].runtime.recent_relation = RetailRuntimeValue<std::optional<std::uint32_t>>::known(1);
  f.candidates[2].runtime.relation_age_micros = RetailRuntimeValue<std::uint32_t>::known(750'000);
  const auto pass = f.run();
  ASSERT_FALSE(pass);
  // The third pair resolves: a remote subject takes no damage of a local candidate here.
  EXPECT_EQ(pass.error(), (ActivePairError{.kind = ErrorKind::RemoteDamageDispatch, .entity_id = 1}));
  // That the first call is for body 4 shows that the other two were dropped before the narrow
  // phase.
  EXPECT_EQ(f.oracle.calls.front(), "narrow 4");
}

TEST(ActivePair, ZeroCapAppliesNothing) {
  PassFixture f;
  // With everything at rest no speed changes, so the energy and the cap are 0. The contact still
  // counts as resolved, but neither body gets damage, vibration or a cue.
  f.subject.velocity_raw = {};
  const auto pass = f.run();
  ASSERT_TRUE(pass);
  const auto& resolved = std::get<PairResolved>(pass->dispositions[0]);
  EXPECT_EQ(resolved.damage_cap, 0u);
  EXPECT_EQ(resolved.subject_damage.kind, DamageKind::NoCap);
  EXPECT_EQ(resolved.candidate_damage.kind, DamageKind::NoCap);
  EXPECT_TRUE(f.oracle.context.vibrations.empty());
  EXPECT_TRUE(f.oracle.context.hull_cues.empty());
}

}  // namespace qel_game::active_pair::active_pair_test
