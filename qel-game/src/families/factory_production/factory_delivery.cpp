/*
 * Decides whether a factory takes a scientist, works out the resulting staffing and puts the
 * delivery's world actions in order. preflight builds a machine from a copied request; after that
 * the caller alternates issue and resume until completed() is true. Each issue leaves a receipt
 * outstanding, and it must come back through try_resume or resume before the next issue. The
 * staffing is computed once, when the delivery HUD action is acknowledged, and the capacity stages
 * read that stored result. A delivery takes between four and eight actions, depending on whether
 * the factory becomes full, has an understaffed limit and receives a remote scientist.
 */
#include "qel_game/families/factory_production/factory_delivery.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"

namespace qel_game::factory_delivery {

namespace {

// The remote and dying bits are tested in the effective flags, the deliverable bit in the
// scientist's state flags. These are separate words of the request and must not be swapped.
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t DELIVERABLE_BIT = 1u << 10;

using Kind = FactoryDeliveryStage::Kind;

// One entry of the factory callback's action journal.
struct JournalEntry {
  // Runs from 1 to 5 in the order of delivery. sub_kind is 1 only for the remote feedback entry,
  // and code is 0 where an entry has none.
  std::uint8_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::uint16_t code = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const JournalEntry&, const JournalEntry&) = default;
};
// Keeps its entries in place without allocating; only the first size entries count.
struct Journal {
  std::array<JournalEntry, 5> entries{};
  std::size_t size = 0;
  // Does no bounds check. delivery_journal pushes at most five entries, exactly the room there is,
  // so a sixth kind of entry needs a larger array.
  void push(JournalEntry e) { entries[size++] = e; }
  friend constexpr bool operator==(const Journal& a, const Journal& b) {
    // The sizes are compared first, so both ranges have the same length, and slots beyond size
    // play no part.
    return a.size == b.size && std::equal(a.entries.begin(), a.entries.begin() + static_cast<std::ptrdiff_t>(a.size),
                                          b.entries.begin());
  }
};

// The three delivery entries, the remote feedback for a peer's scientist, the destroy.
Journal delivery_journal(const FactoryDeliveryRequest& r) {
  // A local scientist gives the kinds 1, 2, 3, 5 and a remote one 1, 2, 3, 4, 5. The capacity
  // actions have no entry, so the journal is the same whether or not the arrival fills the
  // factory.
  Journal j;
  j.push({1, 0, 0, r.factory_id});
  j.push({2, 0, DELIVERY_HUD_EVENT, r.factory_id});
  j.push({3, 0, 0, r.factory_id});
  if ((r.scientist_effective_flags & REMOTE_BIT) != 0) j.push({4, 1, REMOTE_FEEDBACK_CODE, r.scientist_id});
  j.push({5, 0, 0, r.scientist_id});
  return j;
}

// The journal the first release's callback writes, or none when it returns nothing.
std::optional<Journal> callback_journal(const FactoryDeliveryRequest& r, const FactoryProductionRuntime& production) {
  const std::uint32_t factory = r.factory_effective_flags;
  const std::uint32_t scientist = r.scientist_effective_flags;
  if ((r.scientist_state_flags & DELIVERABLE_BIT) == 0) return std::nullopt;
  // A remote factory is refused, but a remote scientist is not: it only adds the feedback entry to
  // the journal.
  if (r.admission_bytes[0] != 1 || (factory & REMOTE_BIT) != 0) return std::nullopt;
  // A flags word of zero refuses the delivery on either side. Joining the two words with OR finds
  // the dying bit in either of them with one test.
  if (factory == 0 || r.admission_bytes[1] != 1 || scientist == 0 || ((factory | scientist) & DYING_BIT) != 0) {
    return std::nullopt;
  }
  if (r.admission_bytes[2] != 1) return std::nullopt;
  // Refuses a full factory, so staffing_after_arrival always has a place to fill when the machine
  // calls it.
  if (production.current_scientists_raw >= production.scientist_capacity_raw) return std::nullopt;
  return delivery_journal(r);
}

// Leaves staffing empty, which is right for all stages but CommitStaffing; that one is built with
// its result in advance_after_acknowledgement.
FactoryDeliveryStage stage_of(Kind kind) { return FactoryDeliveryStage{.kind = kind}; }

}  // namespace

