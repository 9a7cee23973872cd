#pragma once

// The one-action protocol through which a person's root task commits what
// one common-mover frame produced. The task adapter builds the transaction
// with its commit outstanding (the lease of its task visit, its id, the
// action's sequence number and the state it expects the entity to hold once
// the commit is applied) and issues the commit itself; this module checks the
// receipt that comes back and settles the transaction. A receipt that does not
// match is returned as a value and changes nothing.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::common_mover::type9_transaction {

// The state a frame leaves in the entity: the mover components, the wander
// task's route, the heading word and the raw velocity.
struct OrdinaryType9AppliedState {
  actor_abdi::ActorAbdiFrameState frame{};
  wander_near_location::WanderNearPrivateState wander{};
  std::uint16_t heading_raw = 0;
  hover::RawVelocity velocity_raw{};
  friend bool operator==(const OrdinaryType9AppliedState&, const OrdinaryType9AppliedState&) = default;
};

struct OrdinaryType9FrameLease {
  actor_task_owner::ActorTaskVisit task_visit{};  // the exact visit of the task that ran the frame
  std::uint32_t controlled_entity_id = 0;
  friend constexpr bool operator==(const OrdinaryType9FrameLease&, const OrdinaryType9FrameLease&) = default;
};

using OrdinaryType9TransactionId = std::uint64_t;

struct OrdinaryType9Receipt {
  OrdinaryType9FrameLease lease{};
  OrdinaryType9TransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const OrdinaryType9Receipt&, const OrdinaryType9Receipt&) = default;
};

// What the driver saw: the commit refused with a code, or the state it read
// back from the entity after applying it.
struct OrdinaryType9CommitBlocked {
  std::uint8_t code = 0;
  friend constexpr bool operator==(const OrdinaryType9CommitBlocked&, const OrdinaryType9CommitBlocked&) = default;
};
using OrdinaryType9Response = std::variant<OrdinaryType9CommitBlocked, OrdinaryType9AppliedState>;

namespace transaction_phase {
struct AwaitingCommitApplied {
  OrdinaryType9AppliedState expected{};
  friend bool operator==(const AwaitingCommitApplied&, const AwaitingCommitApplied&) = default;
};
struct Complete {
  OrdinaryType9AppliedState applied{};
  friend bool operator==(const Complete&, const Complete&) = default;
};
struct Blocked {
  OrdinaryType9AppliedState pending{};
  std::uint8_t code = 0;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
}  // namespace transaction_phase

using OrdinaryType9TransactionPhase =
    std::variant<transaction_phase::AwaitingCommitApplied, transaction_phase::Complete, transaction_phase::Blocked>;

// Why a receipt was refused. The codes are the first release's.
struct OrdinaryType9ResumeError {
  enum class Kind : std::uint8_t {
    NoOutstandingAction = 2,     // receipt's transaction id and sequence
    TransactionIdMismatch = 3,   // expected, actual transaction id
    LeaseMismatch = 4,           // expected, actual lease
    SequenceMismatch = 5,        // expected, actual sequence
    AppliedStateMismatch = 6,    // expected, actual applied state
  };
  Kind kind = Kind::NoOutstandingAction;
  std::uint64_t expected_word = 0;
  std::uint64_t actual_word = 0;
  OrdinaryType9FrameLease expected_lease{};
  OrdinaryType9FrameLease actual_lease{};
  OrdinaryType9AppliedState expected_state{};
  OrdinaryType9AppliedState actual_state{};
  friend bool operator==(const OrdinaryType9ResumeError&, const OrdinaryType9ResumeError&) = default;
};

struct OrdinaryType9ResumeFailure {
  OrdinaryType9Receipt receipt{};
  OrdinaryType9ResumeError error{};
  friend bool operator==(const OrdinaryType9ResumeFailure&, const OrdinaryType9ResumeFailure&) = default;
};

struct OrdinaryType9Transaction {
  bool outstanding = false;  // a CommitApplied action awaits its receipt
  std::uint64_t action_sequence = 0;
  OrdinaryType9TransactionPhase phase{};
  OrdinaryType9FrameLease lease{};
  OrdinaryType9TransactionId transaction_id = 0;

  // The transaction as an adapter issues it: its commit outstanding under
  // `sequence`, expecting `expected` once applied.
  static OrdinaryType9Transaction awaiting_commit(OrdinaryType9TransactionId id, const OrdinaryType9FrameLease& lease,
                                                  std::uint64_t sequence, const OrdinaryType9AppliedState& expected);

  // Settles the outstanding commit with the driver's answer. A refused
  // receipt, and an applied state that differs from the expected one in any
  // field, leave the transaction as it was.
  std::expected<void, OrdinaryType9ResumeFailure> resume(const OrdinaryType9Receipt& receipt,
                                                         const OrdinaryType9Response& response);

  friend bool operator==(const OrdinaryType9Transaction&, const OrdinaryType9Transaction&) = default;
};

}  // namespace qel_game::common_mover::type9_transaction
