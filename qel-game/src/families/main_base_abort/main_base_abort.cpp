/*
 * Runs the level abort as a poll and resume state machine. poll() turns the current state into one
 * action and stamps it with a receipt; resume() checks the receipt and the report against that
 * action, then moves the state on. The sweep loops on itself while each accepted actor report
 * brings a successor it can stand on, and leads to the terrain, the player handoff and the
 * full-frame request in that order. One action may be outstanding at a time, and Unresolved,
 * Blocked and Completed are end states. The remaining functions turn these values into diagnostic
 * text.
 */
#include "qel_game/families/main_base_abort/main_base_abort.hpp"

#include <fmt/format.h>

#include <array>

#include "qel_core/fatal.hpp"

namespace qel_game::main_base_abort {

namespace {

// Two flag bits, 0x10 and 0x01, tested together: either one alone is enough, since the tests ask
// for a non-zero overlap and not for equality.
constexpr std::uint32_t LEAVING_WORLD = 0x11;
constexpr std::uint32_t GATE_TYPE = 111;

// Indexed by the numeric value of MainBaseAbortPhase, so the order here must follow the enum; a
// new phase needs its name at the same position.
constexpr std::array<std::string_view, 4> PHASE_NAMES{"ActorSweep", "TerrainTransform", "PlayerHandoff",
                                                      "FullFrameRequest"};
// Indexed by the numeric value of MainBaseAbortBlockReason, under the same ordering rule as the
// phase names.
constexpr std::array<std::string_view, 5> REASON_NAMES{"ActorProcessingUnavailable", "ActorSuccessorUnavailable",
                                                       "TerrainTransformUnavailable", "PlayerHandoffUnavailable",
                                                       "FullFrameSubmissionUnavailable"};
// Indexed by the error kind, 0 to 9. Swapping two entries would still compile and would mislabel
// errors in debug().
constexpr std::array<std::string_view, 10> PROTOCOL_NAMES{
    "NoOutstandingAction", "ReceiptTransactionMismatch", "ReceiptSequenceMismatch", "PhaseMismatch",
    "UnexpectedResumeKind", "ActorLeaseMismatch", "WorldControlLeaseMismatch", "PlayerStateMismatch",
    "FrameRequestMismatch", "BlockReasonPhaseMismatch"};

using Error = MainBaseAbortMachineProtocolError;
using ErrorKind = Error::Kind;

// Fills only the kind and the receipt. The caller adds the expected and actual fields its kind
// compares, and debug() prints just those.
Error error(ErrorKind kind, const MainBaseAbortReceipt& receipt) { return Error{.kind = kind, .receipt = receipt}; }

// The observation of a successor the report names.
MainBaseAbortActorObservation observed(const AbortSuccessor& s) {
  // Only a SuccessorCandidate counts as having a known state. For a SuccessorNotCandidate the bits
  // are still copied, but state_known is false, so route_of must settle such an actor by its flags
  // or type before it looks at the state.
  return {.state_known = s.kind == AbortSuccessorKind::SuccessorCandidate,
          .state_bits = s.state_bits,
          .lease = ActorLease{s.handle, s.entity_id},
          .entity_type = s.entity_type,
          .capability_flags = s.instance_flags};
}

}  // namespace

// Addresses print in hex and the retained words in decimal. The doubled braces are fmt's escape
// for literal ones.
std::string debug_text(const MainBaseAbortFrameRequest& r) {
  return fmt::format(
      "MainBaseAbortFrameRequest {{ callback_address: {:#x}, retained_dword_0xac: {}, word_0xb0: {}, word_0xb2: {}, "
      "dword_0xb4: {}, dword_0xb8: {}, dword_0xbc: {} }}",
      r.callback_address, r.retained_dword_0xac, r.word_0xb0, r.word_0xb2, r.dword_0xb4, r.dword_0xb8, r.dword_0xbc);
}

std::string_view name(MainBaseAbortPhase phase) {
  // The range check lets a value cast from outside the enum print as "None" instead of reading
  // past the array.
  const auto at = static_cast<std::size_t>(phase);
  return at < PHASE_NAMES.size() ? PHASE_NAMES[at] : "None";
}

std::string_view name(MainBaseAbortBlockReason reason) {
  const auto at = static_cast<std::size_t>(reason);
  return at < REASON_NAMES.size() ? REASON_NAMES[at] : "Unknown";
}

// The inverse of the reason grouping: two reasons belong to the sweep, one to each later phase.
// resume() relies on it to refuse a block whose reason belongs to another phase, so a new reason
// must be added here too.
MainBaseAbortPhase phase_of(MainBaseAbortBlockReason reason) {
  switch (reason) {
    case MainBaseAbortBlockReason::ActorProcessingUnavailable:
    case MainBaseAbortBlockReason::ActorSuccessorUnavailable:
      return MainBaseAbortPhase::ActorSweep;
    case MainBaseAbortBlockReason::TerrainTransformUnavailable:
      return MainBaseAbortPhase::TerrainTransform;
    case MainBaseAbortBlockReason::PlayerHandoffUnavailable:
      return MainBaseAbortPhase::PlayerHandoff;
    case MainBaseAbortBlockReason::FullFrameSubmissionUnavailable:
      return MainBaseAbortPhase::FullFrameRequest;
  }
  return MainBaseAbortPhase::ActorSweep;
}

// Only ActorStateUnresolved carries an entity id, so the other kinds print as a bare name.
std::string MainBaseAbortUnresolved::debug() const {
  switch (kind) {
    case Kind::WorldControlUnresolved:
      return "WorldControlUnresolved";
    case Kind::InitialActorUnresolved:
      return "InitialActorUnresolved";
    case Kind::ActorStateUnresolved:
      return fmt::format("ActorStateUnresolved {{ entity_id: {} }}", entity_id);
  }
  return "Unknown";
}

std::string MainBaseAbortBlock::debug() const {
  return fmt::format(
      "MainBaseAbortBlock {{ phase: {}, actors_processed: {}, terrain_transformed: {}, player_handoff_committed: {}, "
      "reason: {} }}",
      name(phase), actors_processed, terrain_transformed, player_handoff_committed, name(reason));
}

std::string MainBaseAbortCompletion::debug() const {
  return fmt::format(
      "MainBaseAbortCompletion {{ actors_processed: {}, systemic_body_entered: {}, terrain_transformed: {}, "
      "player_handoff_committed: {}, full_frame_submitted: {} }}",
      actors_processed, systemic_body_entered, terrain_transformed, player_handoff_committed, full_frame_submitted);
}

// Builds the text from three parts: the label, the readings this kind compares, and the receipt
// that was offered. A sequence mismatch on transaction 7 that expected 2 and got 1 reads
// "ReceiptSequenceMismatch { expected: 2, actual: 1 } (receipt 1 of transaction 7)".
std::string MainBaseAbortMachineProtocolError::debug() const {
  const auto at = static_cast<std::size_t>(kind);
  const std::string_view label = at < PROTOCOL_NAMES.size() ? PROTOCOL_NAMES[at] : "Unknown";
  std::string detail;
  switch (kind) {
    case ErrorKind::NoOutstandingAction:
      break;
    case ErrorKind::ReceiptTransactionMismatch:
    case ErrorKind::ReceiptSequenceMismatch:
    case ErrorKind::WorldControlLeaseMismatch:
    case ErrorKind::PlayerStateMismatch:
      detail = fmt::format(" {{ expected: {}, actual: {} }}", expected, actual);
      break;
    case ErrorKind::PhaseMismatch:
      detail = fmt::format(" {{ expected: {}, actual: {} }}", name(expected_phase), name(actual_phase));
      break;
    case ErrorKind::UnexpectedResumeKind:
      // The phase printed is the one that was outstanding, which resume() stores in expected_phase
      // for this kind.
      detail = fmt::format(" {{ phase: {} }}", name(expected_phase));
      break;
    case ErrorKind::ActorLeaseMismatch:
      detail = fmt::format(" {{ expected: ({:#x}, {}), actual: ({:#x}, {}) }}", expected_lease.frame_token,
                           expected_lease.entity_id, actual_lease.frame_token, actual_lease.entity_id);
      break;
    case ErrorKind::FrameRequestMismatch:
      detail = fmt::format(" {{ expected: {}, actual: {} }}", debug_text(expected_request), debug_text(actual_request));
      break;
    case ErrorKind::BlockReasonPhaseMismatch:
      detail = fmt::format(" {{ phase: {}, reason: {} }}", name(expected_phase), name(reason));
      break;
  }
  return fmt::format("{}{} (receipt {} of transaction {})", label, detail, receipt.action_sequence,
                     receipt.transaction_id);
}

// These are the two cases route_of decides before it tests state_known, so an actor accepted here
// never needs its state. Keep the two functions in step: accepting more here would let the sweep
// stand on actors that route to UnresolvedState.
bool sweep_accepts_unresolved(std::uint32_t entity_type, std::uint32_t capability_flags) {
  return entity_type == GATE_TYPE || (capability_flags & LEAVING_WORLD) != 0;
}

MainBaseAbortActorRoute route_of(const MainBaseAbortActorObservation& actor) {
  using Kind = MainBaseAbortActorRoute::Kind;
  const std::uint32_t id = actor.lease.entity_id;
  // The order of the tests decides the route. A type-111 actor with flags 0x10 takes
  // AlternateCleanup, not ExcludedType, because the flags are tested first.
  if ((actor.capability_flags & LEAVING_WORLD) != 0) return {Kind::AlternateCleanup, id, 0};
  if (actor.entity_type == GATE_TYPE) return {Kind::ExcludedType, id, actor.entity_type};
  if (!actor.state_known) return {Kind::UnresolvedState, id, 0};
  // Any non-zero state suppresses the ordinary death, and the bits travel in the route's word so
  // the performer can see which ones did it.
  if (actor.state_bits != 0) return {Kind::SuppressedByState, id, actor.state_bits};
  return {Kind::OrdinaryDeath, id, 0};
}

// Chooses the starting state. Without a first actor the member default, TerrainTransform, stands;
// a first actor is swept if its state is known or not needed, and otherwise the machine starts out
// Unresolved and never issues an action.
MainBaseAbortMachine::MainBaseAbortMachine(std::optional<std::uint64_t> world_control_lease,
                                           std::uint64_t transaction_id,
                                           const std::optional<MainBaseAbortActorObservation>& first)
    : world_control_lease_(world_control_lease), transaction_id_(transaction_id) {
  if (!first) return;  // nothing to sweep: straight to the terrain
  if (first->state_known || sweep_accepts_unresolved(first->entity_type, first->capability_flags)) {
    state_ = State::ActorSweep;
    actor_ = *first;
    return;
  }
  state_ = State::Unresolved;
  unresolved_ = {MainBaseAbortUnresolved::Kind::ActorStateUnresolved, first->lease.entity_id};
}

// Stamps the action with the next sequence number and marks its phase outstanding. The first call
// hands out sequence 1 and leaves next at 2; last_action_sequence_ keeps the 1 that resume() will
// demand back.
MainBaseAbortPoll MainBaseAbortMachine::issue(MainBaseAbortAction action) {
  const MainBaseAbortReceipt receipt{transaction_id_, next_action_sequence_, action.phase};
  last_action_sequence_ = next_action_sequence_;
  ++next_action_sequence_;
  outstanding_ = action.phase;
  return {.kind = MainBaseAbortPoll::Kind::Action, .action = action, .receipt = receipt};
}

MainBaseAbortPoll MainBaseAbortMachine::poll() {
  using Kind = MainBaseAbortPoll::Kind;
  // Until the report is accepted, polling again issues nothing and uses up no sequence number; it
  // only names the phase being waited for.
  if (outstanding_) return {.kind = Kind::ActionOutstanding, .outstanding = *outstanding_};
  switch (state_) {
    case State::ActorSweep:
      // The route is worked out at issue time from the stored observation, so the performer
      // receives both the actor and the decision about it.
      return issue({.phase = MainBaseAbortPhase::ActorSweep, .actor = actor_, .route = route_of(actor_)});
    case State::TerrainTransform:
      // The lease is optional at construction and the sweep runs without it, so its absence first
      // matters here, once the sweep is over.
      if (!world_control_lease_) qel_core::fatal_stop("systemic body retains world control");
      return issue({.phase = MainBaseAbortPhase::TerrainTransform, .world_control_lease = *world_control_lease_});
    case State::PlayerHandoff:
      if (!world_control_lease_) qel_core::fatal_stop("systemic body retains world-control lease");
      return issue({.phase = MainBaseAbortPhase::PlayerHandoff,
                    .world_control_lease = *world_control_lease_,
                    .callback_address = FRAME_CALLBACK_ADDRESS,
                    .player_state = HANDED_OFF_PLAYER_STATE});
    case State::FullFrameRequest:
      if (!frame_request_) qel_core::fatal_stop("systemic body retains frame request");
      return issue({.phase = MainBaseAbortPhase::FullFrameRequest, .frame_request = *frame_request_});
    // The end states issue nothing and set nothing outstanding, so each further poll returns the
    // same stored result.
    case State::Unresolved:
      return {.kind = Kind::Unresolved, .unresolved = unresolved_};
    case State::Blocked:
      return {.kind = Kind::Blocked, .block = block_};
    case State::Completed:
      return {.kind = Kind::Completed, .completion = completion_};
  }
  return {.kind = Kind::Completed, .completion = completion_};
}

// Snapshots the progress made so far next to the reason, so the block tells how many actors were
// processed and which stages were already committed.
void MainBaseAbortMachine::block(MainBaseAbortPhase phase, MainBaseAbortBlockReason reason) {
  state_ = State::Blocked;
  block_ = {phase, actors_processed_, terrain_transformed_, player_handoff_committed_, reason};
}

// Settles where the machine goes after an actor report: another sweep step, the terrain, or an end
// state.
void MainBaseAbortMachine::stand_on_successor(const MainBaseAbortStepReport& report) {
  using Reason = MainBaseAbortBlockReason;
  if (report.successor_unresolved) {
    // A successor whose state could not be read ends in Blocked, while the other unresolved kinds
    // end in Unresolved with their reason kept.
    if (report.successor_unresolved->kind == MainBaseAbortUnresolved::Kind::ActorStateUnresolved) {
      block(MainBaseAbortPhase::ActorSweep, Reason::ActorProcessingUnavailable);
    } else {
      state_ = State::Unresolved;
      unresolved_ = *report.successor_unresolved;
    }
    return;
  }
  const AbortSuccessor& next = report.successor;
  switch (next.kind) {
    // NoSuccessor is the normal end of the sweep. ActorMissing is not: it blocks instead of
    // passing on to the terrain.
    case AbortSuccessorKind::NoSuccessor:
      state_ = State::TerrainTransform;
      return;
    case AbortSuccessorKind::ActorMissing:
      block(MainBaseAbortPhase::ActorSweep, Reason::ActorSuccessorUnavailable);
      return;
    case AbortSuccessorKind::SuccessorCandidate:
    case AbortSuccessorKind::SuccessorNotCandidate:
      break;
  }
  // The same admission rule as the constructor's: a known state, or an actor that can be routed
  // without one. That keeps route_of from answering UnresolvedState for an actor the machine
  // stands on.
  if (next.kind == AbortSuccessorKind::SuccessorCandidate ||
      sweep_accepts_unresolved(next.entity_type, next.instance_flags)) {
    state_ = State::ActorSweep;
    actor_ = observed(next);
    return;
  }
  block(MainBaseAbortPhase::ActorSweep, Reason::ActorProcessingUnavailable);
}

// Returns nullopt when the report is accepted and an error when it is refused. Every check of a
// case comes before its first write, and a refusal leaves outstanding_ set, so the performer may
// report again with the same receipt.
std::optional<MainBaseAbortMachineProtocolError> MainBaseAbortMachine::resume(const MainBaseAbortReceipt& receipt,
                                                                              const MainBaseAbortStepReport& report) {
  using ReportKind = MainBaseAbortStepReport::Kind;
  if (!outstanding_) return error(ErrorKind::NoOutstandingAction, receipt);
  if (receipt.transaction_id != transaction_id_) {
    Error e = error(ErrorKind::ReceiptTransactionMismatch, receipt);
    e.expected = transaction_id_;
    e.actual = receipt.transaction_id;
    return e;
  }
  // Catches a stale receipt. Once action 1 is settled and action 2 issued, offering receipt 1
  // again gives expected 2, actual 1.
  if (receipt.action_sequence != last_action_sequence_) {
    Error e = error(ErrorKind::ReceiptSequenceMismatch, receipt);
    e.expected = last_action_sequence_;
    e.actual = receipt.action_sequence;
    return e;
  }
  const MainBaseAbortPhase phase = *outstanding_;
  // The receipt and the report each name a phase, and both must match the outstanding one. The
  // receipt is tested first, so its phase is the one reported when both are wrong.
  for (const MainBaseAbortPhase offered : {receipt.phase, report.phase}) {
    if (offered != phase) {
      Error e = error(ErrorKind::PhaseMismatch, receipt);
      e.expected_phase = phase;
      e.actual_phase = offered;
      return e;
    }
  }
  const auto unexpected = [&] {
    Error e = error(ErrorKind::UnexpectedResumeKind, receipt);
    e.expected_phase = phase;
    return e;
  };

  switch (report.kind) {
    // The kind is checked apart from the phase: a report may name the right phase and still be of
    // a kind that does not belong to the current state.
    case ReportKind::Actor: {
      if (state_ != State::ActorSweep) return unexpected();
      if (report.actor_lease != actor_.lease) {
        Error e = error(ErrorKind::ActorLeaseMismatch, receipt);
        e.expected_lease = actor_.lease;
        e.actual_lease = report.actor_lease;
        return e;
      }
      // Counted before the successor is looked at, so a block raised by the successor already
      // includes this actor. If the third actor's successor is missing, the block says 3.
      ++actors_processed_;
      stand_on_successor(report);
      break;
    }
    case ReportKind::Terrain:
      if (state_ != State::TerrainTransform) return unexpected();
      terrain_transformed_ = true;
      state_ = State::PlayerHandoff;
      break;
    case ReportKind::Player: {
      if (state_ != State::PlayerHandoff) return unexpected();
      if (report.player_state != HANDED_OFF_PLAYER_STATE) {
        Error e = error(ErrorKind::PlayerStateMismatch, receipt);
        e.expected = HANDED_OFF_PLAYER_STATE;
        e.actual = report.player_state;
        return e;
      }
      if (!world_control_lease_) qel_core::fatal_stop("player handoff retains world-control lease");
      if (report.world_control_lease != *world_control_lease_) {
        Error e = error(ErrorKind::WorldControlLeaseMismatch, receipt);
        e.expected = *world_control_lease_;
        e.actual = report.world_control_lease;
        return e;
      }
      // The retained word at 0xac is carried, not compared.
      const MainBaseAbortRetainedValues& r = report.retained;
      // Rebuilds the request from the fixed callback address and the retained values in the
      // report. Taking the 0xac word from the reported request itself makes that one field always
      // compare equal.
      const MainBaseAbortFrameRequest expected{.callback_address = FRAME_CALLBACK_ADDRESS,
                                               .retained_dword_0xac = report.frame_request.retained_dword_0xac,
                                               .dword_0xb4 = r.dword_0xb4,
                                               .dword_0xb8 = r.dword_0xb8,
                                               .dword_0xbc = r.dword_0xbc,
                                               .word_0xb0 = r.word_0xb0,
                                               .word_0xb2 = r.word_0xb2};
      if (report.frame_request != expected) {
        Error e = error(ErrorKind::FrameRequestMismatch, receipt);
        e.expected_request = expected;
        e.actual_request = report.frame_request;
        return e;
      }
      // From here the request is fixed: poll() issues this copy and the full-frame report must
      // return it.
      frame_request_ = report.frame_request;
      player_handoff_committed_ = true;
      state_ = State::FullFrameRequest;
      break;
    }
    case ReportKind::FullFrame:
      if (state_ != State::FullFrameRequest) return unexpected();
      if (!frame_request_) qel_core::fatal_stop("full-frame stage retains frame request");
      // Unlike at the handoff, all fields are compared here, the 0xac word included.
      if (report.frame_request != *frame_request_) {
        Error e = error(ErrorKind::FrameRequestMismatch, receipt);
        e.expected_request = *frame_request_;
        e.actual_request = report.frame_request;
        return e;
      }
      state_ = State::Completed;
      // The two literal trues are the systemic body and the submitted frame. The flags between
      // them are true as well by now, since this state is reached only through the terrain and the
      // handoff.
      completion_ = {actors_processed_, true, terrain_transformed_, player_handoff_committed_, true};
      break;
    case ReportKind::Block:
      // report.phase already equals the outstanding phase here, so this ties the reason to it too.
      // A TerrainTransformUnavailable reported during the sweep is refused, and the machine does
      // not block.
      if (phase_of(report.reason) != report.phase) {
        Error e = error(ErrorKind::BlockReasonPhaseMismatch, receipt);
        e.expected_phase = phase;
        e.reason = report.reason;
        return e;
      }
      block(phase, report.reason);
      break;
  }
  // Reached only by accepted reports. Clearing it lets poll() issue the next action and makes a
  // second resume with the same receipt fail with NoOutstandingAction.
  outstanding_.reset();
  return std::nullopt;
}

}  // namespace qel_game::main_base_abort
