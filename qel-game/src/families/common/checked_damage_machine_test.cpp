/*
 * Drives the checked-damage machine one answer at a time and checks which phase it asks for next,
 * what data that request carries and how the transaction ends. Apart from the case that calls
 * begin, the cases start from a machine built to stand at the generic entry. A helper plays the
 * caller: it echoes the phase and sequence that are out, then issues the next number. Cases that
 * need a wrong receipt, an external result or a throw call resume directly.
 */
#include "qel_game/families/common/checked_damage_machine.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::checked_damage::checked_damage_machine_test {

using Phase = CheckedDamagePhase;
using RK = CheckedDamageResultKind;

// The low 32 bits are 9, the same number as the target handle used below, and the upper half is 3.
// The replacement case changes only the upper half.
constexpr std::uint64_t ALLOCATION = 0x300000009ull;
constexpr std::uint64_t TYPE = 40;

// A machine whose damage has passed the filter and the modifier: the
// generic entry is next, with its action out as sequence 1.
CheckedDamageMachine at_generic_entry(std::int32_t accepted) {
  // begin is not called, so the state a running machine would hold is set by hand. Handle 9 stands
  // in both the request and the delivery, and the accepted damage equals the first delivered
  // amount, as though nothing had scaled it.
  CheckedDamageMachine m;
  m.transaction_id = 9;
  m.request.target_handle = 9;
  m.delivery = DamageDeliveryRecord{{{1, 0}, {accepted, 0}}, 9, 0};
  m.accepted_damage_raw = accepted;
  m.stage = CheckedDamageActiveStage{Phase::ResolveGenericDamageEntry};
  // A resume has to quote sequence 1; the next number starts at 2 so that answer can hand it out
  // for the following action.
  m.issued_action_sequence = 1;
  m.next_action_sequence = 2;
  return m;
}

// Answers the action that is out and marks the next one out.
void answer(CheckedDamageMachine& m, CheckedDamageActionResult r) {
  // Callers leave the phase out of their results because it is copied here from the active stage.
  // The machine must therefore be active, with a sequence issued, whenever this runs.
  r.phase = m.active()->phase;
  // A fatal assertion in a helper returns from the helper only, so the calling test goes on after
  // a refused answer. The printed phase tells which step it was.
  ASSERT_TRUE(m.resume(m.transaction_id, *m.issued_action_sequence, r).has_value()) << int(r.phase);
  // Once the machine has completed or blocked there is no active stage, and no new number is
  // handed out.
  if (m.active() != nullptr) m.issued_action_sequence = m.next_action_sequence++;
}

TargetSample present(std::uint32_t flags, std::int32_t health = 50) {
  return {SampleState::Present, ALLOCATION, flags, 0, health};
}

// Leaves the phase unset, for answer to fill in. A buffer of 0 leads straight to the hit sound,
// with no buffer commit in between.
CheckedDamageActionResult entry(std::int32_t buffer, std::uint32_t flags = 0x8000) {
  return {.kind = RK::GenericEntry,
          .target = present(flags),
          .pre_health_buffer_raw = buffer,
          .type_record = Resolved<std::uint64_t>::of(TYPE),
          .local_player_type = Resolved<std::uint8_t>::of(1)};
}

TEST(CheckedDamageMachine, BufferLargerThanTheDamageAbsorbsAllOfIt) {
  CheckedDamageMachine m = at_generic_entry(30);
  answer(m, entry(50));
  ASSERT_EQ(m.active()->phase, Phase::CommitPreHealthBuffer);
  // The buffer pays first: 50 - 30 leaves 20 in it and 0 damage for health.
  EXPECT_EQ(m.active()->data.buffer, (PreHealthBufferCommit{9, ALLOCATION, 50, 20, 0}));
  answer(m, {.kind = RK::BufferCommitted, .target = present(0x8000)});
  answer(m,
         {.kind = RK::GenericHitSound, .target = present(0x8000), .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHitCallback, .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHealth, .target = present(0x8000, 50)});
  ASSERT_EQ(m.active()->phase, Phase::CommitGenericHealth);
  // The health commit is still issued when the buffer took everything: 50 - 0 = 50.
  EXPECT_EQ(m.active()->data.health, (GenericHealthCommit{9, ALLOCATION, 50, 0, 50}));
}

