/*
 * Carries one damage event through its stages without performing any effect itself. begin()
 * filters the damage and picks the first stage; after that each stage names an action for the
 * caller, and resume() takes the result and moves on to another stage, a block or a completion. A
 * result counts only with the receipt of the outstanding action, so a sequence number must be
 * issued before each resume(). The target and type identities cached at the generic and death
 * entries are compared with later samples, so the event cannot carry on against a different
 * object.
 */
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/common/checked_damage_machine.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_game/hits/checked_damage.hpp"

namespace qel_game::checked_damage {

namespace {

using Phase = CheckedDamagePhase;
using BK = CheckedDamageBlockKind;
using RK = CheckedDamageResultKind;

constexpr std::uint32_t DYING_FLAG = 0x4000;
constexpr std::uint32_t PLAYER_KILL_FLAG = 0x1000000;
// Tested in second_flags, while the other flags here are bits of the state flags.
constexpr std::uint32_t MANAGED_DEATH_FLAG = 0x20;
constexpr std::uint32_t ADMISSION_FLAG = 0x8000;
constexpr std::uint32_t PLAYER_CRAFT_SOURCE = qel_game::entity::entity_type::PLAYER_CRAFT;

// The top bit marks a target that is not to be changed here: its damage is forwarded, and a death
// found on it goes no further.
bool remote_owned(std::uint32_t state_flags) { return (state_flags & 0x80000000u) != 0; }

// The result kind each stage takes.
RK taken_kind(Phase phase) {
  switch (phase) {
    case Phase::DamageModifier:
      return RK::Modifier;
    case Phase::ResolveGenericDamageEntry:
      return RK::GenericEntry;
    case Phase::CommitPreHealthBuffer:
      return RK::BufferCommitted;
    case Phase::SampleGenericHitSound:
      return RK::GenericHitSound;
    case Phase::SampleGenericHitCallback:
      return RK::GenericHitCallback;
    case Phase::SampleGenericHealth:
      return RK::GenericHealth;
    case Phase::CommitGenericHealth:
      return RK::GenericHealthCommitted;
    case Phase::SampleSurvivorNetworkTail:
      return RK::SurvivorNetworkTail;
    case Phase::ResolveDeathEntry:
      return RK::DeathEntry;
    case Phase::CommitDeathState:
      return RK::DeathStateCommitted;
    case Phase::SampleDeathSound:
      return RK::DeathSound;
    case Phase::SampleDeathAttachment:
      return RK::DeathAttachment;
    case Phase::CommitDeathAttachmentClear:
      return RK::DeathAttachmentClear;
    case Phase::SampleDeathCallback:
      return RK::DeathCallback;
    case Phase::SampleDeathTargetAfterCallback:
      return RK::DeathTargetAfterCallback;
    case Phase::SampleOriginalTargetAfterDeath:
      return RK::OriginalTargetAfterDeath;
    case Phase::SampleDeathNetworkTail:
      return RK::DeathNetworkTail;
    // The phases left over are effects that report only that they were done. A new phase that
    // returns data needs its own case above, or resume() refuses its result as
    // UnexpectedResumeKind.
    default:
      return RK::Performed;
  }
}

CheckedDamageBlock block(BK kind) { return {.kind = kind}; }
CheckedDamageBlock block_at(BK kind, Phase phase) { return {.kind = kind, .phase = phase}; }
CheckedDamageBlock mismatch(BK kind, std::optional<Phase> phase, std::uint64_t expected, std::uint64_t actual) {
  return {.kind = kind, .phase = phase, .expected = expected, .actual = actual};
}

// Data starts out empty, so nothing carries over from the stage before unless it is passed in.
CheckedDamageActiveStage at(Phase phase, CheckedDamageStageData data = {}) { return {phase, data}; }

// The difference is taken in 64 bits and then clamped: INT32_MIN minus 1 stays INT32_MIN instead
// of overflowing.
std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} - b, INT32_MIN, INT32_MAX));
}

// Works out one transition. It is built for a single resume(), writes what later stages need into
// the machine, and returns the next stage for resume() to store.
struct Step {
  CheckedDamageMachine& m;
  Phase phase;

