/*
 * Builds a transaction that waits for one commit and settles it when a matching receipt arrives.
 * The receipt is checked before the response is looked at, and state changes only once every check
 * has passed, so a refused call can be followed by another attempt.
 */
#include "qel_game/actors/common_mover/type9_transaction.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::common_mover::type9_transaction {

OrdinaryType9Transaction OrdinaryType9Transaction::awaiting_commit(OrdinaryType9TransactionId id,
                                                                   const OrdinaryType9FrameLease& lease,
                                                                   std::uint64_t sequence,
                                                                   const OrdinaryType9AppliedState& expected) {
  // Filled in the order of the struct's members, not of the parameters. The sequence and the id
  // are both 64-bit words, so swapping them would still compile.
  return {true, sequence, transaction_phase::AwaitingCommitApplied{expected}, lease, id};
}

std::expected<void, OrdinaryType9ResumeFailure> OrdinaryType9Transaction::resume(
    const OrdinaryType9Receipt& receipt, const OrdinaryType9Response& response) {
  using Kind = OrdinaryType9ResumeError::Kind;
  const auto refuse = [&](OrdinaryType9ResumeError error) {
    return std::unexpected(OrdinaryType9ResumeFailure{receipt, std::move(error)});
  };
  // This flag, not the phase, tells whether a commit is pending: a default transaction also holds
  // the awaiting phase. A receipt delivered again after settling ends here.
  if (!outstanding) {
    return refuse({.kind = Kind::NoOutstandingAction,
                   .expected_word = receipt.transaction_id,
                   .actual_word = receipt.action_sequence});
  }
  if (receipt.transaction_id != transaction_id) {
    return refuse(
        {.kind = Kind::TransactionIdMismatch, .expected_word = transaction_id, .actual_word = receipt.transaction_id});
  }
  if (receipt.lease != lease) {
    return refuse({.kind = Kind::LeaseMismatch, .expected_lease = lease, .actual_lease = receipt.lease});
  }
  if (receipt.action_sequence != action_sequence) {
    return refuse(
        {.kind = Kind::SequenceMismatch, .expected_word = action_sequence, .actual_word = receipt.action_sequence});
  }
  const auto* awaiting = std::get_if<transaction_phase::AwaitingCommitApplied>(&phase);
  if (awaiting == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: an outstanding receipt belongs to CommitApplied");
  }
  if (const auto* blocked = std::get_if<OrdinaryType9CommitBlocked>(&response)) {
    outstanding = false;
    // The new phase is built in full before it replaces the old one, so the expected state is
    // copied while `awaiting` still points to it. The pointer must not be used afterwards.
    phase = transaction_phase::Blocked{awaiting->expected, blocked->code};
    // A blocked commit is still an accepted receipt; the caller has to read the phase to tell it
    // from a completed one.
    return {};
  }
  const auto& applied = std::get<OrdinaryType9AppliedState>(response);
  if (applied != awaiting->expected) {
    return refuse({.kind = Kind::AppliedStateMismatch, .expected_state = awaiting->expected, .actual_state = applied});
  }
  outstanding = false;
  phase = transaction_phase::Complete{applied};
  return {};
}

}  // namespace qel_game::common_mover::type9_transaction
