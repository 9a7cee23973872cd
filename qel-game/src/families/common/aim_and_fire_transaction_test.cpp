/*
 * Drives the machine through whole visits and checks its answers at the edges. The fixtures build
 * a setup whose ids pass build(), and drive() plays the caller: it polls, answers with ids copied
 * from the action, and resumes until the visit ends. Tests about refused receipts, external blocks
 * and the sequence limit call poll() and resume() by hand, because drive() sends matching
 * receipts.
 */
#include "qel_game/families/common/aim_and_fire_transaction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::aim_and_fire_transaction::aim_and_fire_transaction_test {

namespace emitter = generic_projectile_emitter;
using emitter::GenericEmitterAction;
using Phase = emitter::GenericEmitterPhase;

// Doubles as the lease's owner and the request's source_id, which build() requires to be equal.
constexpr std::uint32_t OWNER = 7;
// The parent and child ids differ, as build() demands, so a mismatch shows which of them was
// wrong.
constexpr AimAndFireEmitterTransactionId PARENT_TXN = 100;
constexpr GenericEmitterTransactionId CHILD_TXN = 200;
const AimAndFireEmitterLease LEASE{OWNER, {actor_task_owner::ActorTaskSlot::Primary, 3}};

// With the answers from child_answer() this request gets as far as the append, whose result then
// decides the completion code. Tests that need another path change single fields of it.
GenericEmitterRequest shot_request() {
  GenericEmitterRequest r;
  r.method = 3;
  r.source_id = OWNER;
  r.target_id = 9;
  r.counter_mode = true;
  r.cadence_counter = 0;
  r.cadence_period = 1000;
  r.elapsed = 20;
  r.axis_gate = 0x4000;
  r.aim_threshold = -1;
  return r;
}

// The default sound has id 0, so the machine starts directly at the child unless a test passes a
// sound.
AimAndFireEmitterSetup setup_with(std::optional<GenericEmitterRequest> child, AimAndFireOptionalSound sound = {}) {
  return {child, LEASE, {120, ActorTaskLifetimeStatus::WithinLifetime}, sound, PARENT_TXN, CHILD_TXN};
}

// Answers the child's actions as a world where the source and its target
// stand close together; appends answer `append_result`.
emitter::GenericEmitterReceipt child_answer(const GenericEmitterAction& a, std::int32_t append_result) {
  using namespace emitter::receipt;
  // The receipt repeats the action's phase and picks the body for it. Ids 7 and 9 match the
  // request's source and target; the phases not listed get a plain commit.
  switch (a.phase) {
    case Phase::LookupEntrySource:
      return {a.phase, Lookup{true, OWNER, 1, {0x1000, 0x1000}}};
    case Phase::LookupTargetPresence:
    case Phase::LookupTargetPosition:
    case Phase::LookupTargetForLead:
      return {a.phase, Lookup{true, 9, 2, {0x1010, 0x1010}}};
    case Phase::RefreshCachedSource:
      return {a.phase, SourceRefresh{true, OWNER, {1, {0x1000, 0x1000}, 0, 0}}};
    case Phase::DrawSpreadX:
    case Phase::DrawSpreadZ:
      return {a.phase, Draw{0}};
    case Phase::EvaluateAim:
      return {a.phase, Aim{0}};
    case Phase::EvaluateForwardHalfSpace:
      return {a.phase, HalfSpace{true}};
    case Phase::ResolveTargetLaunch:
      return {a.phase, TargetLaunch{{1, 0}, {0x1010, 0x1010}}};
    case Phase::AppendPrimary:
      return {a.phase, Append{append_result}};
    default:
      return {a.phase, Commit{}};
  }
}

// Records how a visit ended and the phase numbers on the way, in the order they were handed out.
struct DrivenRun {
  AimAndFireEmitterPoll end;
  std::vector<std::uint8_t> phases;
  int sound_draws = 0;
  int sounds_played = 0;
};