  // Reports the damage from before the buffer took its share: 30 accepted against a buffer of 50
  // still returns 30. Zero can only come from the modifier, because begin() ends the event itself
  // when the filter leaves nothing.
  CheckedDamageCompletion accepted() const {
    if (m.accepted_damage_raw != 0) {
      return {.kind = CheckedDamageCompletion::Kind::ReturnedNonZero, .accepted_damage_raw = m.accepted_damage_raw};
    }
    return {.kind = CheckedDamageCompletion::Kind::ReturnedZero,
            .zero_reason = ReturnedZeroReason::ModifierReturnedZero};
  }

  // The identity checks of a stage against a cached identity; none when it holds.
  std::optional<CheckedDamageBlock> check(SampleState state, std::uint64_t actual,
                                          const std::optional<std::uint64_t>& cached, BK missing, BK unresolved,
                                          BK differs, const char* cache_text) const {
    // The entry stage fills the cache before any stage that checks it, so an empty cache means the
    // stages ran out of order, and that stops the program instead of giving a block.
    if (!cached) qel_core::fatal_stop(cache_text);
    if (state == SampleState::Missing) return block_at(missing, phase);
    if (state == SampleState::Unresolved) return block_at(unresolved, phase);
    // The same handle can lead to another allocation by now, so the identity decides and not the
    // mere presence of a sample.
    if (actual != *cached) return mismatch(differs, phase, *cached, actual);
    return std::nullopt;
  }
  std::optional<CheckedDamageBlock> generic_target(const TargetSample& t) const {
    return check(t.state, t.allocation_identity, m.generic_target_allocation_identity, BK::MissingCachedGenericTarget,
                 BK::UnresolvedCachedGenericTarget, BK::CachedGenericTargetIdentityMismatch,
                 "active generic stage has a cached target identity");
  }
  std::optional<CheckedDamageBlock> generic_type(const Resolved<std::uint64_t>& t) const {
    return check(t.state, t.value, m.generic_type_record_identity, BK::MissingCachedGenericType,
                 BK::UnresolvedCachedGenericType, BK::CachedGenericTypeIdentityMismatch,
                 "active generic type stage has a cached type identity");
  }
  // Kept apart from the generic target: the death entry samples the target again and caches what
  // it finds.
  std::optional<CheckedDamageBlock> death_target(const TargetSample& t) const {
    return check(t.state, t.allocation_identity, m.death_target_allocation_identity, BK::MissingCachedDeathTarget,
                 BK::UnresolvedCachedDeathTarget, BK::CachedDeathTargetIdentityMismatch,
                 "active death stage has a cached target identity");
  }
  std::optional<CheckedDamageBlock> death_type(const Resolved<std::uint64_t>& t) const {
    return check(t.state, t.value, m.death_type_record_identity, BK::MissingCachedDeathType,
                 BK::UnresolvedCachedDeathType, BK::CachedDeathTypeIdentityMismatch,
                 "active death type stage has a cached type identity");
  }
  // After the death the original target is checked without a phase.
  std::optional<CheckedDamageBlock> original_target(const TargetSample& t) const {
    if (!m.generic_target_allocation_identity)
      qel_core::fatal_stop("active generic stage has a cached target identity");
    if (t.state == SampleState::Missing) return block(BK::MissingOriginalGenericTargetAfterDeath);
    if (t.state == SampleState::Unresolved) return block(BK::UnresolvedOriginalGenericTargetAfterDeath);
    if (t.allocation_identity != *m.generic_target_allocation_identity) {
      return mismatch(BK::OriginalGenericTargetIdentityMismatch, std::nullopt, *m.generic_target_allocation_identity,
                      t.allocation_identity);
    }
    return std::nullopt;
  }
  // A delivery may be absent at the start, and the modifier can replace it. The stages that need
  // its source type come through here, so an absent one stops the program.
  const DamageDeliveryRecord& delivery() const {
    if (!m.delivery) qel_core::fatal_stop("active checked-damage path retains a non-null delivery");
    return *m.delivery;
  }
  // After the buffer: a dying target completes, else the type record decides.
  CheckedDamageStage after_buffer(std::uint32_t state_flags) const {
    // A target that is already dying gets no hit sound, no callback and no loss of health, though
    // its buffer may have been reduced.
    if ((state_flags & DYING_FLAG) != 0) return accepted();
    // The state was stored at the generic entry. A record that is absent or unresolved blocks only
    // here, so it does not matter for a remote or dying target.
    switch (m.generic_type_record_runtime.state) {
      case SampleState::Present:
        return at(Phase::SampleGenericHitSound);
      case SampleState::Unresolved:
        return block(BK::UnresolvedGenericTypeRecord);
      case SampleState::Missing:
        return block(BK::MissingGenericTypeRecord);
    }
    return block(BK::MissingGenericTypeRecord);
  }

