/*
 * Each child step travels as one flat CheckedDamageAction inside an IssuedCheckedDamageAction,
 * whose receipt the driver hands back when it resumes the child. The coordinator owns both
 * machines from start on, so the driver reaches them through parent() and child() while the
 * coordinator lives. A poll yields an action to perform, a notice that one is still out, word that
 * the parent was answered, or the child's block. start can refuse, and then returns the parent it
 * was given.
 */
#pragma once

// Couples the primary hit's checked-damage step to a child checked-damage
// machine: while the parent's `DeliverCheckedDamage` action is out, the
// driver polls the coordinator for the child's actions and resumes the child
// with their results; when the child ends, the coordinator answers the
// parent's action once, and the parent goes on by itself.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_game/families/common/checked_damage_machine.hpp"
#include "qel_game/families/common/primary_hit.hpp"

namespace qel_game::primary_hit_checked_damage {

using checked_damage::CheckedDamageBlock;
using checked_damage::CheckedDamageMachine;
using checked_damage::CheckedDamagePhase;
using checked_damage::CheckedDamageReceipt;
using checked_damage::CheckedDamageRequest;
using checked_damage::CheckedDamageTransactionId;
using checked_damage::DamageDeliveryRecord;
using primary_hit::IssuedPrimaryHitAction;
using primary_hit::PrimaryHitMachine;

enum class CheckedDamageActionKind : std::uint8_t {
  SelectFeedback,
  PlayNonPositionalSound,
  InvokeDamageModifier,
  ResolveGenericDamageEntry,
  ForwardRemoteDamage,
  CommitPreHealthBuffer,
  SampleCachedGenericHitSound,
  PlayPositionalSound,
  SampleCachedGenericHitCallback,
  InvokeGenericHitCallback,
  SampleCachedGenericHealth,
  CommitGenericHealth,
  SampleSurvivorNetworkTail,
  SubmitSurvivorNetwork,
  ResolveDeathEntry,
  CommitDeathState,
  SampleCachedDeathSound,
  SampleCachedDeathAttachment,
  ReleaseDeathAttachment,
  CommitDeathAttachmentClear,
  SampleCachedDeathCallback,
  InvokeDeathCallback,
  SampleCachedDeathTargetAfterCallback,
  FinalizeManagedDeath,
  SampleOriginalTargetAfterDeath,
  SampleDeathNetworkTail,
  SubmitDeathNetwork,
};

// One record serves every kind: kind tells the driver which payload fields to read, such as buffer
// for CommitPreHealthBuffer or state_flags_after for CommitDeathState. phase has to be echoed in
// the result, since the child refuses a resume that names another phase and keeps the action out.
struct CheckedDamageAction {
  CheckedDamageActionKind kind = CheckedDamageActionKind::SelectFeedback;
  CheckedDamagePhase phase = CheckedDamagePhase::SelectZeroDamageFeedback;
  std::uint32_t target_handle = 0;
  std::uint64_t target_allocation_identity = 0;
  std::uint64_t type_record_identity = 0;
  std::uint8_t selector = 0;
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  std::uint32_t callback_address = 0;
  DamageDeliveryRecord delivery{};
  std::int32_t filtered_damage_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  checked_damage::RemoteDamageForwardRequest forward{};
  checked_damage::PreHealthBufferCommit buffer{};
  checked_damage::GenericHealthCommit health{};
  checked_damage::NetworkSubmission network{};
  std::uint32_t state_flags_before = 0;
  std::uint32_t state_flags_after = 0;
  std::int32_t health_after_raw = 0;
  std::uint64_t attached_resource_identity = 0;
  std::uint16_t fallback_sound_id = 0;
  friend constexpr bool operator==(const CheckedDamageAction&, const CheckedDamageAction&) = default;
};

// The receipt's transaction id and action sequence are the first two arguments of the child's
// resume, which ties a result to this one issue.
struct IssuedCheckedDamageAction {
  CheckedDamageReceipt receipt{};
  CheckedDamageAction action{};
  friend constexpr bool operator==(const IssuedCheckedDamageAction&, const IssuedCheckedDamageAction&) = default;
};

// Answers a poll made while an action is out; phase names the step still waiting for its result,
// and no second action is issued.
struct CheckedDamageAwaiting {
  CheckedDamagePhase phase = CheckedDamagePhase::SelectZeroDamageFeedback;
  friend constexpr bool operator==(const CheckedDamageAwaiting&, const CheckedDamageAwaiting&) = default;
};
struct ParentResumed {
  friend constexpr bool operator==(const ParentResumed&, const ParentResumed&) = default;
};
using PrimaryHitCheckedDamagePoll =
    std::variant<IssuedCheckedDamageAction, CheckedDamageAwaiting, ParentResumed, CheckedDamageBlock>;

enum class StartErrorKind : std::uint8_t {
  ParentReceiptTransactionMismatch,
  ParentReceiptSequenceMismatch,
  ParentPhaseMismatch,
  ParentActionIsNotCheckedDamage,
  TransactionIdCollision,
};

// start takes the parent by value, so a refusal carries it back with its action still out; the
// caller can try again with the right receipt or id.
struct PrimaryHitCheckedDamageStartFailure {
  PrimaryHitMachine parent;
  IssuedPrimaryHitAction issued_parent_action;
  StartErrorKind error = StartErrorKind::ParentReceiptTransactionMismatch;
};

class PrimaryHitCheckedDamageCoordinator {
 public:
  enum class ChildEnd : std::uint8_t { Running, HandedOver, Blocked };

  static std::expected<PrimaryHitCheckedDamageCoordinator, PrimaryHitCheckedDamageStartFailure> start(
      PrimaryHitMachine parent, const IssuedPrimaryHitAction& issued, CheckedDamageTransactionId child_id,
      CheckedDamageRequest request);

  PrimaryHitCheckedDamagePoll poll();

  PrimaryHitMachine& parent() { return parent_; }
  CheckedDamageMachine& child() { return child_; }
  ChildEnd child_end() const { return end_; }

 private:
  PrimaryHitMachine parent_;
  IssuedPrimaryHitAction parent_receipt_;
  CheckedDamageMachine child_;
  ChildEnd end_ = ChildEnd::Running;
  // Goes with ChildEnd::Blocked: a poll repeated after the child has blocked yields the same block
  // again.
  CheckedDamageBlock child_block_{};
};

}  // namespace qel_game::primary_hit_checked_damage