TEST(CheckedDamageMachine, LethalHitOnADyingTargetGoesStraightToTheOriginalTarget) {
  CheckedDamageMachine m = at_generic_entry(80);
  answer(m, entry(0));
  answer(m,
         {.kind = RK::GenericHitSound, .target = present(0x8000), .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHitCallback, .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHealth, .target = present(0x8000, 50)});
  // 80 damage against 50 health commits -30, which sends the machine to the death entry and not
  // along the survivor path.
  answer(m, {.kind = RK::GenericHealthCommitted, .target = present(0x8000, -30)});
  ASSERT_EQ(m.active()->phase, Phase::ResolveDeathEntry);
  // The sample now carries 0x4000 besides 0x8000. With it the next request is already the sample
  // of the original target, with no other death phase in between.
  answer(m, {.kind = RK::DeathEntry, .target = present(0xC000), .type_record = Resolved<std::uint64_t>::of(TYPE)});
  EXPECT_EQ(m.active()->phase, Phase::SampleOriginalTargetAfterDeath);
}

TEST(CheckedDamageMachine, ReplacedTargetBlocksWithBothIdentities) {
  CheckedDamageMachine m = at_generic_entry(30);
  answer(m, entry(0));
  TargetSample replaced = present(0x8000);
  // Adding 2^32 turns 0x300000009 into 0x400000009. The low half is unchanged, so the block below
  // shows that more than the low 32 bits are compared.
  replaced.allocation_identity = ALLOCATION + (1ull << 32);
  answer(m, {.kind = RK::GenericHitSound, .target = replaced, .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  EXPECT_EQ(m.stage,
            CheckedDamageStage{(CheckedDamageBlock{.kind = CheckedDamageBlockKind::CachedGenericTargetIdentityMismatch,
                                                   .phase = Phase::SampleGenericHitSound,
                                                   .expected = ALLOCATION,
                                                   .actual = replaced.allocation_identity})});
}

TEST(CheckedDamageMachine, RemoteTargetIsForwardedWithTheDamagesLowBits) {
  CheckedDamageMachine m = at_generic_entry(0x12345);
  // Bit 0x80000000 on top of the usual 0x8000 is what differs from the entry answers of the local
  // cases, and it turns the next request into a forward.
  answer(m, entry(0, 0x80008000u));
  ASSERT_EQ(m.active()->phase, Phase::ForwardRemoteDamage);
  // The request carries the low 16 bits, 0x12345 & 0xFFFF = 0x2345, while the completion below
  // still reports the whole 0x12345.
  EXPECT_EQ(m.active()->data.forward, (RemoteDamageForwardRequest{9, 0x2345, 9}));
  answer(m, CheckedDamageActionResult::performed(Phase::ForwardRemoteDamage));
  EXPECT_EQ(m.stage, CheckedDamageStage{(CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::ReturnedNonZero,
                                                                 .accepted_damage_raw = 0x12345})});
}

TEST(CheckedDamageMachine, RefusedResumesChangeNothing) {
  CheckedDamageMachine m = at_generic_entry(30);
  const CheckedDamageMachine before = m;
  struct Case {
    std::uint64_t id, sequence;
    CheckedDamageActionResult result;
    ResumeErrorKind error;
  };
  // Each row breaks one thing: transaction 8 for 9, sequence 2 for 1, a result for another phase,
  // and the right phase with a kind it does not take.
  const Case cases[] = {
      {8, 1, entry(0), ResumeErrorKind::ReceiptTransactionMismatch},
      {9, 2, entry(0), ResumeErrorKind::ReceiptSequenceMismatch},
      {9, 1, CheckedDamageActionResult::performed(Phase::ForwardRemoteDamage), ResumeErrorKind::PhaseMismatch},
      {9, 1, CheckedDamageActionResult::performed(Phase::ResolveGenericDamageEntry),
       ResumeErrorKind::UnexpectedResumeKind},
  };
  for (const Case& c : cases) {
    CheckedDamageActionResult r = c.result;
    // entry() carries no phase, so the first two rows get the right one here and differ from a
    // good receipt in one number only. The other two already carry the phase they mean to send.
    if (c.error != ResumeErrorKind::PhaseMismatch && c.error != ResumeErrorKind::UnexpectedResumeKind) {
      r.phase = Phase::ResolveGenericDamageEntry;
    }
    const auto resumed = m.resume(c.id, c.sequence, r);
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().error, c.error);
    // One machine serves all the rows, so a refusal that moved the stage or used up the sequence
    // would spoil the rows after it.
    EXPECT_EQ(m.stage, before.stage);
    EXPECT_EQ(m.issued_action_sequence, before.issued_action_sequence);
  }
  // Sequence 1 was the right one until now; with nothing issued, the same receipt is refused.
  m.issued_action_sequence.reset();
  EXPECT_EQ(m.resume(9, 1, entry(0)).error().error, ResumeErrorKind::NoOutstandingAction);
}