  CheckedDamageStage generic_entry(const CheckedDamageActionResult& r) {
    if (r.local_player_type.state == SampleState::Unresolved) return block(BK::UnresolvedGenericCallLocalPlayerType);
    // Kept for the network tail, which sends this value and not the type at the time of sending.
    m.local_player_type_at_generic_call = r.local_player_type.value;
    if (r.target.state == SampleState::Unresolved) return block(BK::UnresolvedGenericTarget);
    // No target is not an error at this point: the accepted damage is still returned.
    if (r.target.state == SampleState::Missing) return accepted();
    m.generic_target_allocation_identity = r.target.allocation_identity;
    // Comes before the buffer and the type record, so neither is looked at for a remote target.
    if (remote_owned(r.target.state_flags)) {
      if (!m.delivery) qel_core::fatal_stop("generic damage follows a non-null delivery");
      CheckedDamageStageData data;
      // The forwarded amount has 16 bits: an accepted 70000 would go out as 4464.
      data.forward = {m.request.target_handle, static_cast<std::uint16_t>(m.accepted_damage_raw),
                      m.delivery->source_entity_type_raw};
      return at(Phase::ForwardRemoteDamage, data);
    }
    m.generic_type_record_runtime = r.type_record;
    // Cached only when present. The stages that check it are reached through after_buffer(), which
    // blocks in the other two states.
    if (r.type_record.state == SampleState::Present) m.generic_type_record_identity = r.type_record.value;
    const std::int32_t buffer = r.pre_health_buffer_raw;
    if (buffer > 0) {
      // Damage 80 against a buffer of 50 leaves 30 for health and 0 in the buffer; damage 30
      // leaves 0 for health and 20 in the buffer. Both results stop at zero. A remainder of 0 does
      // not end the event: the hit sound, the callback and the health commit still follow.
      const std::int32_t remainder = std::max(0, saturating_sub(m.accepted_damage_raw, buffer));
      m.damage_after_buffer_raw = remainder;
      CheckedDamageStageData data;
      data.buffer = {m.request.target_handle, r.target.allocation_identity, buffer,
                     std::max(0, saturating_sub(buffer, m.accepted_damage_raw)), remainder};
      return at(Phase::CommitPreHealthBuffer, data);
    }
    // A buffer of zero or less absorbs nothing and needs no commit.
    m.damage_after_buffer_raw = m.accepted_damage_raw;
    return after_buffer(r.target.state_flags);
  }

  CheckedDamageStage network_tail(const CheckedDamageActionResult& r, BK unresolved_player, Phase submit,
                                  bool player_source_only) {
    // The survivor's tail is due when the sample sets both of its flags.
    const bool due = player_source_only ? r.tail_due && r.network_flag : r.tail_due;
    // The survivor's message goes out only for hits from the player craft. The one after a death
    // goes out for any source.
    if (!due || (player_source_only && delivery().source_entity_type_raw != PLAYER_CRAFT_SOURCE)) return accepted();
    // Tested after the early return, so an unresolved player type blocks only when a message is
    // due.
    if (r.local_player_type_unresolved) return block(unresolved_player);
    CheckedDamageStageData data;
    data.network.network_flag = r.network_flag ? 1 : 0;
    if (delivery().source_entity_type_raw == PLAYER_CRAFT_SOURCE || player_source_only) {
      // Uses the value taken at the generic entry. The current sample only tells whether the type
      // can be resolved.
      if (!m.local_player_type_at_generic_call) qel_core::fatal_stop("generic entry captured the fourth argument");
      data.network.local_player_type = m.local_player_type_at_generic_call;
    }
    return at(submit, data);
  }

