/*
 * Defines the values that pass between the machine and its caller, and the machine's own state. A
 * setup goes into build(); poll() answers with one alternative of a variant, and the action
 * alternatives carry the lease, transaction id and sequence that the caller copies into a receipt
 * envelope. resume() compares that envelope and the receipt's phase with the open action, and
 * reports a refusal as a typed failure holding the values involved. Most types compare by value,
 * which lets callers and tests check whole answers at once.
 */
#pragma once

// One aim-and-fire visit as a machine that touches nothing itself: it may
// first draw for and play the task's aim sound, then runs one generic
// projectile emitter as its child, handing the child's actions out under its
// own transaction id and lease, and ends with a completion record or a block.
// The family's callback loops poll → perform → resume until the end.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/families/common/generic_projectile_emitter.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::aim_and_fire_transaction {

using generic_projectile_emitter::GenericEmitterAction;
using generic_projectile_emitter::GenericEmitterBlockReason;
using generic_projectile_emitter::GenericEmitterPhase;
using generic_projectile_emitter::GenericEmitterRawPosition;
using generic_projectile_emitter::GenericEmitterReceipt;
using generic_projectile_emitter::GenericEmitterRequest;
using generic_projectile_emitter::GenericEmitterResumeFailure;
using generic_projectile_emitter::GenericEmitterTransactionId;
using generic_projectile_emitter::GenericEmitterUnavailable;
using generic_projectile_emitter::GenericProjectileEmitterMachine;
using task_callback::ActorTaskLifetimeStatus;

using AimAndFireEmitterTransactionId = std::uint64_t;

// The results of a finished visit.
inline constexpr std::uint32_t AIM_AND_FIRE_RESULT_COMPLETED = 0x4BE155;
// Goes with a nonzero child code; a visit that blocks yields a block record and neither of these
// results.
inline constexpr std::uint32_t AIM_AND_FIRE_RESULT_APPEND_FAILED = 0x4BE157;

// Sounds with a period below this never draw.
inline constexpr std::int32_t AIM_AND_FIRE_MIN_SOUND_PERIOD_US = 1024;

// Identifies whose visit this is. build() requires owner_entity_id to equal the child request's
// source_id, and resume() compares the whole value, so a receipt from another visit of the same
// owner is refused.
struct AimAndFireEmitterLease {
  std::uint32_t owner_entity_id = 0;
  actor_task_owner::ActorTaskVisit task_visit{};
  friend constexpr bool operator==(const AimAndFireEmitterLease&, const AimAndFireEmitterLease&) = default;
};

// Carried through untouched: the machine copies it into the completion or block and bases no
// decision on it.
struct AimAndFireCallbackPrefix {
  std::uint32_t elapsed_ms = 0;
  ActorTaskLifetimeStatus lifetime_status = ActorTaskLifetimeStatus::WithinLifetime;
  friend constexpr bool operator==(const AimAndFireCallbackPrefix&, const AimAndFireCallbackPrefix&) = default;
};

// The task's aim sound for this frame.
struct AimAndFireOptionalSound {
  std::uint32_t optional_sound_id_raw = 0;  // 0: none
  // Signed, so a negative value falls below the minimum period and means no draw.
  std::int32_t sound_period_us_raw = 0;
  std::uint32_t elapsed_us = 0;
  // When empty, the draw is still requested but its result cannot lead to a play.
  std::optional<GenericEmitterRawPosition> position;
  friend constexpr bool operator==(const AimAndFireOptionalSound&, const AimAndFireOptionalSound&) = default;
};

// The aim sound to play: v = elapsed × 64 / (period / 1024) reached the draw m.
struct AimAndFireSoundRequest {
  GenericEmitterRawPosition position{};
  std::uint32_t sound_id = 0;
  // 16.16 fixed point, where 0x10000 is 1.0; the machine sends both gain and rate at that value.
  std::uint32_t gain_16_16 = 0x10000;
  std::uint32_t rate_16_16 = 0x10000;
  // Kept with the draw to show the comparison that let the sound through: threshold >= draw.
  std::uint32_t threshold = 0;
  std::uint16_t draw = 0;
  friend constexpr bool operator==(const AimAndFireSoundRequest&, const AimAndFireSoundRequest&) = default;
};