TEST(CheckedDamageMachine, ExternalResultBlocksAtItsPhase) {
  CheckedDamageMachine m = at_generic_entry(30);
  // The resume itself succeeds: an external result is a valid answer, and its effect shows in the
  // stage, which becomes a block with the given reason.
  ASSERT_TRUE(m.resume(9, 1,
                       CheckedDamageActionResult::external(Phase::ResolveGenericDamageEntry,
                                                           CheckedDamageExternalReason::RuntimeReadUnavailable)));
  EXPECT_EQ(m.stage,
            CheckedDamageStage{(CheckedDamageBlock{.kind = CheckedDamageBlockKind::External,
                                                   .phase = Phase::ResolveGenericDamageEntry,
                                                   .reason = CheckedDamageExternalReason::RuntimeReadUnavailable})});
}

TEST(CheckedDamageMachine, BeginDecidesTheFirstStage) {
  damage::DamageProfile pass;
  // 256 is 1.0 in Q8, so the 30 delivered below stays 30 * 256 / 256 = 30 and no row ends early
  // for lack of damage.
  pass.multipliers_q8.fill(256);
  const auto bound = Resolved<Resolved<damage::DamageProfile>>::of(Resolved<damage::DamageProfile>::of(pass));
  struct Case {
    const char* name;
    Resolved<CheckedDamageAdmissionTarget> admission;
    Resolved<Resolved<damage::DamageProfile>> binding;
    std::array<std::int32_t, 2> channels;
    CheckedDamageStage first;
  };
  // Passes admission with flag 0x8000 and has no modifier address. Each of the two copies below
  // changes one field, so its row shows the effect of that field alone.
  const CheckedDamageAdmissionTarget open{ALLOCATION, 0x8000, 0, {}};
  CheckedDamageAdmissionTarget modified = open;
  modified.modifier_address = Resolved<std::uint32_t>::of(0x421910);
  CheckedDamageAdmissionTarget closed = open;
  closed.state_flags_at_0x08 = 0;
  const Case cases[] = {
      {"no target",
       Resolved<CheckedDamageAdmissionTarget>::none(),
       bound,
       {1, 0},
       CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::TargetMissing}},
      {"admission disabled",
       Resolved<CheckedDamageAdmissionTarget>::of(closed),
       bound,
       {1, 0},
       CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::ReturnedZero,
                               .zero_reason = ReturnedZeroReason::AdmissionDisabled}},
      {"binding unresolved",
       Resolved<CheckedDamageAdmissionTarget>::of(open),
       Resolved<Resolved<damage::DamageProfile>>::unresolved(),
       {1, 0},
       CheckedDamageBlock{.kind = CheckedDamageBlockKind::UnresolvedFilterBinding}},
      {"bad channel",
       Resolved<CheckedDamageAdmissionTarget>::of(open),
       bound,
       {7, 0},
       CheckedDamageBlock{.kind = CheckedDamageBlockKind::InvalidDamageChannel, .slot = 0, .channel = 7}},
      {"modifier",
       Resolved<CheckedDamageAdmissionTarget>::of(modified),
       bound,
       {1, 0},
       CheckedDamageActiveStage{Phase::DamageModifier}},
      {"plain",
       Resolved<CheckedDamageAdmissionTarget>::of(open),
       bound,
       {1, 0},
       CheckedDamageActiveStage{Phase::ResolveGenericDamageEntry}},
  };
  for (const Case& c : cases) {
    CheckedDamageMachine m;
    m.request.admission_target = c.admission;
    m.request.filter_binding = c.binding;
    m.delivery = DamageDeliveryRecord{{c.channels, {30, 0}}, 9, 0};
    m.begin(9);
    // A non-fatal check, so one wrong row does not hide the rest; the name tells which row it was.
    EXPECT_EQ(m.stage, c.first) << c.name;
  }
}

TEST(CheckedDamageMachine, LostDeliveryOnTheSurvivorTailIsAFatalStop) {
  CheckedDamageMachine m = at_generic_entry(30);
  answer(m, entry(0));
  answer(m,
         {.kind = RK::GenericHitSound, .target = present(0x8000), .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHitCallback, .type_identity = Resolved<std::uint64_t>::of(TYPE)});
  answer(m, {.kind = RK::GenericHealth, .target = present(0x8000, 50)});
  // 50 - 30 = 20 is above zero, so the machine takes the survivor path and not the death entry.
  answer(m, {.kind = RK::GenericHealthCommitted, .target = present(0x8000, 20)});
  // Taking the record away in mid-transaction breaks a state the survivor tail relies on. That is
  // met by a throw, not by a block or a refused resume.
  m.delivery.reset();
  EXPECT_THROW(
      (void)m.resume(
          9, *m.issued_action_sequence,
          {.kind = RK::SurvivorNetworkTail, .phase = Phase::SampleSurvivorNetworkTail, .target = present(0x8000)}),
      qel_core::FatalStop);
}

}  // namespace qel_game::checked_damage::checked_damage_machine_test