  // Takes the result of the stage just finished. The checks in a case run before the next stage is
  // chosen, so a block leaves the later effects undone.
  CheckedDamageStage run(const CheckedDamageActiveStage& current, const CheckedDamageActionResult& r) {
    switch (phase) {
      case Phase::SelectZeroDamageFeedback:
        return at(Phase::PlayZeroDamageFeedback);
      case Phase::PlayZeroDamageFeedback:
        // Ends with the same reason as a filtered hit without feedback, so the feedback makes no
        // difference to the outcome.
        return CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::ReturnedZero,
                                       .zero_reason = ReturnedZeroReason::FilteredOut};
      case Phase::DamageModifier:
        // The modifier replaces both the amount and the delivery, so later tests of the source
        // type read the new delivery. It may return 0, and the event still goes on to the generic
        // entry.
        m.accepted_damage_raw = r.modifier_damage_raw;
        m.delivery = r.modifier_delivery;
        return at(Phase::ResolveGenericDamageEntry);
      case Phase::ResolveGenericDamageEntry:
        return generic_entry(r);
      case Phase::ForwardRemoteDamage:
        return accepted();
      case Phase::CommitPreHealthBuffer:
        if (auto b = generic_target(r.target)) return *b;
        // Uses the flags sampled after the commit, so a target that began dying in the meantime is
        // caught.
        return after_buffer(r.target.state_flags);
      case Phase::SampleGenericHitSound:
        if (auto b = generic_target(r.target)) return *b;
        if (auto b = generic_type(r.type_identity)) return *b;
        if (r.sound_id.state == SampleState::Unresolved) return block(BK::UnresolvedGenericHitSound);
        if (r.sound_id.state == SampleState::Present) {
          CheckedDamageStageData data;
          data.sound_id = r.sound_id.value;
          data.position_raw = r.sound_position_raw;
          return at(Phase::PlayGenericHitSound, data);
        }
        // A type with no sound is normal and goes straight to its callback; only an unresolved
        // sound blocks.
        return at(Phase::SampleGenericHitCallback);
      case Phase::PlayGenericHitSound:
        return at(Phase::SampleGenericHitCallback);
      case Phase::SampleGenericHitCallback:
        // Only the type record is compared here; the target is checked again when health is
        // sampled.
        if (auto b = generic_type(r.type_identity)) return *b;
        if (r.callback.state == SampleState::Unresolved) return block(BK::UnresolvedGenericHitCallback);
        if (r.callback.state == SampleState::Present) {
          CheckedDamageStageData data;
          data.callback = r.callback.value;
          return at(Phase::GenericHitCallback, data);
        }
        return at(Phase::SampleGenericHealth);
      case Phase::GenericHitCallback:
        return at(Phase::SampleGenericHealth);
      case Phase::SampleGenericHealth: {
        if (auto b = generic_target(r.target)) return *b;
        CheckedDamageStageData data;
        // Health is read after the hit callback, so a change made by the callback counts. With 100
        // health and 30 damage left after the buffer, the stage carries 70 for the caller to
        // store.
        data.health = {m.request.target_handle, r.target.allocation_identity, r.target.health_raw,
                       m.damage_after_buffer_raw, saturating_sub(r.target.health_raw, m.damage_after_buffer_raw)};
        return at(Phase::CommitGenericHealth, data);
      }
      case Phase::CommitGenericHealth:
        if (auto b = generic_target(r.target)) return *b;
        // Decided by the health worked out one stage earlier, not by the new sample. Exactly 0 is
        // a death.
        return current.data.health.health_after_raw <= 0 ? at(Phase::ResolveDeathEntry)
                                                         : at(Phase::SampleSurvivorNetworkTail);
      case Phase::SampleSurvivorNetworkTail:
        if (auto b = generic_target(r.target)) return *b;
        (void)delivery();
        // The delivery is required even when no message turns out to be due.
        return network_tail(r, BK::UnresolvedSurvivorLocalPlayerType, Phase::SubmitSurvivorNetwork, true);
      case Phase::SubmitSurvivorNetwork:
        return accepted();
      case Phase::ResolveDeathEntry: {
        if (r.target.state == SampleState::Unresolved) return block(BK::UnresolvedDeathTarget);
        if (r.target.state == SampleState::Present) {
          // Cached before the remote and dying tests, but only the local death path goes on to
          // check it.
          m.death_target_allocation_identity = r.target.allocation_identity;
          if (remote_owned(r.target.state_flags)) return accepted();
          // The dying flag keeps a death from being run twice: a target that already has it skips
          // the state change, the sound, the attachment and the callback.
          if ((r.target.state_flags & DYING_FLAG) == 0) {
            if (r.type_record.state == SampleState::Unresolved) return block(BK::UnresolvedDeathTypeRecord);
            if (r.type_record.state == SampleState::Missing) return block(BK::MissingDeathTypeRecord);
            m.death_type_record_identity = r.type_record.value;
            CheckedDamageStageData data;
            // The flags from before the change go along with the commit.
            data.state_flags_before = r.target.state_flags;
            return at(Phase::CommitDeathState, data);
          }
        }
        // Reached when the target is gone or was already dying. The next stage then checks the
        // target from the generic entry, and blocks if that one is missing.
        return at(Phase::SampleOriginalTargetAfterDeath);
      }
      case Phase::CommitDeathState:
        if (auto b = death_target(r.target)) return *b;
        return at(Phase::SampleDeathSound);
      case Phase::SampleDeathSound:
        if (auto b = death_target(r.target)) return *b;
        if (auto b = death_type(r.type_identity)) return *b;
        if (r.sound_id.state == SampleState::Unresolved) return block(BK::UnresolvedDeathSound);
        if (r.sound_id.state == SampleState::Present) {
          CheckedDamageStageData data;
          data.sound_id = r.sound_id.value;
          data.position_raw = r.sound_position_raw;
          return at(Phase::PlayDeathSound, data);
        }
        return at(Phase::SampleDeathAttachment);
      case Phase::PlayDeathSound:
        return at(Phase::SampleDeathAttachment);
      case Phase::SampleDeathAttachment:
        if (auto b = death_target(r.target)) return *b;
        // An attachment must be released before its field is cleared, so a present one takes two
        // stages. With none, both are passed over.
        if (r.attachment.state == SampleState::Unresolved) return block(BK::UnresolvedDeathAttachment);
        if (r.attachment.state == SampleState::Present) {
          CheckedDamageStageData data;
          data.attachment = r.attachment.value;
          return at(Phase::ReleaseDeathAttachment, data);
        }
        return at(Phase::SampleDeathCallback);
      case Phase::ReleaseDeathAttachment:
        // Hands the data on, so the clearing stage still knows which attachment was released.
        return at(Phase::CommitDeathAttachmentClear, current.data);
      case Phase::CommitDeathAttachmentClear:
        if (auto b = death_target(r.target)) return *b;
        return at(Phase::SampleDeathCallback);
      case Phase::SampleDeathCallback:
        if (auto b = death_type(r.type_identity)) return *b;
        if (r.callback.state == SampleState::Unresolved) return block(BK::UnresolvedDeathCallback);
        if (r.callback.state == SampleState::Present) {
          CheckedDamageStageData data;
          data.callback = r.callback.value;
          return at(Phase::DeathCallback, data);
        }
        // With no death callback the flags are not sampled again, so a managed death is finalized
        // only after a callback has run.
        return at(Phase::SampleOriginalTargetAfterDeath);
      case Phase::DeathCallback:
        return at(Phase::SampleDeathTargetAfterCallback);
      case Phase::SampleDeathTargetAfterCallback:
        if (auto b = death_target(r.target)) return *b;
        // The callback can undo the death. If the dying flag is gone, the event ends here without
        // kill feedback or a network message.
        if ((r.target.state_flags & DYING_FLAG) == 0) return accepted();
        return (r.target.second_flags & MANAGED_DEATH_FLAG) != 0 ? at(Phase::FinalizeManagedDeath)
                                                                 : at(Phase::SampleOriginalTargetAfterDeath);
      case Phase::FinalizeManagedDeath:
        return at(Phase::SampleOriginalTargetAfterDeath);
      case Phase::SampleOriginalTargetAfterDeath:
        // From here on the target of the generic entry counts again, not the one cached for the
        // death.
        if (auto b = original_target(r.target)) return *b;
        // Kill feedback needs both the flag on the target and the player craft as the source.
        if ((r.target.state_flags & PLAYER_KILL_FLAG) != 0 &&
            delivery().source_entity_type_raw == PLAYER_CRAFT_SOURCE) {
          return at(Phase::SelectPlayerKillFeedback);
        }
        return at(Phase::SampleDeathNetworkTail);
      case Phase::SelectPlayerKillFeedback:
        return at(Phase::SampleDeathNetworkTail);
      case Phase::SampleDeathNetworkTail:
        if (auto b = original_target(r.target)) return *b;
        // Passing false lets any source through and makes the network flag a value to send, not a
        // condition.
        return network_tail(r, BK::UnresolvedDeathLocalPlayerType, Phase::SubmitDeathNetwork, false);
      case Phase::SubmitDeathNetwork:
        return accepted();
    }
    // Each case above returns, so only a phase value the switch does not list gets here.
    return accepted();
  }
};

}  // namespace