// Phases 0 to 26 are the child's; 27 and 28 the parent's own.
struct AimAndFireEmitterPhase {
  // Says who owns the phase: the child for GenericEmitter, the parent for the two sound kinds.
  enum class Kind : std::uint8_t { GenericEmitter, DrawOptionalSoundRandom, PlayOptionalSound };
  Kind kind = Kind::GenericEmitter;
  GenericEmitterPhase child_phase = GenericEmitterPhase::LookupEntrySource;  // GenericEmitter only

  static constexpr AimAndFireEmitterPhase generic(GenericEmitterPhase phase) { return {Kind::GenericEmitter, phase}; }
  static constexpr AimAndFireEmitterPhase draw_sound() { return {Kind::DrawOptionalSoundRandom, {}}; }
  static constexpr AimAndFireEmitterPhase play_sound() { return {Kind::PlayOptionalSound, {}}; }
  // Folds kind and child phase into one byte. The child's phases have to stay below 27, or they
  // would collide with the parent's two numbers and compare equal to them.
  constexpr std::uint8_t value() const {
    switch (kind) {
      case Kind::GenericEmitter:
        return static_cast<std::uint8_t>(child_phase);
      case Kind::DrawOptionalSoundRandom:
        return 27;
      case Kind::PlayOptionalSound:
        return 28;
    }
    // Reached for a kind outside the three enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return 0;
  }
  // Compares by number, so child_phase is ignored for the sound kinds.
  friend constexpr bool operator==(AimAndFireEmitterPhase a, AimAndFireEmitterPhase b) { return a.value() == b.value(); }
};

// Why the caller could not perform a sound action. The machine records the reason next to the
// phase without checking that the two fit together.
enum class AimAndFireExternalReason : std::uint8_t { SharedRandomUnavailable, OptionalSoundUnavailable };

namespace block_reason {
// The child ended blocked; its own reason is passed on unchanged.
struct GenericEmitter {
  GenericEmitterBlockReason reason;
  friend constexpr bool operator==(const GenericEmitter&, const GenericEmitter&) = default;
};
// The caller answered a sound action with an External receipt; `phase` tells whether it was the
// draw or the play.
struct External {
  AimAndFireEmitterPhase phase{};
  AimAndFireExternalReason reason{};
  friend constexpr bool operator==(const External&, const External&) = default;
};
}  // namespace block_reason

using AimAndFireEmitterBlockReason = std::variant<block_reason::GenericEmitter, block_reason::External>;

struct AimAndFireEmitterBlock {
  AimAndFireEmitterLease lease{};
  AimAndFireCallbackPrefix committed_prefix{};
  // Can be true when the child blocks after the sound has played. It is false in an External
  // block, since the flag is set by the play receipt that ends the sound stages.
  bool optional_sound_committed = false;
  AimAndFireEmitterBlockReason reason;
  friend constexpr bool operator==(const AimAndFireEmitterBlock&, const AimAndFireEmitterBlock&) = default;
};

// Built either from the child's final code or, with no child request, directly with code 0.
struct AimAndFireEmitterCompletion {
  std::uint32_t result = AIM_AND_FIRE_RESULT_COMPLETED;
  std::int32_t code = 0;  // the failed append's code with 0x4BE157
  AimAndFireCallbackPrefix committed_prefix{};
  AimAndFireEmitterLease lease{};
  bool optional_sound_committed = false;
  friend constexpr bool operator==(const AimAndFireEmitterCompletion&, const AimAndFireEmitterCompletion&) = default;
};

// What the builder is handed.
struct AimAndFireEmitterSetup {
  // Empty means there is nothing to fire: the visit completes as soon as the sound is settled.
  std::optional<GenericEmitterRequest> child_request;
  AimAndFireEmitterLease lease{};
  AimAndFireCallbackPrefix committed_prefix{};
  AimAndFireOptionalSound optional_sound{};
  // Must differ from child_transaction_id, so that an id names either the parent or the child.
  AimAndFireEmitterTransactionId transaction_id = 0;
  GenericEmitterTransactionId child_transaction_id = 0;
};