const char* phase_name(FactoryDeliveryPhase phase) {
  // There is no default label, so a compiler that warns about switches can report a new phase
  // without a name. Only a value outside the enum reaches the "?".
  switch (phase) {
    case FactoryDeliveryPhase::EmitOperation33: return "EmitOperation33";
    case FactoryDeliveryPhase::QueueDeliveryHudResource: return "QueueDeliveryHudResource";
    case FactoryDeliveryPhase::CommitStaffing: return "CommitStaffing";
    case FactoryDeliveryPhase::PublishCapacityCountdown: return "PublishCapacityCountdown";
    case FactoryDeliveryPhase::EmitCapacityDirectText: return "EmitCapacityDirectText";
    case FactoryDeliveryPhase::QueueCapacityHudResource: return "QueueCapacityHudResource";
    case FactoryDeliveryPhase::EmitRemoteScientistFeedback: return "EmitRemoteScientistFeedback";
    case FactoryDeliveryPhase::QueueDeferredScientistDestroy: return "QueueDeferredScientistDestroy";
  }
  return "?";
}

const char* debug_text(FactoryDeliveryAdmissionRejection rejection) {
  switch (rejection) {
    case FactoryDeliveryAdmissionRejection::CallbackReturnedNull: return "CallbackReturnedNull";
    case FactoryDeliveryAdmissionRejection::UnexpectedCallbackJournal: return "UnexpectedCallbackJournal";
    case FactoryDeliveryAdmissionRejection::CallbackUnresolved: return "CallbackUnresolved";
  }
  return "?";
}

std::string FactoryDeliveryResumeFailure::debug() const {
  // Indexed by the error kind, so the names must stay in the order of
  // FactoryDeliveryResumeError::Kind.
  static constexpr const char* NAMES[] = {"NoOutstandingAction", "ReceiptTransactionMismatch", "ReceiptPairMismatch",
                                          "ReceiptSequenceMismatch", "PhaseMismatch"};
  // Doubled braces print as single ones: a sequence error with 2 expected and 1 received ends in
  // "error: ReceiptSequenceMismatch { expected: 2, actual: 1 } }". The outstanding receipt is not
  // printed.
  return fmt::format("FactoryDeliveryResumeFailure {{ error: {} {{ expected: {}, actual: {} }} }}",
                     NAMES[static_cast<std::size_t>(error.kind)], error.expected, error.actual);
}

// Works on a copy and changes no machine state. With capacity 2, limit 100, countdown 50 and step
// 20, an arrival at 0 scientists gives 1 and a countdown of 30; an arrival at 1 gives 2, full, a
// countdown of 0 and countdown_requested 1.
FactoryStaffingResult staffing_after_arrival(const FactoryProductionRuntime& production) {
  const std::int32_t current = production.current_scientists_raw;
  const std::int32_t capacity = production.scientist_capacity_raw;
  const std::int32_t limit = production.understaffed_limit_micros_raw;
  const std::int32_t countdown = production.understaffed_countdown_micros_raw;
  const std::int32_t step = production.understaffed_step_per_scientist_raw;
  FactoryStaffingResult result{.production = production, .scientists_before = current};
  // The admission leaves room, so the count does not reach the type's bound.
  const std::int32_t added = current < capacity ? current + 1 : capacity;
  std::int32_t new_countdown = countdown;
  if (added < capacity) {
    if (limit > 0) {
      // Subtracted in 64 bits so that extreme values cannot overflow, then held between 0 and the
      // 32-bit maximum: countdown 5 with step 20 gives -15, stored as 0.
      const std::int64_t reduced = std::int64_t{countdown} - std::int64_t{step};
      new_countdown = static_cast<std::int32_t>(std::clamp<std::int64_t>(reduced, 0, std::numeric_limits<std::int32_t>::max()));
    }
    result.scientists_after = added;
  } else {
    result.scientists_after = capacity;
    result.full = true;
    // Without a limit there is no countdown to end, so none is requested and the stored value
    // stays as it was.
    result.countdown_requested = limit != 0 ? 1 : 0;
    if (limit != 0) new_countdown = 0;
  }
  result.capacity_resource_requested = result.full;
  result.production.current_scientists_raw = result.scientists_after;
  result.production.understaffed_countdown_micros_raw = new_countdown;
  return result;
}

std::optional<FactoryDeliveryPhase> FactoryDeliveryStage::phase() const {
  // Completed is the one kind without a phase. The cast below relies on the other eight having the
  // same numbers, 0 to 7, in both enums, so a new stage has to go into both at the same position.
  if (kind == Kind::Completed) return std::nullopt;
  return static_cast<FactoryDeliveryPhase>(kind);
}