DrivenRun drive(AimAndFireEmitterMachine& m, std::uint16_t sound_draw = 0, std::int32_t append_result = 0) {
  DrivenRun run;
  // The bound turns a machine that never ends into a test failure instead of a hang.
  for (int i = 0; i < 1000; ++i) {
    AimAndFireEmitterPoll p = m.poll();
    std::optional<std::pair<AimAndFireReceiptEnvelope, AimAndFireReceipt>> answer;
    if (const auto* w = std::get_if<poll_result::WrappedChildAction>(&p)) {
      // Child phases keep their own numbers, so they share one list with 27 and 28 for the sound.
      run.phases.push_back(w->phase.value());
      answer.emplace(AimAndFireReceiptEnvelope{w->lease, w->transaction_id, w->action_sequence},
                     AimAndFireReceipt{w->phase, parent_receipt::Child{w->child.transaction_id,
                                                                       child_answer(w->child, append_result)}});
    } else if (const auto* d = std::get_if<poll_result::DrawOptionalSoundRandom>(&p)) {
      ++run.sound_draws;
      run.phases.push_back(27);
      answer.emplace(AimAndFireReceiptEnvelope{d->lease, d->transaction_id, d->action_sequence},
                     AimAndFireReceipt{AimAndFireEmitterPhase::draw_sound(), parent_receipt::SoundDraw{sound_draw}});
    } else if (const auto* s = std::get_if<poll_result::PlayOptionalSound>(&p)) {
      ++run.sounds_played;
      run.phases.push_back(28);
      answer.emplace(AimAndFireReceiptEnvelope{s->lease, s->transaction_id, s->action_sequence},
                     AimAndFireReceipt{AimAndFireEmitterPhase::play_sound(), parent_receipt::SoundPlayed{}});
    } else {
      // Blocked and Completed end up here, and so would an Awaiting, which the caller's std::get
      // on the result would then expose.
      run.end = p;
      return run;
    }
    // `answer` is set on this path, as the branch without one has returned.
    EXPECT_TRUE(m.resume(answer->first, answer->second).has_value());
  }
  ADD_FAILURE() << "the transaction did not end";
  return run;
}

// For setups expected to pass; BuildChecks calls build() directly to see the errors.
AimAndFireEmitterMachine built(const AimAndFireEmitterSetup& setup, std::uint64_t first_sequence = 1) {
  auto m = AimAndFireEmitterMachine::build(setup, first_sequence);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

// The child's final code is the append result: 0 gives the completed result, and 3 gives the
// append-failed result with the 3 kept in `code`.
TEST(AimAndFireTransaction, TheChildsCompletionCodeChoosesTheResult) {
  struct Case {
    std::int32_t append_result;
    std::uint32_t result;
  };
  for (const Case c : {Case{0, AIM_AND_FIRE_RESULT_COMPLETED}, Case{3, AIM_AND_FIRE_RESULT_APPEND_FAILED}}) {
    AimAndFireEmitterMachine m = built(setup_with(shot_request()));
    const DrivenRun run = drive(m, 0, c.append_result);
    const auto* done = std::get_if<poll_result::Completed>(&run.end);
    // Stops the test here, since the lines below dereference `done`.
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->completion.result, c.result);
    EXPECT_EQ(done->completion.code, c.append_result);
    EXPECT_EQ(done->completion.lease, LEASE);
    EXPECT_EQ(done->completion.committed_prefix.elapsed_ms, 120u);
    // Without a sound, the first action out is the child's first lookup.
    EXPECT_EQ(run.phases.front(), static_cast<std::uint8_t>(Phase::LookupEntrySource));
  }
}

// build() has already stored the completion, so the first poll() returns it with no receipt
// needed.
TEST(AimAndFireTransaction, NoChildRequestCompletesAtOnce) {
  AimAndFireEmitterMachine m = built(setup_with(std::nullopt));
  EXPECT_EQ(std::get<poll_result::Completed>(m.poll()).completion.result, AIM_AND_FIRE_RESULT_COMPLETED);
}