namespace build_error {
struct ParentAndChildTransactionIdsMustDiffer {
  std::uint64_t shared_raw = 0;
  friend constexpr bool operator==(const ParentAndChildTransactionIdsMustDiffer&,
                                   const ParentAndChildTransactionIdsMustDiffer&) = default;
};
// Holds both owners as found: the lease's first, then the request's source_id.
struct LeaseOwnerMismatch {
  std::uint32_t lease_owner = 0;
  std::uint32_t request_owner = 0;
  friend constexpr bool operator==(const LeaseOwnerMismatch&, const LeaseOwnerMismatch&) = default;
};
}  // namespace build_error

using AimAndFireEmitterBuildError =
    std::variant<build_error::ParentAndChildTransactionIdsMustDiffer, build_error::LeaseOwnerMismatch>;

namespace poll_result {
// Carries two identities. The child's action has its own transaction id, which goes back in
// parent_receipt::Child, while the lease, transaction id and sequence here are the parent's and go
// into the envelope.
struct WrappedChildAction {
  GenericEmitterAction child;
  AimAndFireEmitterPhase phase{};
  AimAndFireEmitterLease lease{};
  AimAndFireEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const WrappedChildAction&, const WrappedChildAction&) = default;
};
// Asks the caller for one 16-bit random value, to be returned as parent_receipt::SoundDraw.
struct DrawOptionalSoundRandom {
  AimAndFireEmitterLease lease{};
  AimAndFireEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const DrawOptionalSoundRandom&, const DrawOptionalSoundRandom&) = default;
};
// Follows a draw that passed the threshold. The sound counts as committed once SoundPlayed comes
// back, not when this is handed out.
struct PlayOptionalSound {
  AimAndFireSoundRequest sound{};
  AimAndFireEmitterLease lease{};
  AimAndFireEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const PlayOptionalSound&, const PlayOptionalSound&) = default;
};
// An action is already out and has no accepted receipt yet; `phase` names it.
struct Awaiting {
  AimAndFireEmitterPhase phase{};
  friend constexpr bool operator==(const Awaiting&, const Awaiting&) = default;
};
struct Blocked {
  AimAndFireEmitterBlock block;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
struct Completed {
  AimAndFireEmitterCompletion completion;
  friend constexpr bool operator==(const Completed&, const Completed&) = default;
};
}  // namespace poll_result

using AimAndFireEmitterPoll =
    std::variant<poll_result::WrappedChildAction, poll_result::DrawOptionalSoundRandom, poll_result::PlayOptionalSound,
                 poll_result::Awaiting, poll_result::Blocked, poll_result::Completed>;

// Echoes the three identity fields of the action being answered. resume() demands an exact match
// on them before it looks at the receipt.
struct AimAndFireReceiptEnvelope {
  AimAndFireEmitterLease lease{};
  AimAndFireEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
};

namespace parent_receipt {
// Names the child's transaction but not its sequence, because the parent kept that number when it
// wrapped the action and supplies it itself.
struct Child {
  GenericEmitterTransactionId child_transaction_id = 0;
  GenericEmitterReceipt receipt;
};
struct SoundDraw {
  std::uint16_t value = 0;  // the high half of one world-generator step
};
// Empty because its arrival is the whole message: it sets the committed flag.
struct SoundPlayed {};
// Accepted for the draw and the play, where it ends the visit as blocked.
struct External {
  AimAndFireExternalReason reason{};
};
}  // namespace parent_receipt

// The phase is checked before the body, so a receipt needs both the phase of the open action and a
// body that suits the stage.
struct AimAndFireReceipt {
  AimAndFireEmitterPhase phase{};
  std::variant<parent_receipt::Child, parent_receipt::SoundDraw, parent_receipt::SoundPlayed, parent_receipt::External>
      body;
};