// The production is kept twice: request_ holds it as it stood at admission, while
// factory_production_ takes the new staffing. The pair version is fixed here and goes into every
// receipt of this delivery.
FactoryDeliveryMachine::FactoryDeliveryMachine(FactoryDeliveryTransactionId transaction_id,
                                               const FactoryDeliveryRequest& request)
    : request_(request),
      factory_production_(request.factory_production),
      transaction_id_(transaction_id),
      pair_version_{
          .factory = {request.factory_id, request.factory_live_owner_identity, request.factory_version},
          .scientist = {request.scientist_id, request.scientist_allocation_identity, request.scientist_state_version}} {}

std::expected<FactoryDeliveryMachine, FactoryDeliveryAdmissionRejection> FactoryDeliveryMachine::preflight(
    FactoryDeliveryTransactionId transaction_id, const FactoryDeliveryRequest& request) {
  const std::optional<Journal> callback = callback_journal(request, request.factory_production);
  if (!callback) return std::unexpected(FactoryDeliveryAdmissionRejection::CallbackReturnedNull);
  if (!(*callback == delivery_journal(request))) {
    return std::unexpected(FactoryDeliveryAdmissionRejection::UnexpectedCallbackJournal);
  }
  return FactoryDeliveryMachine(transaction_id, request);
}

FactoryDeliveryAction FactoryDeliveryMachine::issue() {
  // Only one action may be open at a time; a second issue would overwrite the receipt that the
  // first action still has to be checked against.
  if (outstanding_) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the synchronous bridge resumes every issued delivery action");
  }
  const std::optional<FactoryDeliveryPhase> phase = stage_.phase();
  if (!phase) qel_core::fatal_stop("internal error: entered unreachable code: active stages always expose a phase");
  // Checked before the increment below, because a wrapped counter would start to repeat sequence
  // numbers. The first action gets number 1.
  if (next_action_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("one factory delivery cannot issue u64::MAX actions");
  }
  FactoryDeliveryAction action{.phase = *phase,
                               .receipt = {transaction_id_, next_action_sequence_++, pair_version_}};
  // Fills in only what the phase needs; the other payload fields keep their defaults.
  switch (*phase) {
    case FactoryDeliveryPhase::EmitOperation33:
      action.factory_id = request_.factory_id;
      action.scientist_position_xy = request_.scientist_position_xy;
      action.scientist_position_z = request_.scientist_position_z;
      break;
    case FactoryDeliveryPhase::QueueDeliveryHudResource: action.word = DELIVERY_HUD_EVENT; break;
    case FactoryDeliveryPhase::CommitStaffing: action.staffing = stage_.staffing; break;
    // The word is always 0 because this stage is entered only when a factory with a limit has
    // become full, and then the staffing has set the countdown to 0 as well.
    case FactoryDeliveryPhase::PublishCapacityCountdown: action.word = 0; break;
    case FactoryDeliveryPhase::EmitCapacityDirectText: action.word = CAPACITY_TEXT; break;
    case FactoryDeliveryPhase::QueueCapacityHudResource: action.word = CAPACITY_HUD_EVENT; break;
    case FactoryDeliveryPhase::EmitRemoteScientistFeedback:
      action.word = REMOTE_FEEDBACK_CODE;
      action.scientist_id = request_.scientist_id;
      break;
    case FactoryDeliveryPhase::QueueDeferredScientistDestroy: action.scientist_id = request_.scientist_id; break;
  }
  outstanding_ = action.receipt;
  return action;
}

std::expected<void, FactoryDeliveryResumeFailure> FactoryDeliveryMachine::try_resume(
    const FactoryDeliveryAction& performed) {
  using E = FactoryDeliveryResumeError::Kind;
  const FactoryDeliveryReceipt& got = performed.receipt;
  // Returns a copy of the outstanding receipt with the error and leaves the machine alone, so the
  // right action can still be resumed afterwards.
  const auto fail = [&](E kind, std::uint64_t expected, std::uint64_t actual) {
    return std::unexpected(FactoryDeliveryResumeFailure{outstanding_, {kind, expected, actual}});
  };
  // Comes first because the checks below read the outstanding receipt. They go from the widest
  // mismatch to the narrowest, so an action of another delivery is reported as such even if its
  // sequence number differs too.
  if (!outstanding_) return fail(E::NoOutstandingAction, got.transaction_id, got.action_sequence);
  if (outstanding_->transaction_id != got.transaction_id) {
    return fail(E::ReceiptTransactionMismatch, outstanding_->transaction_id, got.transaction_id);
  }
  if (!(outstanding_->pair_version == got.pair_version)) return fail(E::ReceiptPairMismatch, 0, 0);
  if (outstanding_->action_sequence != got.action_sequence) {
    return fail(E::ReceiptSequenceMismatch, outstanding_->action_sequence, got.action_sequence);
  }
  const std::optional<FactoryDeliveryPhase> expected = stage_.phase();
  // A matching receipt is not enough, as the caller could have altered the phase. The payload is
  // not compared. 0xFF stands for "no phase expected" and lies outside the real phases 0 to 7.
  if (!expected || *expected != performed.phase) {
    return fail(E::PhaseMismatch, expected ? static_cast<std::uint64_t>(*expected) : 0xFF,
                static_cast<std::uint64_t>(performed.phase));
  }
  // Cleared only after all checks have passed; the next issue depends on it being empty.
  outstanding_.reset();
  advance_after_acknowledgement();
  return {};
}