// Covers both sides of the two limits: the minimum period, where 1023 asks for no draw, and the
// threshold, where a draw equal to v still plays and one above it does not.
TEST(AimAndFireTransaction, OptionalSound) {
  struct Case {
    const char* name;
    std::uint32_t sound;
    std::int32_t period;
    std::uint16_t draw;
    int draws, plays;
  };
  // elapsed 20000 µs over a period of 2048 µs: v = 20000 × 64 / 2 = 640000, above every draw.
  // elapsed 20000 over 1024000: v = 1280000 / 1000 = 1280.
  const Case cases[] = {
      {"no sound", 0, 4096, 0, 0, 0},
      {"period below 1024", 12, 1023, 0, 0, 0},
      {"draw within v", 12, 2048, 65535, 1, 1},
      {"draw at v", 12, 1024000, 1280, 1, 1},
      {"draw above v", 12, 1024000, 1281, 1, 0},
  };
  for (const Case& c : cases) {
    AimAndFireOptionalSound sound{c.sound, c.period, 20000, GenericEmitterRawPosition{0x1000, 0x1000}};
    AimAndFireEmitterMachine m = built(setup_with(shot_request(), sound));
    const DrivenRun run = drive(m, c.draw);
    EXPECT_EQ(run.sound_draws, c.draws) << c.name;
    EXPECT_EQ(run.sounds_played, c.plays) << c.name;
    // The flag follows the play and not the draw: in the last case one draw is made and the flag
    // stays false.
    EXPECT_EQ(m.optional_sound_committed(), c.plays == 1) << c.name;
    // Without the sound the child starts in the same resume as the draw.
    const std::size_t child_start = static_cast<std::size_t>(c.draws + c.plays);
    // Guards the index below. A draw with a play puts the child at index 2, a draw alone at 1, and
    // no sound at 0.
    ASSERT_GT(run.phases.size(), child_start) << c.name;
    EXPECT_EQ(run.phases[child_start], static_cast<std::uint8_t>(Phase::LookupEntrySource)) << c.name;
    // The completion's copy has to agree with the accessor checked above.
    EXPECT_EQ(std::get<poll_result::Completed>(run.end).completion.optional_sound_committed, c.plays == 1);
  }
}

TEST(AimAndFireTransaction, BuildChecks) {
  AimAndFireEmitterSetup same = setup_with(shot_request());
  // The owner still matches here, so the shared id is the one thing wrong.
  same.child_transaction_id = PARENT_TXN;
  EXPECT_EQ(AimAndFireEmitterMachine::build(same).error(),
            AimAndFireEmitterBuildError{build_error::ParentAndChildTransactionIdsMustDiffer{PARENT_TXN}});
  GenericEmitterRequest other = shot_request();
  // Source 8 against lease owner 7, with valid transaction ids, so the first check passes and the
  // second one fails.
  other.source_id = OWNER + 1;
  const AimAndFireEmitterBuildError mismatch = build_error::LeaseOwnerMismatch{OWNER, OWNER + 1};
  EXPECT_EQ(AimAndFireEmitterMachine::build(setup_with(other)).error(), mismatch);
}