namespace resume_failure {
// Returned before the first poll(), after an accepted receipt until the next poll(), and once the
// visit has ended.
struct NoOutstandingAction {};
using generic_projectile_emitter::resume_failure::Mismatch;
using ReceiptTransactionMismatch = Mismatch<struct TransactionWord, AimAndFireEmitterTransactionId>;
using ReceiptLeaseMismatch = Mismatch<struct LeaseWord, AimAndFireEmitterLease>;
using ReceiptSequenceMismatch = Mismatch<struct SequenceWord, std::uint64_t>;
using PhaseMismatch = Mismatch<struct PhaseWord, AimAndFireEmitterPhase>;
using ChildTransactionMismatch = Mismatch<struct ChildTransactionWord, GenericEmitterTransactionId>;
// The envelope was right but the child refused its receipt; the parent's action stays open for
// another try.
struct ChildProtocol {
  GenericEmitterResumeFailure failure;
  friend constexpr bool operator==(const ChildProtocol&, const ChildProtocol&) = default;
};
// The phase matched but the body is of the wrong kind, such as SoundPlayed for a child action.
struct UnexpectedResumeKind {
  AimAndFireEmitterPhase phase{};
  friend constexpr bool operator==(const UnexpectedResumeKind&, const UnexpectedResumeKind&) = default;
};
// std::variant's == needs equality on its alternatives, and this struct declares none of its own.
inline constexpr bool operator==(NoOutstandingAction, NoOutstandingAction) { return true; }
}  // namespace resume_failure

using AimAndFireResumeFailure =
    std::variant<resume_failure::NoOutstandingAction, resume_failure::ReceiptTransactionMismatch,
                 resume_failure::ReceiptLeaseMismatch, resume_failure::ReceiptSequenceMismatch,
                 resume_failure::PhaseMismatch, resume_failure::ChildTransactionMismatch,
                 resume_failure::ChildProtocol, resume_failure::UnexpectedResumeKind>;

// Stages move forward: the draw, perhaps the play, then the child, then Completed or Blocked. A
// sound stage can also jump to Blocked, or to Completed when there is no child request. Create it
// through build(), since the constructor is private and leaves the first stage unchosen.
class AimAndFireEmitterMachine {
 public:
  // Checks the ids and the lease, then starts at the sound draw when the task
  // has a sound with a period of at least 1024 µs, else at the child (or
  // completes at once when there is no child request). `first_sequence` is 1
  // for a fresh transaction.
  static std::expected<AimAndFireEmitterMachine, AimAndFireEmitterBuildError> build(
      const AimAndFireEmitterSetup& setup, std::uint64_t first_sequence = 1);

  // Not a pure query: it may issue a sequence, take the child's action or store the final record.
  AimAndFireEmitterPoll poll();
  // Applies one receipt and returns without a new action; the caller polls again to get it. On an
  // error the open action is unchanged.
  std::expected<void, AimAndFireResumeFailure> resume(const AimAndFireReceiptEnvelope& envelope,
                                                      const AimAndFireReceipt& receipt);

  // Starts the child from the request, or completes with 0x4BE155 without one.
  void start_child_or_complete();

  bool optional_sound_committed() const { return optional_sound_committed_; }
  // The child while it runs (its counters are what the caller commits).
  const GenericProjectileEmitterMachine* child() const { return child_ ? &*child_ : nullptr; }

 private:
  enum class Stage : std::uint8_t { DrawOptionalSoundRandom, PlayOptionalSound, GenericEmitter, Completed, Blocked };

  explicit AimAndFireEmitterMachine(const AimAndFireEmitterSetup& setup, std::uint64_t first_sequence);

  std::uint64_t issue(AimAndFireEmitterPhase phase);
  void complete_from_child(std::int32_t code);
  void block_external(AimAndFireEmitterPhase phase, AimAndFireExternalReason reason);

  AimAndFireEmitterSetup setup_;
  // Empty during the sound stages and in a visit without a child request; otherwise it stays set
  // after the end.
  std::optional<GenericProjectileEmitterMachine> child_;
  // build() replaces this default when a sound may draw; in the emitter stage poll() relies on
  // child_ being set.
  Stage stage_ = Stage::GenericEmitter;
  AimAndFireSoundRequest sound_request_{};
  bool optional_sound_committed_ = false;
  // Set whenever stage_ is Completed, as block_ is for Blocked; poll() dereferences them on that
  // basis.
  std::optional<AimAndFireEmitterCompletion> completion_;
  std::optional<AimAndFireEmitterBlock> block_;

  std::uint64_t next_sequence_ = 1;
  // Holds the phase of the open action. outstanding_sequence_ has meaning while this is set and is
  // left at its old value afterwards.
  std::optional<AimAndFireEmitterPhase> outstanding_;
  std::uint64_t outstanding_sequence_ = 0;
  // Set while a wrapped child action is open; an accepted receipt clears it.
  std::optional<std::uint64_t> wrapped_child_sequence_;
};

}  // namespace qel_game::aim_and_fire_transaction