void FactoryDeliveryMachine::resume(const FactoryDeliveryAction& performed) {
  if (auto done = try_resume(performed); !done) {
    qel_core::fatal_stop(
        fmt::format("the live bridge resumes the exact issued delivery receipt: {}", done.error().debug()));
  }
}

// Every path ends through here once staffing and capacity are done. It tests the same bit as
// delivery_journal, so the feedback action is issued exactly when the journal has its entry.
FactoryDeliveryStage FactoryDeliveryMachine::next_tail() const {
  return stage_of((request_.scientist_effective_flags & REMOTE_BIT) != 0 ? Kind::EmitRemoteScientistFeedback
                                                                         : Kind::QueueDeferredScientistDestroy);
}

// Called by try_resume once the receipt is cleared. By phase number, an arrival that leaves room
// runs 0, 1, 2, 7; one that fills a factory without a limit 0, 1, 2, 5, 7; with a limit 0, 1, 2,
// 3, 4, 5, 7. A remote scientist adds 6 before 7.
void FactoryDeliveryMachine::advance_after_acknowledgement() {
  switch (stage_.kind) {
    case Kind::EmitOperation33: stage_ = stage_of(Kind::QueueDeliveryHudResource); return;
    case Kind::QueueDeliveryHudResource: {
      // Computed before CommitStaffing is issued, because that action carries the result. It is
      // stored twice: the stage's copy is gone at the next stage, while staffing_ stays for the
      // capacity stages.
      staffing_ = staffing_after_arrival(factory_production_);
      stage_ = FactoryDeliveryStage{.kind = Kind::CommitStaffing, .staffing = staffing_};
      return;
    }
    case Kind::CommitStaffing: {
      const FactoryStaffingResult result = *stage_.staffing;
      // Taken over only after the caller has acknowledged the commit; until then
      // factory_production() returns the old figures.
      factory_production_ = result.production;
      if (result.full && factory_production_.understaffed_limit_micros_raw != 0) {
        stage_ = stage_of(Kind::PublishCapacityCountdown);
      } else if (result.countdown_requested != 0) {
        stage_ = stage_of(Kind::EmitCapacityDirectText);
      } else if (result.full) {
        stage_ = stage_of(Kind::QueueCapacityHudResource);
      } else {
        stage_ = next_tail();
      }
      return;
    }
    case Kind::PublishCapacityCountdown: {
      // staffing_ is set two stages earlier and is not cleared afterwards, so it can be empty here
      // only if the order of stages was broken.
      if (!staffing_) qel_core::fatal_stop("capacity publication requires staffing");
      if (staffing_->countdown_requested == 1) {
        stage_ = stage_of(Kind::EmitCapacityDirectText);
      } else if (staffing_->capacity_resource_requested) {
        stage_ = stage_of(Kind::QueueCapacityHudResource);
      } else {
        stage_ = next_tail();
      }
      return;
    }
    case Kind::EmitCapacityDirectText: {
      if (!staffing_) qel_core::fatal_stop("capacity presentation requires staffing");
      // The text comes before the HUD resource, so the full factory's hint is the last of the
      // capacity actions.
      stage_ = staffing_->capacity_resource_requested ? stage_of(Kind::QueueCapacityHudResource) : next_tail();
      return;
    }
    case Kind::QueueCapacityHudResource: stage_ = next_tail(); return;
    case Kind::EmitRemoteScientistFeedback: stage_ = stage_of(Kind::QueueDeferredScientistDestroy); return;
    case Kind::QueueDeferredScientistDestroy: stage_ = stage_of(Kind::Completed); return;
    // A completed machine issues nothing, so no acknowledgement can belong to it; arriving here
    // means the function was called outside the issue and resume cycle.
    case Kind::Completed:
      qel_core::fatal_stop("internal error: entered unreachable code: terminal stages cannot have outstanding receipts");
  }
}

}  // namespace qel_game::factory_delivery
