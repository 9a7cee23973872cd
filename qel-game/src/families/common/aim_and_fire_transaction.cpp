/*
 * Runs one visit as a small state machine: build() validates the setup and picks the first stage,
 * poll() hands out one action or a final record, and resume() matches the caller's receipt and
 * moves the stage on. The outstanding phase and its sequence link the two calls, so one action is
 * open at a time and a refused receipt leaves it open. In the emitter stage the child numbers its
 * own actions, and the parent keeps that number aside until the answer comes back. Completed and
 * Blocked are final: later polls return the same stored record.
 */
#include "qel_game/families/common/aim_and_fire_transaction.hpp"

#include <limits>

#include "qel_core/built_in_place.hpp"
#include "qel_core/fatal.hpp"

namespace qel_game::aim_and_fire_transaction {

namespace {

namespace emitter_poll = generic_projectile_emitter::poll_result;

// The period floor keeps the divisor in resume() nonzero: 1024 / 1024 gives 1, while 1023 / 1024
// would give 0. The comparison is signed, so a negative period is refused before it could be cast
// to unsigned.
bool sound_may_draw(const AimAndFireOptionalSound& sound) {
  return sound.optional_sound_id_raw != 0 && sound.sound_period_us_raw >= AIM_AND_FIRE_MIN_SOUND_PERIOD_US;
}

}  // namespace

AimAndFireEmitterMachine::AimAndFireEmitterMachine(const AimAndFireEmitterSetup& setup, std::uint64_t first_sequence)
    : setup_(setup), next_sequence_(first_sequence) {}

std::expected<AimAndFireEmitterMachine, AimAndFireEmitterBuildError> AimAndFireEmitterMachine::build(
    const AimAndFireEmitterSetup& setup, std::uint64_t first_sequence) {
  if (setup.transaction_id == setup.child_transaction_id) {
    return std::unexpected(build_error::ParentAndChildTransactionIdsMustDiffer{setup.transaction_id});
  }
  // Without a child request there is no source to compare, so the lease's owner goes unchecked.
  if (setup.child_request && setup.child_request->source_id != setup.lease.owner_entity_id) {
    return std::unexpected(build_error::LeaseOwnerMismatch{setup.lease.owner_entity_id, setup.child_request->source_id});
  }
  AimAndFireEmitterMachine machine(setup, first_sequence);
  // The position is not looked at here, so a sound without one still asks for a draw.
  if (sound_may_draw(setup.optional_sound)) {
    machine.stage_ = Stage::DrawOptionalSoundRandom;
  } else {
    machine.start_child_or_complete();
  }
  return machine;
}

// Runs from build() when no sound may draw, and from resume() once the sound is settled. The
// completion copies optional_sound_committed_, so that flag has to be set before this call.
void AimAndFireEmitterMachine::start_child_or_complete() {
  if (!setup_.child_request) {
    child_.reset();
    stage_ = Stage::Completed;
    completion_ = AimAndFireEmitterCompletion{AIM_AND_FIRE_RESULT_COMPLETED, 0, setup_.committed_prefix, setup_.lease,
                                              optional_sound_committed_};
    return;
  }
  child_.emplace(*setup_.child_request, setup_.child_transaction_id);
  stage_ = Stage::GenericEmitter;
}

// Records the action that resume() will match against. The stop comes before the increment, so the
// counter cannot wrap to 0 and reuse numbers; the highest sequence handed out is u64::MAX - 1.
std::uint64_t AimAndFireEmitterMachine::issue(AimAndFireEmitterPhase phase) {
  if (next_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("one Aim-and-Fire callback cannot issue u64::MAX actions");
  }
  outstanding_ = phase;
  outstanding_sequence_ = next_sequence_++;
  return outstanding_sequence_;
}

// A child code of 0 gives the completed result; another value, say 3, gives the append-failed
// result with the 3 kept in `code`. child_ stays in place, so child() still returns it after the
// end.
void AimAndFireEmitterMachine::complete_from_child(std::int32_t code) {
  stage_ = Stage::Completed;
  completion_ = AimAndFireEmitterCompletion{code == 0 ? AIM_AND_FIRE_RESULT_COMPLETED : AIM_AND_FIRE_RESULT_APPEND_FAILED,
                                            code, setup_.committed_prefix, setup_.lease, optional_sound_committed_};
}

void AimAndFireEmitterMachine::block_external(AimAndFireEmitterPhase phase, AimAndFireExternalReason reason) {
  stage_ = Stage::Blocked;
  block_ = AimAndFireEmitterBlock{setup_.lease, setup_.committed_prefix, optional_sound_committed_,
                                  block_reason::External{phase, reason}};
}

AimAndFireEmitterPoll AimAndFireEmitterMachine::poll() {
  // The final stages are answered first, from the stored record, so polling after the end issues
  // nothing.
  switch (stage_) {
    case Stage::Completed:
      return poll_result::Completed{*completion_};
    case Stage::Blocked:
      return poll_result::Blocked{*block_};
    default:
      break;
  }
  // Polling again before the receipt arrives changes nothing: no sequence is used up and the child
  // is not touched.
  if (outstanding_) return poll_result::Awaiting{*outstanding_};
  switch (stage_) {
    case Stage::DrawOptionalSoundRandom: {
      const std::uint64_t sequence = issue(AimAndFireEmitterPhase::draw_sound());
      return poll_result::DrawOptionalSoundRandom{setup_.lease, setup_.transaction_id, sequence};
    }
    case Stage::PlayOptionalSound: {
      const std::uint64_t sequence = issue(AimAndFireEmitterPhase::play_sound());
      return poll_result::PlayOptionalSound{sound_request_, setup_.lease, setup_.transaction_id, sequence};
    }
    case Stage::GenericEmitter:
      break;
    case Stage::Completed:
    case Stage::Blocked:
      break;
  }
  if (!child_) qel_core::fatal_stop("generic-emitter stage owns a child");
  if (child_->action_ready()) {
    // The child's action is written once, straight into the answer.
    const AimAndFireEmitterPhase phase = AimAndFireEmitterPhase::generic(child_->phase());
    // Must run after take_action(), which the left-to-right evaluation of the braced list below
    // guarantees. The child sequence saved here then belongs to the action just taken, and
    // resume() needs it to answer the child.
    const auto wrap = [this, phase] {
      wrapped_child_sequence_ = child_->outstanding_sequence();
      return issue(phase);
    };
    return AimAndFireEmitterPoll(std::in_place_type<poll_result::WrappedChildAction>, qel_core::BuiltInPlace{[&] {
                                   // In order: the child's action, then the parent's own sequence.
                                   return poll_result::WrappedChildAction{child_->take_action(), phase, setup_.lease,
                                                                          setup_.transaction_id, wrap()};
                                 }});
  }
  // With no action ready, the child should have ended, either blocked or complete.
  const generic_projectile_emitter::GenericEmitterPoll polled = child_->poll();
  if (std::holds_alternative<emitter_poll::Awaiting>(polled)) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: a child receipt is always wrapped by a parent outstanding action");
  }
  if (const auto* blocked = std::get_if<emitter_poll::Blocked>(&polled)) {
    stage_ = Stage::Blocked;
    block_ = AimAndFireEmitterBlock{setup_.lease, setup_.committed_prefix, optional_sound_committed_,
                                    block_reason::GenericEmitter{blocked->reason}};
    return poll_result::Blocked{*block_};
  }
  complete_from_child(std::get<emitter_poll::Complete>(polled).code);
  return poll_result::Completed{*completion_};
}