std::optional<ReceiptRefusal> receipt_refusal(std::uint64_t own_transaction_id,
                                              const std::optional<std::uint64_t>& issued_sequence,
                                              std::uint64_t transaction_id, std::uint64_t sequence) {
  // With nothing outstanding there is no expected value, so the two numbers carry the transaction
  // and sequence the caller gave.
  if (!issued_sequence) return ReceiptRefusal{ResumeErrorKind::NoOutstandingAction, transaction_id, sequence};
  // Tested before the sequence, because equal sequence numbers from two transactions would say
  // nothing.
  if (transaction_id != own_transaction_id) {
    return ReceiptRefusal{ResumeErrorKind::ReceiptTransactionMismatch, own_transaction_id, transaction_id};
  }
  if (sequence != *issued_sequence) {
    return ReceiptRefusal{ResumeErrorKind::ReceiptSequenceMismatch, *issued_sequence, sequence};
  }
  return std::nullopt;
}

std::uint64_t issue_action_sequence(std::uint64_t& next_sequence, std::optional<std::uint64_t>& issued_sequence,
                                    const char* exhausted) {
  // The counter stops before it can wrap, so no number is given out twice. The largest value
  // itself is not issued.
  if (next_sequence == std::numeric_limits<std::uint64_t>::max()) qel_core::fatal_stop(exhausted);
  // Returns the current number and moves on: a counter at 7 issues 7 and is left at 8.
  const std::uint64_t sequence = next_sequence++;
  issued_sequence = sequence;
  return sequence;
}

