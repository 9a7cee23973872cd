/*
 * Runs one emitter's shot decision as a request and receipt loop that leaves every effect on the
 * world to the caller. take_action builds an action from the current phase and the stored working
 * state, resume checks the receipt that answers it, and step stores the payload and picks the next
 * phase, a block or completion. Both modes begin with the source look-up and the cadence commit,
 * then split: targeted shots pass cadence, position, aim and spread tests, while manual shots go
 * by the repeat counter. Both paths join at the shot appends and loop through their counter
 * commits. Actions must be answered one at a time and in order.
 */
#include "qel_game/families/common/generic_projectile_emitter.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/built_in_place.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::generic_projectile_emitter {

namespace {

namespace fm = qel_formats::fixed_math;
using Phase = GenericEmitterPhase;
using Point = GenericEmitterSourceRefreshPoint;

// Receipt kinds by the index of their alternative.
enum class EmitterReceiptKind : std::size_t {
  // These numbers are compared with the index of the receipt's body variant, so they must change
  // together with the order of its alternatives. If the two drift apart, resume refuses good
  // receipts as UnexpectedResumeKind, or lets through one on which std::get throws in step.
  Lookup = 0,
  SourceRefresh = 1,
  Draw = 2,
  Aim = 3,
  HalfSpace = 4,
  AngleBinding = 5,
  TargetLaunch = 6,
  ManualBasis = 7,
  ManualLaunch = 8,
  Append = 9,
  Commit = 10,
  // No phase expects this kind. resume accepts it in whatever phase is outstanding, before it
  // compares kinds.
  External = 11,
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a phase is added. The stop after it is reached only by a value outside the enumeration.
EmitterReceiptKind expected_emitter_receipt_kind(Phase phase) {
  switch (phase) {
    case Phase::LookupEntrySource:
    case Phase::LookupTargetPresence:
    case Phase::LookupTargetPosition:
    case Phase::LookupTargetForLead:
    case Phase::LookupSourceForSound:
      return EmitterReceiptKind::Lookup;
    case Phase::RefreshCachedSource:
      return EmitterReceiptKind::SourceRefresh;
    case Phase::DrawCadenceRandom:
    case Phase::DrawSpreadX:
    case Phase::DrawSpreadZ:
      return EmitterReceiptKind::Draw;
    case Phase::EvaluateAim:
      return EmitterReceiptKind::Aim;
    case Phase::EvaluateForwardHalfSpace:
      return EmitterReceiptKind::HalfSpace;
    case Phase::ReadManualAngleBinding:
      return EmitterReceiptKind::AngleBinding;
    case Phase::ResolveTargetLaunch:
      return EmitterReceiptKind::TargetLaunch;
    case Phase::ResolveManualBasis:
      return EmitterReceiptKind::ManualBasis;
    case Phase::ResolveManualLaunch:
      return EmitterReceiptKind::ManualLaunch;
    case Phase::AppendPrimary:
    case Phase::AppendAuxiliary:
    case Phase::AppendManualRepeatPrimary:
    case Phase::AppendManualRepeatAuxiliary:
      return EmitterReceiptKind::Append;
    case Phase::CommitInitialCadence:
    case Phase::EmitMethod31Rejection:
    case Phase::CommitMethod31Suppression:
    case Phase::CommitGunJoint:
    case Phase::CommitAlternateSelector:
    case Phase::CommitTargetCadence:
    case Phase::CommitManualCounters:
    case Phase::PlaySound:
      return EmitterReceiptKind::Commit;
  }
  qel_core::fatal_stop("internal error: entered unreachable code: active stages always expose a phase");
}

// The handle a found look-up must echo in this phase, if the phase looks one up.
std::optional<std::uint32_t> echoed_handle(Phase phase, const GenericEmitterRequest& request) {
  // A phase listed here has its receipt checked against the request's handle. A phase left to the
  // default carries no handle to compare.
  switch (phase) {
    case Phase::LookupTargetPresence:
    case Phase::LookupTargetPosition:
    case Phase::LookupTargetForLead:
      return request.target_id;
    case Phase::LookupEntrySource:
    case Phase::LookupSourceForSound:
    case Phase::RefreshCachedSource:
      return request.source_id;
    default:
      return std::nullopt;
  }
}

// x (or z) moved by the spread: x − S + ((value × S) >> 15), the product and
// shift unsigned 32-bit, kept in 16 bits.
std::uint16_t spread_coordinate(std::uint16_t coordinate, std::uint16_t spread, std::uint16_t value) {
  // The largest product, 65535 × 65535, still fits in 32 bits. With coordinate 1000 and spread
  // 100, value 0 gives 900, 32768 gives 1000 and 65535 gives 1099, so the result runs from x − S
  // to just below x + S. Spread 0 leaves the coordinate as it is, and a result below 0 wraps round
  // in 16 bits.
  const std::uint32_t offset = (std::uint32_t{value} * std::uint32_t{spread}) >> 15;
  return static_cast<std::uint16_t>(std::uint32_t{coordinate} - std::uint32_t{spread} + offset);
}

// In manual mode these methods append a second shot, or a second primary and auxiliary pair, in
// each round.
bool manual_repeat_method(std::uint32_t method) { return method == 10 || method == 22 || method == 26; }

// Replaces the request's method in auxiliary appends only; the primary shot keeps its own.
constexpr std::uint32_t AUXILIARY_SHOT_METHOD = 15;

}  // namespace

GenericProjectileEmitterMachine::GenericProjectileEmitterMachine(const GenericEmitterRequest& request,
                                                                 GenericEmitterTransactionId transaction_id,
                                                                 std::uint64_t first_sequence)
    : request_(request), transaction_id_(transaction_id), next_sequence_(first_sequence) {
  // The emission offset is not taken from the request. It starts at 0 in each transaction and
  // grows with each round of shots.
  counters_.cadence_counter = request.cadence_counter;
  counters_.repeat_counter = request.repeat_counter;
  counters_.iterations = request.iterations;
  counters_.selector = request.selector;
}

// Phases use 0 to 26, so 27 and 28 cannot be confused with one. phase_ keeps its last value after
// the end, which is why the stage is tested first.
std::uint8_t GenericProjectileEmitterMachine::state_byte() const {
  switch (stage_) {
    case Stage::Blocked:
      return GENERIC_EMITTER_STATE_BLOCKED;
    case Stage::Complete:
      return GENERIC_EMITTER_STATE_COMPLETE;
    case Stage::Active:
      break;
  }
  return static_cast<std::uint8_t>(phase_);
}

GenericEmitterPoll GenericProjectileEmitterMachine::poll() {
  // The end states come first and change nothing, so polling a finished machine again gives the
  // same answer. Polling while an action is outstanding issues no second one.
  if (stage_ == Stage::Blocked) return poll_result::Blocked{*block_};
  if (stage_ == Stage::Complete) return poll_result::Complete{completion_code_};
  if (outstanding_) return poll_result::Awaiting{phase_};
  return GenericEmitterPoll(std::in_place_type<GenericEmitterAction>, qel_core::BuiltInPlace{[this] { return take_action(); }});
}

GenericEmitterAction GenericProjectileEmitterMachine::take_action() {
  if (!action_ready()) qel_core::fatal_stop("an emitter action is taken only when one is ready");
  // Stops before the increment could wrap, because a repeated sequence would let an old receipt
  // pass for a new one.
  if (next_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("one emitter transaction cannot issue u64::MAX actions");
  }
  outstanding_ = true;
  outstanding_sequence_ = next_sequence_;
  ++next_sequence_;
  return GenericEmitterAction{phase_, action_input(), transaction_id_, outstanding_sequence_};
}

// Only reads state, so the values an action carries must have been stored before its phase was
// entered. The fatal stops guard that order: each one means a phase was reached without the step
// that supplies its input.
GenericEmitterActionInput GenericProjectileEmitterMachine::action_input() const {
  switch (phase_) {
    case Phase::LookupEntrySource:
    case Phase::LookupSourceForSound:
      return action::LookupEntity{request_.source_id};
    case Phase::LookupTargetPresence:
    case Phase::LookupTargetPosition:
    case Phase::LookupTargetForLead:
      return action::LookupEntity{request_.target_id};
    case Phase::CommitInitialCadence:
    case Phase::CommitMethod31Suppression:
    case Phase::CommitTargetCadence:
      return pending_commit_;
    case Phase::DrawCadenceRandom:
      return action::Draw{draw_modulus_};
    case Phase::DrawSpreadX:
    case Phase::DrawSpreadZ:
      // Spread draws use the whole 16-bit value, so they carry modulus 0. Only the cadence draw is
      // reduced by a modulus.
      return action::Draw{0};
    case Phase::RefreshCachedSource:
      if (!cached_identity_) qel_core::fatal_stop("source refresh stage requires cached allocation identity");
      return action::RefreshSource{request_.source_id, *cached_identity_, refresh_point_};
    case Phase::EmitMethod31Rejection:
      if (!refreshed_) qel_core::fatal_stop("method-31 rejection requires refreshed source fields");
      return action::EmitRejection{28, request_.source_id, refreshed_->position};
    case Phase::EvaluateAim:
      if (!target_position_ || !refreshed_) qel_core::fatal_stop("aim requires an accepted target position");
      return action::EvaluateTarget{*refreshed_, *target_position_};
    case Phase::EvaluateForwardHalfSpace:
      if (!target_position_ || !refreshed_) {
        qel_core::fatal_stop("forward-half-space test requires an accepted target position");
      }
      return action::EvaluateTarget{*refreshed_, *target_position_};
    case Phase::ReadManualAngleBinding:
      return action::ReadAngleBinding{request_.source_id};
    case Phase::ResolveTargetLaunch:
      if (!refreshed_) qel_core::fatal_stop("target launch requires refreshed source fields");
      if (!target_position_) qel_core::fatal_stop("target launch requires target position");
      // The lead look-up may have found nothing. It is still handed over, with found false, and
      // the launch is resolved from the target position beside it.
      return action::ResolveTargetLaunch{*refreshed_, lead_.value_or(receipt::Lookup{}), *target_position_,
                                         request_.method, request_.launch_word};
    case Phase::ResolveManualBasis:
      if (!refreshed_) qel_core::fatal_stop("manual basis requires refreshed source fields");
      return action::ResolveManualBasis{*refreshed_, angle_binding_, request_.manual_descriptor_byte,
                                        request_.manual_descriptor_word};
    case Phase::CommitGunJoint:
      return action::CommitGunJoint{counters_.selector, pending_joint_};
    case Phase::ResolveManualLaunch:
      if (!manual_basis_) qel_core::fatal_stop("manual launch requires its pre-joint basis");
      return action::ResolveManualLaunch{*manual_basis_, request_.method};
    case Phase::AppendPrimary:
    case Phase::AppendManualRepeatPrimary:
      // The selector and emission offset are read when the action is built, so they include the
      // commits accepted so far in this transaction.
      return action::AppendShot{request_.source_id, request_.source_word,     request_.method, counters_.selector,
                                launch_,            counters_.emission_offset, request_.launch_word};
    case Phase::AppendAuxiliary:
    case Phase::AppendManualRepeatAuxiliary:
      return action::AppendShot{request_.source_id, request_.source_word,     AUXILIARY_SHOT_METHOD,
                                counters_.selector, std::nullopt,             counters_.emission_offset,
                                request_.launch_word};
    case Phase::CommitAlternateSelector:
      return action::CommitSelector{counters_.selector, pending_selector_};
    case Phase::CommitManualCounters:
      return pending_manual_;
    case Phase::PlaySound:
      return action::PlaySound{request_.shot_sound, 0x10000, sound_source_.found, sound_source_.position};
  }
  qel_core::fatal_stop("internal error: entered unreachable code: active stages always expose a phase");
}

// The checks run from transaction to sequence to phase, then handle and kind. outstanding_ is
// cleared only after they pass, so a refused receipt leaves the same action open and the caller
// can answer it again.
std::expected<void, GenericEmitterResumeFailure> GenericProjectileEmitterMachine::resume(
    GenericEmitterTransactionId transaction_id, std::uint64_t action_sequence, const GenericEmitterReceipt& receipt) {
  if (!outstanding_) return std::unexpected(resume_failure::NoOutstandingAction{transaction_id, action_sequence});
  if (transaction_id != transaction_id_) {
    return std::unexpected(resume_failure::ReceiptTransactionMismatch{transaction_id_, transaction_id});
  }
  if (action_sequence != outstanding_sequence_) {
    return std::unexpected(resume_failure::ReceiptSequenceMismatch{outstanding_sequence_, action_sequence});
  }
  if (stage_ != Stage::Active) qel_core::fatal_stop("an outstanding receipt always belongs to an active stage");
  if (receipt.phase != phase_) return std::unexpected(resume_failure::PhaseMismatch{phase_, receipt.phase});
  // An external failure counts as a valid answer: resume succeeds, and the block shows up at the
  // next poll.
  if (const auto* external = std::get_if<receipt::External>(&receipt.body)) {
    outstanding_ = false;
    block(block::External{phase_, external->reason});
    return {};
  }
  // Only a receipt that found its entity is compared. A look-up without a result, or an
  // unavailable source, may carry any handle, since step deals with the absence itself.
  if (const auto expected_handle = echoed_handle(phase_, request_)) {
    std::optional<std::uint32_t> echoed;
    if (const auto* lookup = std::get_if<receipt::Lookup>(&receipt.body); lookup != nullptr && lookup->found) {
      echoed = lookup->handle;
    } else if (const auto* refresh = std::get_if<receipt::SourceRefresh>(&receipt.body);
               refresh != nullptr && refresh->available) {
      echoed = refresh->handle;
    }
    if (echoed && *echoed != *expected_handle) {
      return std::unexpected(resume_failure::LookupHandleMismatch{phase_, *expected_handle, *echoed});
    }
  }
  // step takes the payload out with std::get, which throws on the wrong alternative, so the kind
  // has to be settled here.
  if (receipt.body.index() != static_cast<std::size_t>(expected_emitter_receipt_kind(phase_))) {
    return std::unexpected(resume_failure::UnexpectedResumeKind{phase_});
  }
  outstanding_ = false;
  return step(receipt);
}

// Each case handles the receipt of the phase just answered. Values of a commit reach counters_
// only here, after the caller has confirmed the action, so counters() does not run ahead of the
// caller.
std::expected<void, GenericEmitterResumeFailure> GenericProjectileEmitterMachine::step(
    const GenericEmitterReceipt& receipt) {
  const auto& body = receipt.body;
  switch (phase_) {
    case Phase::LookupEntrySource: {
      const auto& lookup = std::get<receipt::Lookup>(body);
      // A missing source does not end the transaction yet. The cadence is still committed, and the
      // block comes only when a refresh needs the identity.
      cached_identity_ = lookup.found ? std::optional(lookup.allocation_identity) : std::nullopt;
      const std::int32_t elapsed = fm::wrap_cast<std::int32_t>(request_.elapsed);
      const std::int32_t counter = counters_.cadence_counter;
      // A counter still above 0 is reduced by the elapsed time, while one at or below 0 restarts
      // at minus the elapsed time, dropping older debt. With elapsed 3, a counter of 5 becomes 2
      // and one of -7 becomes -3.
      pending_commit_ = {counter, elapsed, counter <= 0 ? fm::wrap_neg(elapsed) : fm::wrap_sub(counter, elapsed)};
      go(Phase::CommitInitialCadence);
      break;
    }
    case Phase::CommitInitialCadence:
      counters_.cadence_counter = pending_commit_.new_value;
      enter_initial_gate();
      break;
    case Phase::DrawCadenceRandom:
      // With modulus 33, a drawn 66 goes on and 67 ends the transaction. Modulus 1 lets every
      // value through.
      if (std::get<receipt::Draw>(body).value % draw_modulus_ != 0) {
        complete(0);  // no shot this frame
      } else {
        go(Phase::LookupTargetPresence);
      }
      break;
    case Phase::LookupTargetPresence: {
      const auto& lookup = std::get<receipt::Lookup>(body);
      if (lookup.found) {
        // The position in this receipt is not used; the second look-up supplies it. The explicit
        // target serves only when the target is not found here.
        go(Phase::LookupTargetPosition);
      } else if (request_.explicit_target) {
        target_position_ = request_.explicit_target;
        enter_refresh(Point::TargetAxisGate);
      } else {
        block(block::MissingTargetWithoutExplicitPosition{});
      }
      break;
    }
    case Phase::LookupTargetPosition: {
      const auto& lookup = std::get<receipt::Lookup>(body);
      if (!lookup.found) {
        block(block::MissingTargetOnSecondLookup{});
        break;
      }
      target_position_ = lookup.position;
      enter_refresh(Point::TargetAxisGate);
      break;
    }
    case Phase::RefreshCachedSource:
      accept_source_refresh(std::get<receipt::SourceRefresh>(body));
      break;
    case Phase::EmitMethod31Rejection:
      // Each rejection spends one step of the repeat counter. A counter of 5 with step 2 goes to
      // 3, 1 and -1, which makes three rejections before the transaction completes with code 0.
      pending_commit_ = {counters_.repeat_counter, request_.step,
                         fm::wrap_sub(counters_.repeat_counter, request_.step)};
      go(Phase::CommitMethod31Suppression);
      break;
    case Phase::CommitMethod31Suppression:
      counters_.repeat_counter = pending_commit_.new_value;
      if (counters_.repeat_counter <= 0) {
        complete(0);
      } else if (spend_round()) {
        enter_refresh(Point::Method31Rejection);  // the burst goes on until the counter is spent
      }
      break;
    case Phase::EvaluateAim: {
      const std::int32_t value = std::get<receipt::Aim>(body).value;
      const std::int32_t threshold = request_.aim_threshold;
      // The range is half open: threshold 100 accepts -100 to 99, and threshold 0 accepts nothing.
      // The 16-bit threshold is widened first so that negating it cannot overflow. A negative one
      // skips both tests, though the aim action has already been issued by then.
      if (threshold < 0) {
        go(Phase::DrawSpreadX);
      } else if (-threshold <= value && value < threshold) {
        go(Phase::EvaluateForwardHalfSpace);
      } else {
        complete(0);
      }
      break;
    }
    case Phase::EvaluateForwardHalfSpace:
      if (std::get<receipt::HalfSpace>(body).in_front) {
        go(Phase::DrawSpreadX);
      } else {
        complete(0);
      }
      break;
    case Phase::DrawSpreadX:
    case Phase::DrawSpreadZ: {
      if (!target_position_) qel_core::fatal_stop("spread requires target position");
      const std::uint16_t value = std::get<receipt::Draw>(body).value;
      // Changes the stored target itself, so the launch sees the spread position while the axis
      // and aim tests have seen the original. The two draws are made even when the spread is 0.
      GenericEmitterRawPosition& target = *target_position_;
      if (phase_ == Phase::DrawSpreadX) {
        const std::uint16_t x = spread_coordinate(target.x(), request_.spread, value);
        // Replaces only the low half, so that y in the high half survives.
        target.xy = (target.xy & 0xFFFF0000u) | x;
        go(Phase::DrawSpreadZ);
      } else {
        target.z = spread_coordinate(target.z, request_.spread, value);
        after_spread();
      }
      break;
    }
    case Phase::LookupTargetForLead:
      lead_ = std::get<receipt::Lookup>(body);
      enter_refresh(Point::TargetShot);
      break;
    case Phase::ResolveTargetLaunch: {
      const auto& launch = std::get<receipt::TargetLaunch>(body);
      launch_ = launch.launch;
      // The resolved position replaces the stored one, and a further shot in this transaction
      // starts from it. Further shots go back to the lead look-up and do not repeat the gates or
      // the spread.
      target_position_ = launch.target_position;
      manual_repeat_ = false;
      go(Phase::AppendPrimary);
      break;
    }
    case Phase::ReadManualAngleBinding:
      angle_binding_ = std::get<receipt::AngleBinding>(body).binding;
      enter_refresh(Point::ManualShot);
      break;
    case Phase::ResolveManualBasis: {
      // The basis is stored before the gun joint is committed, and the launch is later resolved
      // from this stored value.
      manual_basis_ = std::get<receipt::ManualBasis>(body).basis;
      // Selector 0 shoots from the second gun joint, selector 1 from the first.
      const GenericEmitterGunJoint& joint = request_.gun_joints[counters_.selector == 0 ? 1 : 0];
      if (joint.joint_handle) {
        pending_joint_ = *joint.joint_handle;
        go(Phase::CommitGunJoint);
      } else {
        go(Phase::ResolveManualLaunch);
      }
      break;
    }
    case Phase::CommitGunJoint:
      go(Phase::ResolveManualLaunch);
      break;
    case Phase::ResolveManualLaunch:
      launch_ = {std::get<receipt::ManualLaunch>(body).launch, request_.launch_word};
      manual_repeat_ = false;
      go(Phase::AppendPrimary);
      break;
    case Phase::AppendPrimary:
    case Phase::AppendManualRepeatPrimary:
    case Phase::AppendAuxiliary:
    case Phase::AppendManualRepeatAuxiliary: {
      const std::int32_t result = std::get<receipt::Append>(body).result;
      // A failed append ends the transaction at once with its code. Shots already appended stay,
      // this round's counter commit is not issued, and no sound is played.
      if (result != 0) {
        complete(result);
        break;
      }
      // phase_ still names the append just answered. An auxiliary shot follows only a primary one,
      // and manual_repeat_ tells whether the pair belongs to the first or the repeated half of the
      // round.
      const bool primary = phase_ == Phase::AppendPrimary || phase_ == Phase::AppendManualRepeatPrimary;
      if (primary && request_.auxiliary) {
        go(manual_repeat_ ? Phase::AppendManualRepeatAuxiliary : Phase::AppendAuxiliary);
      } else if (manual_repeat_) {
        enter_iteration_counter_commit();
      } else {
        enter_after_first_append_pair();
      }
      break;
    }
    case Phase::CommitAlternateSelector:
      counters_.selector = pending_selector_;
      enter_after_selector_toggle(true);
      break;
    case Phase::CommitTargetCadence:
      counters_.cadence_counter = pending_commit_.new_value;
      // Each shot pays one period back into the counter and moves the offset by the same amount.
      // From -3 with period 2 the counter goes to -1 and then 1, so two shots leave, at offsets 0
      // and 2.
      counters_.emission_offset = fm::wrap_add(counters_.emission_offset, pending_commit_.operand);
      if (counters_.cadence_counter <= 0) {
        another_shot(Phase::LookupTargetForLead);
      } else {
        finish_shooting_pass();
      }
      break;
    case Phase::CommitManualCounters:
      counters_.repeat_counter = pending_manual_.repeat_counter;
      counters_.iterations = pending_manual_.iterations;
      counters_.emission_offset = pending_manual_.emission_offset;
      // Both counters must stay above 0 for another shot. With repeat counter 6, step 2 and 5
      // iterations, three shots leave at offsets 0, 2 and 4. The iterations are first tested here,
      // so a start value of 0 still gives one shot.
      if (counters_.repeat_counter > 0 && counters_.iterations > 0) {
        another_shot(Phase::ReadManualAngleBinding);
      } else {
        finish_shooting_pass();
      }
      break;
    case Phase::LookupSourceForSound:
      // A source that is gone does not stop the sound; the action passes on the found flag.
      sound_source_ = std::get<receipt::Lookup>(body);
      go(Phase::PlaySound);
      break;
    case Phase::PlaySound:
      complete(0);
      break;
  }
  return {};
}

// Leaves phase_ alone, so the phase in which the machine stopped can still be read.
void GenericProjectileEmitterMachine::block(GenericEmitterBlockReason reason) {
  stage_ = Stage::Blocked;
  block_ = reason;
}

void GenericProjectileEmitterMachine::complete(std::int32_t code) {
  stage_ = Stage::Complete;
  completion_code_ = code;
}

// Drops the previous snapshot first, so no later phase can work from fields read for an earlier
// shot. Without an identity from the entry look-up there is nothing to compare a new reading with,
// and the transaction blocks.
void GenericProjectileEmitterMachine::enter_refresh(GenericEmitterSourceRefreshPoint point) {
  refreshed_.reset();
  if (!cached_identity_) {
    block(block::MissingCachedSourceAllocation{point});
    return;
  }
  refresh_point_ = point;
  go(Phase::RefreshCachedSource);
}

// Runs once, after the cadence commit. Manual mode ignores the cadence counter here and needs only
// a repeat counter above 0 and a method other than 0.
void GenericProjectileEmitterMachine::enter_initial_gate() {
  if (manual()) {
    if (counters_.repeat_counter > 0 && request_.method != 0) {
      if (request_.method == 31) {
        enter_refresh(Point::Method31Gate);
      } else {
        go(Phase::ReadManualAngleBinding);
      }
    } else {
      complete(0);
    }
    return;
  }
  // A due counter in counter mode goes straight to the target. All other targeted cases depend on
  // a random draw.
  if (request_.counter_mode && counters_.cadence_counter <= 0) {
    go(Phase::LookupTargetPresence);
  } else if (request_.elapsed == 0) {
    block(block::ZeroElapsedCadenceDivision{});
  } else {
    // Period 100 and elapsed 3 give modulus 33, so about one draw in 33 shoots. The lower bound of
    // 1 covers an elapsed time longer than the period, where the quotient is 0 and the later
    // remainder would divide by zero.
    draw_modulus_ = std::max<std::uint32_t>(1, request_.cadence_period / request_.elapsed);
    go(Phase::DrawCadenceRandom);
  }
}

void GenericProjectileEmitterMachine::accept_source_refresh(const receipt::SourceRefresh& refresh) {
  if (!cached_identity_) qel_core::fatal_stop("source refresh requires the entry allocation identity");
  if (!refresh.available) {
    block(block::CachedSourceUnavailableAtRefresh{refresh_point_, *cached_identity_});
    return;
  }
  // A handle may match and yet name another allocation by now. The identity kept from the entry
  // look-up detects this, and the fields are stored only after it agrees.
  if (refresh.fields.allocation_identity != *cached_identity_) {
    block(block::CachedSourceAllocationIdentityMismatch{refresh_point_, *cached_identity_,
                                                        refresh.fields.allocation_identity});
    return;
  }
  refreshed_ = refresh.fields;
  switch (refresh_point_) {
    case Point::TargetAxisGate: {
      if (!target_position_) qel_core::fatal_stop("target position was accepted before axis tests");
      const GenericEmitterRawPosition& source = refreshed_->position;
      const GenericEmitterRawPosition& target = *target_position_;
      // Tests x and z separately, without y. A distance equal to the gate is already outside, and
      // that is a normal end with code 0, not a block.
      const bool inside = task_callback::wrapped_axis_distance(source.x(), target.x()) < request_.axis_gate &&
                          task_callback::wrapped_axis_distance(source.z, target.z) < request_.axis_gate;
      if (inside) {
        go(Phase::EvaluateAim);
      } else {
        complete(0);
      }
      return;
    }
    case Point::TargetShot:
      go(Phase::ResolveTargetLaunch);
      return;
    case Point::ManualShot:
      go(Phase::ResolveManualBasis);
      return;
    case Point::Method31Gate:
      if ((refreshed_->flags & METHOD_31_SHOOTS_FLAG) != 0) {
        go(manual() ? Phase::ReadManualAngleBinding : Phase::LookupTargetForLead);
      } else if (request_.step == 0) {
        block(block::ZeroSuppressionStepWouldNotTerminate{});
      } else {
        go(Phase::EmitMethod31Rejection);
      }
      return;
    case Point::Method31Rejection:
      // Later rounds of the burst refresh the source for its position, but do not test the flag
      // again.
      go(Phase::EmitMethod31Rejection);
      return;
  }
}

void GenericProjectileEmitterMachine::after_spread() {
  // Method 0 ends only here in targeted mode, after the gates and both spread draws have run.
  if (request_.method == 0) {
    complete(0);
  } else {
    go(manual() ? Phase::ReadManualAngleBinding : Phase::LookupTargetForLead);
  }
}

void GenericProjectileEmitterMachine::enter_after_first_append_pair() {
  if (request_.alternate_selector) {
    // Selector 0 becomes 1, and any other value becomes 0. The toggle waits until the first pair
    // is appended, so both shots of that pair carry the old selector.
    pending_selector_ = counters_.selector == 0 ? 1u : 0u;
    go(Phase::CommitAlternateSelector);
    return;
  }
  enter_after_selector_toggle(true);
}

void GenericProjectileEmitterMachine::enter_after_selector_toggle(bool after_first_pair) {
  if (after_first_pair && manual() && manual_repeat_method(request_.method)) {
    manual_repeat_ = true;
    // The repeated pair reuses the stored launch but carries the toggled selector. Method 10 with
    // alternation and an auxiliary shot, starting at selector 0, appends two shots with selector
    // 0, toggles, appends two with selector 1 and then commits the counters.
    go(Phase::AppendManualRepeatPrimary);
    return;
  }
  enter_iteration_counter_commit();
}

// Closes one round of either mode. The new values are only prepared here; the receipt of the
// commit puts them in force and decides whether another round follows.
void GenericProjectileEmitterMachine::enter_iteration_counter_commit() {
  manual_repeat_ = false;
  if (manual()) {
    pending_manual_ = {fm::wrap_sub(counters_.repeat_counter, request_.step), fm::wrap_sub(counters_.iterations, 1),
                       fm::wrap_add(counters_.emission_offset, request_.step)};
    go(Phase::CommitManualCounters);
  } else {
    const std::int32_t period = fm::wrap_cast<std::int32_t>(request_.cadence_period);
    pending_commit_ = {counters_.cadence_counter, period, fm::wrap_add(counters_.cadence_counter, period)};
    go(Phase::CommitTargetCadence);
  }
}

void GenericProjectileEmitterMachine::another_shot(GenericEmitterPhase restart) {
  if (spend_round()) go(restart);
}

// Counts one more round of a shot loop or a rejection burst; false (and the
// transaction blocked) once the rounds are spent.
bool GenericProjectileEmitterMachine::spend_round() {
  // The first round runs without a call, so 1024 rounds can run and the request for one more
  // blocks. The reported phase is that of the last counter commit, because the restart phase has
  // not been entered yet.
  if (++rounds_ >= GENERIC_EMITTER_LOOP_ROUNDS) {
    block(block::DidNotTerminate{phase_});
    return false;
  }
  return true;
}

// Reached once the loop has ended normally, so the sound plays at most once per transaction
// however many shots were appended.
void GenericProjectileEmitterMachine::finish_shooting_pass() {
  if (request_.shot_sound != 0) {
    go(Phase::LookupSourceForSound);
  } else {
    complete(0);
  }
}

}  // namespace qel_game::generic_projectile_emitter