// Sends wrong receipts to one machine in turn, then shows that the correct one is still accepted.
TEST(AimAndFireTransaction, ReceiptValidationKeepsTheParentOutstanding) {
  AimAndFireEmitterMachine m = built(setup_with(shot_request()));
  const auto w = std::get<poll_result::WrappedChildAction>(m.poll());
  // A second poll() reports the same phase as awaiting and hands out no new action.
  EXPECT_EQ(m.poll(), AimAndFireEmitterPoll{poll_result::Awaiting{w.phase}});
  const AimAndFireReceiptEnvelope good{LEASE, PARENT_TXN, w.action_sequence};
  const AimAndFireReceipt answer{w.phase, parent_receipt::Child{CHILD_TXN, child_answer(w.child, 0)}};
  AimAndFireEmitterLease other_lease = LEASE;
  // Same owner, different task visit: the lease comparison has to look beyond the entity id.
  other_lease.task_visit.task_id = 4;
  struct Case {
    AimAndFireReceiptEnvelope envelope;
    AimAndFireReceipt receipt;
    AimAndFireResumeFailure failure;
  };
  // The cases follow the order of the checks in resume(). Each one passes the checks before its
  // own, so the failure shows that the intended check refused it. The first action has sequence 1,
  // which makes 9 a mismatch. The last case gets as far as the child, which refuses a Draw body
  // for a lookup.
  const Case cases[] = {
      {{LEASE, PARENT_TXN + 1, w.action_sequence}, answer,
       resume_failure::ReceiptTransactionMismatch{PARENT_TXN, PARENT_TXN + 1}},
      {{other_lease, PARENT_TXN, w.action_sequence}, answer, resume_failure::ReceiptLeaseMismatch{LEASE, other_lease}},
      {{LEASE, PARENT_TXN, 9}, answer, resume_failure::ReceiptSequenceMismatch{w.action_sequence, 9}},
      {good, {AimAndFireEmitterPhase::draw_sound(), parent_receipt::SoundDraw{}},
       resume_failure::PhaseMismatch{w.phase, AimAndFireEmitterPhase::draw_sound()}},
      {good, {w.phase, parent_receipt::SoundPlayed{}}, resume_failure::UnexpectedResumeKind{w.phase}},
      {good, {w.phase, parent_receipt::Child{CHILD_TXN + 1, child_answer(w.child, 0)}},
       resume_failure::ChildTransactionMismatch{CHILD_TXN, CHILD_TXN + 1}},
      {good, {w.phase, parent_receipt::Child{CHILD_TXN, {Phase::LookupEntrySource, emitter::receipt::Draw{}}}},
       resume_failure::ChildProtocol{emitter::resume_failure::UnexpectedResumeKind{Phase::LookupEntrySource}}},
  };
  for (const Case& c : cases) EXPECT_EQ(m.resume(c.envelope, c.receipt).error(), c.failure);
  // After seven refusals the action is still the open one.
  EXPECT_EQ(m.poll(), AimAndFireEmitterPoll{poll_result::Awaiting{w.phase}});
  // Succeeds because the parent put the saved child sequence back after the child's refusal in the
  // last case.
  EXPECT_TRUE(m.resume(good, answer).has_value());
  const auto next = std::get<poll_result::WrappedChildAction>(m.poll());
  // Refused receipts use up no sequence, so the next action has number 2.
  EXPECT_EQ(next.action_sequence, w.action_sequence + 1);
  EXPECT_EQ(next.phase, AimAndFireEmitterPhase::generic(Phase::CommitInitialCadence));
}

// The sound has a valid period and a position, so the visit starts at the draw, and the child has
// not been started when the block arrives.
TEST(AimAndFireTransaction, AnExternalSoundReceiptBlocks) {
  AimAndFireOptionalSound sound{12, 2048, 20000, GenericEmitterRawPosition{}};
  AimAndFireEmitterMachine m = built(setup_with(shot_request(), sound));
  const auto d = std::get<poll_result::DrawOptionalSoundRandom>(m.poll());
  // resume() reports success here: an External receipt is a valid answer, and its effect shows at
  // the next poll().
  ASSERT_TRUE(m.resume({LEASE, PARENT_TXN, d.action_sequence},
                       {AimAndFireEmitterPhase::draw_sound(),
                        parent_receipt::External{AimAndFireExternalReason::SharedRandomUnavailable}})
                  .has_value());
  // The record names the draw phase together with the reason the caller gave.
  const auto blocked = std::get<poll_result::Blocked>(m.poll());
  const AimAndFireEmitterBlockReason external =
      block_reason::External{AimAndFireEmitterPhase::draw_sound(), AimAndFireExternalReason::SharedRandomUnavailable};
  EXPECT_EQ(blocked.block.reason, external);
}

// Leaving counter mode with zero elapsed time makes the child stop with its own block reason,
// which the parent has to report wrapped but unchanged.
TEST(AimAndFireTransaction, AChildBlockBlocksTheParent) {
  GenericEmitterRequest r = shot_request();
  r.counter_mode = false;
  r.elapsed = 0;
  AimAndFireEmitterMachine m = built(setup_with(r));
  const DrivenRun run = drive(m);
  const auto& blocked = std::get<poll_result::Blocked>(run.end);
  EXPECT_EQ(blocked.block.reason, AimAndFireEmitterBlockReason{block_reason::GenericEmitter{
                                      emitter::block::ZeroElapsedCadenceDivision{}}});
}

// build() accepts the highest value as the first sequence; the stop comes when poll() tries to
// issue it. The test catches the stop as an exception of type FatalStop and compares the full
// message.
TEST(AimAndFireTransaction, ACallbackCannotIssueTheLastSequence) {
  AimAndFireEmitterMachine m = built(setup_with(shot_request()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT([&] { m.poll(); }, testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq("one Aim-and-Fire callback cannot issue u64::MAX actions")));
}

}  // namespace qel_game::aim_and_fire_transaction::aim_and_fire_transaction_test