std::expected<void, AimAndFireResumeFailure> AimAndFireEmitterMachine::resume(const AimAndFireReceiptEnvelope& envelope,
                                                                              const AimAndFireReceipt& receipt) {
  // The checks go from open action through transaction, lease and sequence to phase, and they
  // return before any state changes. A receipt sent twice fails here, or on its sequence once the
  // next action is out.
  if (!outstanding_) return std::unexpected(resume_failure::NoOutstandingAction{});
  if (envelope.transaction_id != setup_.transaction_id) {
    return std::unexpected(resume_failure::ReceiptTransactionMismatch{setup_.transaction_id, envelope.transaction_id});
  }
  if (envelope.lease != setup_.lease) {
    return std::unexpected(resume_failure::ReceiptLeaseMismatch{setup_.lease, envelope.lease});
  }
  if (envelope.action_sequence != outstanding_sequence_) {
    return std::unexpected(resume_failure::ReceiptSequenceMismatch{outstanding_sequence_, envelope.action_sequence});
  }
  if (receipt.phase != *outstanding_) return std::unexpected(resume_failure::PhaseMismatch{*outstanding_, receipt.phase});

  // A copy, because outstanding_ is cleared before the phase goes into a block record.
  const AimAndFireEmitterPhase phase = *outstanding_;
  if (stage_ == Stage::GenericEmitter) {
    // An External body is refused in this stage; the two sound stages accept it.
    const auto* child_receipt = std::get_if<parent_receipt::Child>(&receipt.body);
    if (child_receipt == nullptr) return std::unexpected(resume_failure::UnexpectedResumeKind{phase});
    if (!child_) qel_core::fatal_stop("generic-emitter stage owns a child");
    if (child_receipt->child_transaction_id != child_->transaction_id()) {
      return std::unexpected(
          resume_failure::ChildTransactionMismatch{child_->transaction_id(), child_receipt->child_transaction_id});
    }
    if (!wrapped_child_sequence_) qel_core::fatal_stop("a wrapped child action retains its child receipt");
    const std::uint64_t child_sequence = *wrapped_child_sequence_;
    // Taken out before the child sees the receipt and put back if the child refuses it, so a
    // corrected receipt still meets the same child sequence.
    wrapped_child_sequence_.reset();
    auto resumed = child_->resume(child_receipt->child_transaction_id, child_sequence, child_receipt->receipt);
    if (!resumed) {
      wrapped_child_sequence_ = child_sequence;
      if (!outstanding_) qel_core::fatal_stop("failed child response leaves parent outstanding");
      return std::unexpected(resume_failure::ChildProtocol{resumed.error()});
    }
    // With the parent's action closed, the next poll() turns to the child for its next action or
    // its end.
    outstanding_.reset();
    return {};
  }

  if (const auto* external = std::get_if<parent_receipt::External>(&receipt.body)) {
    outstanding_.reset();
    block_external(phase, external->reason);
    return {};
  }
  if (stage_ == Stage::DrawOptionalSoundRandom) {
    const auto* draw = std::get_if<parent_receipt::SoundDraw>(&receipt.body);
    if (draw == nullptr) return std::unexpected(resume_failure::UnexpectedResumeKind{phase});
    outstanding_.reset();
    const AimAndFireOptionalSound& sound = setup_.optional_sound;
    if (sound_may_draw(sound) && sound.position) {
      // 32-bit unsigned, as the first release computes it.
      const std::uint32_t period_units = static_cast<std::uint32_t>(sound.sound_period_us_raw) / 1024u;
      // For 16000 µs elapsed and a period of 500000 µs: 500000 / 1024 = 488 units, and 1024000 /
      // 488 = 2098, so a draw of 2098 plays and 2099 does not. The product wraps at 32 bits: an
      // elapsed time of 67108864 µs gives 0.
      const std::uint32_t threshold = (sound.elapsed_us * 64u) / period_units;
      if (threshold >= draw->value) {
        sound_request_ = AimAndFireSoundRequest{*sound.position, sound.optional_sound_id_raw, 0x10000, 0x10000,
                                                threshold, draw->value};
        stage_ = Stage::PlayOptionalSound;
        return {};
      }
    }
    // Reached when the position is missing or the draw lies above the threshold; the visit goes on
    // silently.
    start_child_or_complete();
    return {};
  }
  if (stage_ == Stage::PlayOptionalSound && std::holds_alternative<parent_receipt::SoundPlayed>(receipt.body)) {
    outstanding_.reset();
    // Set before the next call, which copies the flag into the completion when there is no child
    // request.
    optional_sound_committed_ = true;
    start_child_or_complete();
    return {};
  }
  // The body did not fit the stage, for instance a SoundDraw while the play is outstanding. The
  // action stays open.
  return std::unexpected(resume_failure::UnexpectedResumeKind{phase});
}

}  // namespace qel_game::aim_and_fire_transaction
