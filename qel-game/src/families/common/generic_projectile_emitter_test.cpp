/*
 * Runs the projectile emitter state machine against a scripted world and checks what it asks for,
 * in what order, and how it ends. The machine does no outside work itself: a poll yields an
 * action, the world answers with a receipt, and a resume carries that receipt back under the same
 * transaction and sequence. A test sets up a request and the world's answers, drives the exchange
 * until a poll yields something other than an action, then compares the recorded phases, shots and
 * commits with the expected ones. The last tests skip the world and hand receipts over directly,
 * to pin down the resume protocol itself.
 */
#include "qel_game/families/common/generic_projectile_emitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::generic_projectile_emitter::generic_projectile_emitter_test {

using Phase = GenericEmitterPhase;

constexpr std::uint32_t SOURCE = 7;
constexpr std::uint32_t TARGET = 9;
constexpr std::uint64_t IDENTITY = 0x70001;
constexpr GenericEmitterTransactionId TXN = 55;

// The world as an emitter's caller sees it: it answers every action and
// remembers what it was asked.
struct EmitterWorld {
  // The defaults from here down let a targeted request fire, so a test changes just the answer it
  // is about.
  bool source_found = true;
  bool target_found = true;
  bool source_available = true;
  // Must equal the identity given by the entry lookup, or the emitter blocks when it refreshes the
  // source.
  std::uint64_t refreshed_identity = IDENTITY;
  std::uint32_t source_flags = 0;
  // The first word packs two axes, y in the high 16 bits and x in the low 16; z is the second
  // value. The target's 0x0100'1010 is thus y 0x0100 and x 0x1010, which the spread test relies
  // on.
  GenericEmitterRawPosition source_position{0x0100'1000, 0x1000};
  GenericEmitterRawPosition target_position{0x0100'1010, 0x1010};
  // Taken from the front, one per draw action, whatever the draw is for: in a targeted run the
  // cadence draw comes first if there is one, then spread x, then spread z. Once empty, draws
  // yield 0, which also passes the cadence gate because 0 % modulus is 0.
  std::deque<std::uint16_t> draws;
  std::int16_t aim = 0;
  bool in_front = true;
  // Result codes for successive appends. An empty queue yields 0, which lets the emitter carry on;
  // a nonzero code ends its pass.
  std::deque<std::int32_t> append_results;

  // One entry per answered action, in order, so a phase that is visited twice appears twice.
  std::vector<Phase> phases;
  std::vector<action::AppendShot> shots;
  std::vector<action::CommitCounter> commits;
  std::vector<action::Draw> draw_actions;
  int rejections = 0;

  GenericEmitterReceipt answer(const GenericEmitterAction& a) {
    phases.push_back(a.phase);
    // The phase is echoed because resume refuses a receipt for another phase. The body starts as a
    // plain commit, which is the answer for the actions below that set no body of their own, such
    // as counter commits and rejections.
    GenericEmitterReceipt r{a.phase, receipt::Commit{}};
    std::visit(
        [&](const auto& in) {
          using In = std::decay_t<decltype(in)>;
          if constexpr (std::is_same_v<In, action::LookupEntity>) {
            // Any handle other than SOURCE is treated as the target. The handle is echoed back in
            // the receipt, since a lookup receipt with the wrong handle is refused.
            const bool source = in.handle == SOURCE;
            const bool found = source ? source_found : target_found;
            r.body = receipt::Lookup{found, in.handle, source ? IDENTITY : 0x90001,
                                     source ? source_position : target_position};
          } else if constexpr (std::is_same_v<In, action::RefreshSource>) {
            r.body = receipt::SourceRefresh{source_available, SOURCE,
                                            {refreshed_identity, source_position, source_flags, 0}};
          } else if constexpr (std::is_same_v<In, action::Draw>) {
            draw_actions.push_back(in);
            const std::uint16_t v = draws.empty() ? 0 : draws.front();
            if (!draws.empty()) draws.pop_front();
            r.body = receipt::Draw{v};
          } else if constexpr (std::is_same_v<In, action::EvaluateTarget>) {
            // Two phases share this action type but expect different receipts, so the phase has to
            // pick the kind; the wrong kind would be refused on resume.
            if (a.phase == Phase::EvaluateAim) {
              r.body = receipt::Aim{aim};
            } else {
              r.body = receipt::HalfSpace{in_front};
            }
          } else if constexpr (std::is_same_v<In, action::ReadAngleBinding>) {
            r.body = receipt::AngleBinding{0x1234};
          } else if constexpr (std::is_same_v<In, action::ResolveTargetLaunch>) {
            r.body = receipt::TargetLaunch{{100, in.launch_word}, in.target};
          } else if constexpr (std::is_same_v<In, action::ResolveManualBasis>) {
            r.body = receipt::ManualBasis{};
          } else if constexpr (std::is_same_v<In, action::ResolveManualLaunch>) {
            r.body = receipt::ManualLaunch{200};
          } else if constexpr (std::is_same_v<In, action::AppendShot>) {
            shots.push_back(in);
            const std::int32_t v = append_results.empty() ? 0 : append_results.front();
            if (!append_results.empty()) append_results.pop_front();
            r.body = receipt::Append{v};
          } else if constexpr (std::is_same_v<In, action::CommitCounter>) {
            commits.push_back(in);
          } else if constexpr (std::is_same_v<In, action::EmitRejection>) {
            ++rejections;
          }
        },
        a.input);
    return r;
  }

  // Drives the machine to its end and returns the final poll.
  GenericEmitterPoll run(GenericProjectileEmitterMachine& m) {
    // The limit turns an endless emitter into a test failure instead of a hang. It must stay above
    // the number of actions needed for GENERIC_EMITTER_LOOP_ROUNDS rounds, or the bounded-loop
    // test would stop here before it sees the block.
    for (int i = 0; i < 10000; ++i) {
      GenericEmitterPoll p = m.poll();
      const auto* a = std::get_if<GenericEmitterAction>(&p);
      if (a == nullptr) return p;
      const GenericEmitterReceipt r = answer(*a);
      // A refused receipt leaves its action outstanding, so the next poll reports Awaiting. That
      // is not an action, so the loop returns it and the caller's check on the outcome fails as
      // well.
      EXPECT_TRUE(m.resume(a->transaction_id, a->action_sequence, r).has_value()) << int(a->phase);
    }
    ADD_FAILURE() << "the emitter did not end";
    return m.poll();
  }
};

GenericEmitterRequest targeted_request() {
  GenericEmitterRequest r;
  // With these values the cadence modulus is 1000 / 20 = 50, and the first commit takes the
  // counter from 500 to 480. Counter mode is left at its default, so the shot depends on a draw.
  r.method = 3;
  r.source_id = SOURCE;
  r.target_id = TARGET;
  r.cadence_period = 1000;
  r.elapsed = 20;
  r.cadence_counter = 500;
  r.axis_gate = 0x4000;
  // -1 turns the aim test off: the angle is still evaluated, but any result passes and the
  // half-space check is skipped.
  r.aim_threshold = -1;
  return r;
}

std::int32_t completion(const GenericEmitterPoll& p) {
  const auto* c = std::get_if<poll_result::Complete>(&p);
  // EXPECT, not ASSERT, because gtest's fatal assertions can't be used in a function that returns
  // a value. The null case is therefore handled below, with a code that no test expects.
  EXPECT_NE(c, nullptr);
  return c != nullptr ? c->code : -999;
}

GenericEmitterBlockReason blocked(const GenericEmitterPoll& p) {
  const auto* b = std::get_if<poll_result::Blocked>(&p);
  EXPECT_NE(b, nullptr);
  // The default reason merely avoids a null dereference; the expectation above has already failed
  // the test.
  return b != nullptr ? b->reason : GenericEmitterBlockReason{};
}

TEST(GenericProjectileEmitter, ATargetedShotRunsThePhasesInOrderAndCommitsItsCounters) {
  EmitterWorld world;
  world.draws = {50, 0x8000, 0x8000};  // cadence draw 50 % 50 == 0 passes; spreads
  GenericProjectileEmitterMachine m(targeted_request(), TXN);
  EXPECT_EQ(completion(world.run(m)), 0);
  // The target is looked up three times, for presence, position and lead, and the source is
  // refreshed twice, before the aim and again before the launch. The counter commit comes after
  // the append, so a shot is recorded before its cadence is paid for.
  const std::vector<Phase> expected = {
      Phase::LookupEntrySource, Phase::CommitInitialCadence, Phase::DrawCadenceRandom, Phase::LookupTargetPresence,
      Phase::LookupTargetPosition, Phase::RefreshCachedSource, Phase::EvaluateAim, Phase::DrawSpreadX,
      Phase::DrawSpreadZ, Phase::LookupTargetForLead, Phase::RefreshCachedSource, Phase::ResolveTargetLaunch,
      Phase::AppendPrimary, Phase::CommitTargetCadence};
  EXPECT_EQ(world.phases, expected);
  EXPECT_EQ(world.draw_actions.front().modulus, 50u);  // period / elapsed
  ASSERT_EQ(world.commits.size(), 2u);
  // The fields read as value before, amount, value after. The first commit subtracts the elapsed
  // time, 500 - 20 = 480; the second adds the period back, 480 + 1000 = 1480.
  EXPECT_EQ(world.commits[0], (action::CommitCounter{500, 20, 480}));
  EXPECT_EQ(world.commits[1], (action::CommitCounter{480, 1000, 1480}));
  ASSERT_EQ(world.shots.size(), 1u);
  EXPECT_EQ(world.shots[0].method, 3u);
  // 100 is the world's launch answer and 0 the request's launch word, which was left unset.
  EXPECT_EQ(world.shots[0].launch, (GenericEmitterLaunch{100, 0}));
  EXPECT_EQ(m.counters().emission_offset, 1000);
  EXPECT_EQ(m.state_byte(), GENERIC_EMITTER_STATE_COMPLETE);
}

TEST(GenericProjectileEmitter, CadenceGates) {
  struct Case {
    std::uint32_t period, elapsed;
    std::uint16_t draw;
    bool counter_mode;
    std::int32_t counter;
    bool draws;
    bool shoots;
  };
  // The counter is reduced by the elapsed time before the gate is judged. In the last row 10 - 20
  // = -10 has expired, so the shot goes ahead, and the queued 51 is used up by the spread instead.
  const Case cases[] = {
      {10, 20, 7, false, 500, true, true},    // period below elapsed: modulus 1, every draw passes
      {1000, 20, 51, false, 500, true, false},  // 51 % 50 != 0: no shot
      {1000, 20, 51, true, 10, false, true},    // counter mode: an expired counter fires without a draw
  };
  for (const Case& c : cases) {
    EmitterWorld world;
    world.draws = {c.draw};
    GenericEmitterRequest r = targeted_request();
    r.cadence_period = c.period;
    r.elapsed = c.elapsed;
    r.counter_mode = c.counter_mode;
    r.cadence_counter = c.counter;
    GenericProjectileEmitterMachine m(r, TXN);
    EXPECT_EQ(completion(world.run(m)), 0);
    // Index 2 is the slot right after the entry lookup and the initial cadence commit. Without a
    // cadence draw, the target lookup takes that place.
    EXPECT_EQ(world.phases[2] == Phase::DrawCadenceRandom, c.draws) << c.period;
    EXPECT_EQ(world.shots.empty(), !c.shoots) << c.period;
  }
}

TEST(GenericProjectileEmitter, ZeroElapsedInTargetedModeWithoutAnExpiredCounterBlocks) {
  EmitterWorld world;
  GenericEmitterRequest r = targeted_request();
  // The modulus would be 1000 / 0, so the emitter has to block before dividing. The counter stays
  // at 500 and counter mode is off, so no expired counter can bypass the draw.
  r.elapsed = 0;
  GenericProjectileEmitterMachine m(r, TXN);
  EXPECT_EQ(blocked(world.run(m)), GenericEmitterBlockReason{block::ZeroElapsedCadenceDivision{}});
  EXPECT_EQ(m.state_byte(), GENERIC_EMITTER_STATE_BLOCKED);
}

TEST(GenericProjectileEmitter, AimThresholdIsAHalfOpenCone) {
  struct Case {
    std::int16_t threshold, aim;
    bool tests_half_space, shoots;
  };
  // An aim passes when -threshold <= aim < threshold: for 5, both -5 and 4 are inside and 5 is
  // outside. The half-space is asked about only after the cone has passed, and not at all with
  // threshold -1, where even 30000 shoots.
  const Case cases[] = {{5, -5, true, true}, {5, 5, false, false}, {5, 4, true, true}, {-1, 30000, false, true}};
  for (const Case& c : cases) {
    EmitterWorld world;
    world.aim = c.aim;
    GenericEmitterRequest r = targeted_request();
    r.aim_threshold = c.threshold;
    r.counter_mode = true;
    // 0 - 20 = -20 has expired, so no cadence draw is made. Adding the period gives 980, above 0,
    // which ends the run after one shot.
    r.cadence_counter = 0;
    GenericProjectileEmitterMachine m(r, TXN);
    EXPECT_EQ(completion(world.run(m)), 0);
    const bool tested =
        std::find(world.phases.begin(), world.phases.end(), Phase::EvaluateForwardHalfSpace) != world.phases.end();
    EXPECT_EQ(tested, c.tests_half_space) << c.threshold << " " << c.aim;
    EXPECT_EQ(!world.shots.empty(), c.shoots) << c.threshold << " " << c.aim;
  }
}

TEST(GenericProjectileEmitter, SpreadMovesTheTargetWithinItsHalfWidth) {
  struct Case {
    std::uint16_t spread, draw;
    std::int32_t moved;
  };
  // The expected moves fit ((2 * spread * draw) >> 16) - spread. For 300 and 65535 that is 599 -
  // 300 = 299, so the upper end is not reached, while draw 0 gives the full -300. In the last row
  // 80000 * 65535 exceeds 32 bits, so a product kept in 32 bits would give a different move.
  const Case cases[] = {{0, 12345, 0}, {300, 0, -300}, {300, 65535, 299}, {32768, 65535, 32767},
                        {40000, 65535, 39998}};
  for (const Case& c : cases) {
    EmitterWorld world;
    // Counter mode skips the cadence draw, so these two go to x and z. Equal draws and equal
    // starting coordinates of 0x1010 let one expected value serve both axes.
    world.draws = {c.draw, c.draw};
    GenericEmitterRequest r = targeted_request();
    r.counter_mode = true;
    r.cadence_counter = 0;
    r.spread = c.spread;
    r.method = 0;  // stop after the spread, so that the target stays as spread
    GenericProjectileEmitterMachine m(r, TXN);
    EXPECT_EQ(completion(world.run(m)), 0);
    const auto x = static_cast<std::uint16_t>(0x1010 + c.moved);
    ASSERT_TRUE(m.target_position().has_value());
    EXPECT_EQ(m.target_position()->x(), x) << c.spread << " " << c.draw;
    EXPECT_EQ(m.target_position()->z, x) << c.spread << " " << c.draw;
    EXPECT_EQ(m.target_position()->y(), 0x0100) << "y is kept";
  }
}

TEST(GenericProjectileEmitter, TargetAndSourceBlocks) {
  struct Case {
    const char* name;
    bool target_found, explicit_target, source_found, source_available;
    std::uint64_t refreshed;
    GenericEmitterBlockReason reason;
  };
  // A source missing at entry does not block at once; the emitter goes on and blocks at the first
  // refresh, where no cached identity exists. The explicit position in that row stands in for the
  // missing target, so that the run gets that far. In the last row the handle still resolves, but
  // to a different identity, and the mismatch alone is enough to block.
  const Case cases[] = {
      {"no target", false, false, true, true, IDENTITY, block::MissingTargetWithoutExplicitPosition{}},
      {"source gone at entry", false, true, false, true, IDENTITY,
       block::MissingCachedSourceAllocation{GenericEmitterSourceRefreshPoint::TargetAxisGate}},
      {"source unavailable", true, false, true, false, IDENTITY,
       block::CachedSourceUnavailableAtRefresh{GenericEmitterSourceRefreshPoint::TargetAxisGate, IDENTITY}},
      {"source replaced", true, false, true, true, IDENTITY + 1,
       block::CachedSourceAllocationIdentityMismatch{GenericEmitterSourceRefreshPoint::TargetAxisGate, IDENTITY,
                                                     IDENTITY + 1}},
  };
  for (const Case& c : cases) {
    EmitterWorld world;
    world.target_found = c.target_found;
    world.source_found = c.source_found;
    world.source_available = c.source_available;
    world.refreshed_identity = c.refreshed;
    GenericEmitterRequest r = targeted_request();
    r.counter_mode = true;
    r.cadence_counter = 0;
    if (c.explicit_target) r.explicit_target = GenericEmitterRawPosition{0x1010, 0x1010};
    GenericProjectileEmitterMachine m(r, TXN);
    EXPECT_EQ(blocked(world.run(m)), c.reason) << c.name;
  }
}

GenericEmitterRequest method31_request(std::int32_t step) {
  GenericEmitterRequest r;
  r.method = 31;
  r.manual_mode = 1;
  r.source_id = SOURCE;
  // The counter the suppression loop spends, lowered by the step once per rejection.
  r.repeat_counter = 10;
  r.step = step;
  r.iterations = 1;
  return r;
}

TEST(GenericProjectileEmitter, Method31RejectionBurstSpendsTheRepeatCounter) {
  EmitterWorld world;
  GenericProjectileEmitterMachine m(method31_request(4), TXN);
  EXPECT_EQ(completion(world.run(m)), 0);
  EXPECT_EQ(world.rejections, 3);  // 10 → 6 → 2 → -2
  // The overshoot is kept, not clamped to 0.
  EXPECT_EQ(m.counters().repeat_counter, -2);
  EXPECT_TRUE(world.shots.empty());
}

TEST(GenericProjectileEmitter, Method31WithStepZeroBlocksBeforeAnyRejection) {
  EmitterWorld world;
  GenericProjectileEmitterMachine m(method31_request(0), TXN);
  // The counter would stay at 10 for ever, so the step is checked before the first rejection goes
  // out.
  EXPECT_EQ(blocked(world.run(m)), GenericEmitterBlockReason{block::ZeroSuppressionStepWouldNotTerminate{}});
  EXPECT_EQ(world.rejections, 0);
}

TEST(GenericProjectileEmitter, LoopsThatWouldNotEndAreBounded) {
  {  // a negative step grows the counter for ever
    EmitterWorld world;
    GenericProjectileEmitterMachine m(method31_request(-1), TXN);
    // The counter climbs 10, 11, 12 and so on. The round limit ends the loop, and the block names
    // the phase that was repeating.
    EXPECT_EQ(blocked(world.run(m)), GenericEmitterBlockReason{block::DidNotTerminate{Phase::CommitMethod31Suppression}});
    EXPECT_EQ(world.rejections, static_cast<int>(GENERIC_EMITTER_LOOP_ROUNDS));
  }
  {  // a period of 0 never brings an expired counter back above 0
    EmitterWorld world;
    GenericEmitterRequest r = targeted_request();
    r.cadence_period = 0;
    r.counter_mode = true;
    r.cadence_counter = 0;
    GenericProjectileEmitterMachine m(r, TXN);
    // The counter starts at 0 - 20 = -20 and gains 0 per round, so it stays expired. Each round
    // still appends its shot, which is why the shot count equals the round limit.
    EXPECT_EQ(blocked(world.run(m)), GenericEmitterBlockReason{block::DidNotTerminate{Phase::CommitTargetCadence}});
    EXPECT_EQ(world.shots.size(), GENERIC_EMITTER_LOOP_ROUNDS);
  }
}

TEST(GenericProjectileEmitter, ManualRepeatShotsWithAuxiliaryAlternateBarrelAndSound) {
  EmitterWorld world;
  GenericEmitterRequest r;
  r.method = 22;
  r.manual_mode = 1;
  r.source_id = SOURCE;
  r.repeat_counter = 10;
  r.step = 5;
  r.iterations = 3;
  r.auxiliary = true;
  r.alternate_selector = true;
  r.shot_sound = 44;
  r.launch_word = 9;
  // Only the first joint is set, so a shot starting on the other barrel has no joint to commit.
  r.gun_joints = {GenericEmitterGunJoint{31}, GenericEmitterGunJoint{}};
  GenericProjectileEmitterMachine m(r, TXN);
  EXPECT_EQ(completion(world.run(m)), 0);
  // Two shots (10 → 5 → 0), each a primary/auxiliary pair and a repeat pair.
  ASSERT_EQ(world.shots.size(), 8u);
  EXPECT_EQ(world.shots[0].method, 22u);
  EXPECT_EQ(world.shots[1].method, 15u);
  // The auxiliary shot carries no launch of its own, unlike the primary before it.
  EXPECT_FALSE(world.shots[1].launch.has_value());
  EXPECT_EQ(world.shots[0].selector, 0u);
  EXPECT_EQ(world.shots[2].selector, 1u);  // toggled after the first pair
  // Index 4 is the primary of the second shot; its offset has advanced by one step of 5.
  EXPECT_EQ(world.shots[4].emission_offset, 5);
  EXPECT_EQ(world.shots[0].launch, (GenericEmitterLaunch{200, 9}));
  // One iteration is spent per shot, 3 - 2 = 1. The repeat counter reaching 0 is what ends the
  // run, with an iteration still left.
  EXPECT_EQ(m.counters().iterations, 1);
  EXPECT_EQ(m.counters().repeat_counter, 0);
  EXPECT_EQ(world.phases.back(), Phase::PlaySound);
  // The second shot starts on selector 1, whose barrel is the first joint.
  EXPECT_EQ(std::count(world.phases.begin(), world.phases.end(), Phase::CommitGunJoint), 1);
}

TEST(GenericProjectileEmitter, AFailedAppendEndsThePassWithItsCode) {
  EmitterWorld world;
  world.append_results = {3};
  GenericEmitterRequest r = targeted_request();
  r.counter_mode = true;
  r.cadence_counter = 0;
  // With the auxiliary on, a second append would follow a successful primary. The single recorded
  // shot shows that the failure stops the pass before it.
  r.auxiliary = true;
  GenericProjectileEmitterMachine m(r, TXN);
  EXPECT_EQ(completion(world.run(m)), 3);
  EXPECT_EQ(world.shots.size(), 1u);
}

TEST(GenericProjectileEmitter, ReceiptsAreValidatedBeforeAnythingChanges) {
  GenericEmitterRequest r = targeted_request();
  GenericProjectileEmitterMachine m(r, TXN);
  const GenericEmitterReceipt found_source{Phase::LookupEntrySource, receipt::Lookup{true, SOURCE, IDENTITY, {}}};
  const GenericEmitterResumeFailure nothing_outstanding = resume_failure::NoOutstandingAction{TXN, 1};
  // Nothing has been polled yet, so even a well-formed receipt is refused.
  EXPECT_EQ(m.resume(TXN, 1, found_source).error(), nothing_outstanding);
  const auto first = std::get<GenericEmitterAction>(m.poll());
  EXPECT_EQ(first.action_sequence, 1u);
  EXPECT_EQ(m.poll(), GenericEmitterPoll{poll_result::Awaiting{Phase::LookupEntrySource}});  // issues nothing
  struct Case {
    GenericEmitterTransactionId txn;
    std::uint64_t sequence;
    GenericEmitterReceipt receipt;
    GenericEmitterResumeFailure failure;
  };
  // These go to the same outstanding action one after another. A refusal must neither consume the
  // action nor move the state, or the valid receipt after the loop would fail.
  const Case cases[] = {
      {TXN + 1, 1, found_source, resume_failure::ReceiptTransactionMismatch{TXN, TXN + 1}},
      {TXN, 2, found_source, resume_failure::ReceiptSequenceMismatch{1, 2}},
      {TXN, 1, {Phase::LookupTargetPresence, receipt::Lookup{}},
       resume_failure::PhaseMismatch{Phase::LookupEntrySource, Phase::LookupTargetPresence}},
      {TXN, 1, {Phase::LookupEntrySource, receipt::Lookup{true, TARGET, 1, {}}},
       resume_failure::LookupHandleMismatch{Phase::LookupEntrySource, SOURCE, TARGET}},
      {TXN, 1, {Phase::LookupEntrySource, receipt::Draw{}},
       resume_failure::UnexpectedResumeKind{Phase::LookupEntrySource}},
  };
  for (const Case& c : cases) EXPECT_EQ(m.resume(c.txn, c.sequence, c.receipt).error(), c.failure);
  EXPECT_TRUE(m.resume(TXN, 1, found_source).has_value());
  // While running, the state byte is the number of the current phase, so accepting the receipt has
  // already moved the machine to the next one.
  EXPECT_EQ(m.state_byte(), static_cast<std::uint8_t>(Phase::CommitInitialCadence));
}

TEST(GenericProjectileEmitter, AnExternalReceiptBlocksWithItsPhase) {
  GenericProjectileEmitterMachine m(targeted_request(), TXN);
  const auto a = std::get<GenericEmitterAction>(m.poll());
  // Saying that a service is unavailable is a valid answer, so resume accepts it. The block shows
  // up at the next poll, with the phase that was waiting and the reason given.
  ASSERT_TRUE(m.resume(TXN, a.action_sequence,
                       {a.phase, receipt::External{GenericEmitterUnavailable::EntityLookupUnavailable}})
                  .has_value());
  const GenericEmitterBlockReason external =
      block::External{Phase::LookupEntrySource, GenericEmitterUnavailable::EntityLookupUnavailable};
  EXPECT_EQ(blocked(m.poll()), external);
}

TEST(GenericProjectileEmitter, ATransactionCannotIssueTheLastSequence) {
  // The third argument sets the first sequence number, so the limit is reached without issuing
  // that many actions. The stop comes from the poll that would issue the action, as a thrown
  // FatalStop and not as a Blocked result.
  GenericProjectileEmitterMachine m(targeted_request(), TXN, std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT([&] { m.poll(); }, testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq("one emitter transaction cannot issue u64::MAX actions")));
}

}  // namespace qel_game::generic_projectile_emitter::generic_projectile_emitter_test