std::expected<void, CheckedDamageResumeFailure> CheckedDamageMachine::resume(CheckedDamageTransactionId id,
                                                                             std::uint64_t sequence,
                                                                             const CheckedDamageActionResult& result) {
  const CheckedDamageReceipt receipt{id, sequence};
  if (auto refused = receipt_refusal(transaction_id, issued_action_sequence, id, sequence)) {
    return std::unexpected(CheckedDamageResumeFailure{receipt, refused->error, refused->expected, refused->actual});
  }
  const CheckedDamageActiveStage* current = active();
  if (current == nullptr) qel_core::fatal_stop("outstanding checked-damage receipt has an active phase");
  // Lets the caller report that an action failed, in any phase, before the kind is tested. The
  // event then becomes a block with the caller's reason and code. An external result for the wrong
  // phase falls through to the mismatch below.
  if (result.kind == RK::External && result.phase == current->phase) {
    stage = CheckedDamageBlock{.kind = BK::External,
                               .phase = current->phase,
                               .reason = result.external_reason,
                               .adapter_code = result.adapter_code};
    issued_action_sequence.reset();
    return {};
  }
  // A refused result changes neither the stage nor the issued number, so the caller can answer
  // again with the same receipt.
  if (result.phase != current->phase) {
    return std::unexpected(CheckedDamageResumeFailure{receipt, ResumeErrorKind::PhaseMismatch,
                                                      static_cast<std::uint64_t>(current->phase),
                                                      static_cast<std::uint64_t>(result.phase)});
  }
  if (result.kind != taken_kind(current->phase)) {
    return std::unexpected(CheckedDamageResumeFailure{receipt, ResumeErrorKind::UnexpectedResumeKind,
                                                      static_cast<std::uint64_t>(current->phase),
                                                      static_cast<std::uint64_t>(result.kind)});
  }
  // Copied so that run() reads stage data that does not depend on the field its result replaces.
  const CheckedDamageActiveStage taken = *current;
  Step step{*this, taken.phase};
  stage = step.run(taken, result);
  // Uses up the receipt, also when the result is a block, so the same answer cannot be applied
  // twice.
  issued_action_sequence.reset();
  return {};
}

void CheckedDamageMachine::begin(std::uint32_t source_entity_type_raw) {
  const auto& admission = request.admission_target;
  // Having no target is a finished event, while a target that could not be resolved is a block.
  if (admission.state == SampleState::Missing) {
    stage = CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::TargetMissing};
    return;
  }
  if (admission.state == SampleState::Unresolved) {
    stage = block(BK::UnresolvedAdmissionTarget);
    return;
  }
  // Without this flag the target takes no damage, and the filter need not be available.
  if ((admission.value.state_flags_at_0x08 & ADMISSION_FLAG) == 0) {
    stage = CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::ReturnedZero,
                                    .zero_reason = ReturnedZeroReason::AdmissionDisabled};
    return;
  }
  if (request.filter_binding.state == SampleState::Missing) {
    stage = block(BK::MissingFilterBinding);
    return;
  }
  if (request.filter_binding.state == SampleState::Unresolved) {
    stage = block(BK::UnresolvedFilterBinding);
    return;
  }
  const auto& profile = request.filter_binding.value;
  // Missing and unresolved profiles give the same block, unlike the binding, which has one kind
  // for each.
  if (profile.state != SampleState::Present) {
    stage = block(BK::UnresolvedDamageProfile);
    return;
  }
  // With no delivery an empty packet goes through the filter, so absence is not an error at this
  // point.
  const damage::DamagePacket packet = delivery ? delivery->packet : damage::DamagePacket{};
  const auto filtered = filter_checked_damage(packet.channels, packet.amounts_raw, profile.value,
                                              request.ratio_numerator, request.ratio_denominator);
  // The filter's error names the slot and the channel, and both go into the block.
  if (!filtered) {
    stage = CheckedDamageBlock{
        .kind = BK::InvalidDamageChannel, .slot = filtered.error().slot, .channel = filtered.error().channel};
    return;
  }
  filtered_damage_raw = *filtered;
  if (filtered_damage_raw == 0) {
    // Feedback for a hit that did nothing needs the player craft as the source and bit 8 in the
    // target's capabilities. A packet whose first two channels are 1 and 0 gets none, while 1 and
    // 2 would qualify.
    const bool feedback = source_entity_type_raw == PLAYER_CRAFT_SOURCE &&
                          (admission.value.capability_flags_at_0x64 & 8u) != 0 &&
                          !(packet.channels[0] == 1 && packet.channels[1] == 0);
    if (feedback) {
      stage = at(Phase::SelectZeroDamageFeedback);
    } else {
      stage = CheckedDamageCompletion{.kind = CheckedDamageCompletion::Kind::ReturnedZero,
                                      .zero_reason = ReturnedZeroReason::FilteredOut};
    }
    return;
  }
  const auto& modifier = admission.value.modifier_address;
  if (modifier.state == SampleState::Unresolved) {
    stage = block(BK::UnresolvedModifier);
  } else if (modifier.state == SampleState::Present) {
    stage = at(Phase::DamageModifier);
  } else {
    // With no modifier the filtered amount is accepted as it is. When there is one, resume() sets
    // the accepted amount from its result.
    accepted_damage_raw = filtered_damage_raw;
    stage = at(Phase::ResolveGenericDamageEntry);
  }
}

}  // namespace qel_game::checked_damage
