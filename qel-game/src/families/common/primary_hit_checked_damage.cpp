/*
 * Runs the checked-damage step of a primary hit as a child transaction and carries its outcome
 * back to the parent. start() takes over a parent whose damage action is outstanding, after
 * testing that the issued action belongs to it; a refused start gives the parent back. poll()
 * issues the child's actions, built by child_action(), and resumes the parent with the retained
 * receipt when the child ends. end_ records that hand-over, so later polls repeat the outcome and
 * do not resume the parent a second time.
 */
#include "qel_game/families/common/primary_hit_checked_damage.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::primary_hit_checked_damage {

namespace {

using Phase = CheckedDamagePhase;
using AK = CheckedDamageActionKind;
using checked_damage::CheckedDamageCompletion;
using primary_hit::PrimaryHitActionKind;
using primary_hit::PrimaryHitActionResult;
using primary_hit::PrimaryHitPhase;
using primary_hit::PrimaryHitResultKind;

// Stops on an identity that is not cached, because an action sent with a default 0 would name no
// real target or type. The text tells which stage was reached too early.
std::uint64_t cached_or_stop(const std::optional<std::uint64_t>& identity, const char* text) {
  if (!identity) qel_core::fatal_stop(text);
  return *identity;
}

constexpr const char* GENERIC_TARGET_TEXT = "active generic stage has a cached target identity";
constexpr const char* GENERIC_TYPE_TEXT = "active generic type stage has a cached type identity";
constexpr const char* DEATH_TARGET_TEXT = "active death stage has a cached target identity";
constexpr const char* DEATH_TYPE_TEXT = "active death type stage has a cached type identity";

// Translates the child's active stage into an action without changing the child. Values made for
// this step come from the stage data, longer-lived ones from the child's own fields. What a phase
// does not set keeps its default.
CheckedDamageAction child_action(const CheckedDamageMachine& child, const checked_damage::CheckedDamageActiveStage& s) {
  CheckedDamageAction a{.phase = s.phase, .target_handle = child.request.target_handle};
  const auto& d = s.data;
  switch (s.phase) {
    case Phase::SelectZeroDamageFeedback:
      a.kind = AK::SelectFeedback;
      // This selector and the other literal ids in the switch are fixed here; neither the request
      // nor the stage data can change them.
      a.selector = 23;
      break;
    case Phase::PlayZeroDamageFeedback:
      a.kind = AK::PlayNonPositionalSound;
      a.sound_id = 219;
      break;
    case Phase::DamageModifier:
      if (!child.delivery) qel_core::fatal_stop("modifier is reachable only with a non-null delivery");
      a.kind = AK::InvokeDamageModifier;
      a.callback_address = child.request.admission_target.value.modifier_address.value;
      a.delivery = *child.delivery;
      a.filtered_damage_raw = child.filtered_damage_raw;
      break;
    case Phase::ResolveGenericDamageEntry:
      a.kind = AK::ResolveGenericDamageEntry;
      break;
    case Phase::ForwardRemoteDamage:
      a.kind = AK::ForwardRemoteDamage;
      a.forward = d.forward;
      break;
    case Phase::CommitPreHealthBuffer:
      a.kind = AK::CommitPreHealthBuffer;
      a.buffer = d.buffer;
      break;
    case Phase::SampleGenericHitSound:
      a.kind = AK::SampleCachedGenericHitSound;
      a.target_allocation_identity = cached_or_stop(child.generic_target_allocation_identity, GENERIC_TARGET_TEXT);
      a.type_record_identity = cached_or_stop(child.generic_type_record_identity, GENERIC_TYPE_TEXT);
      break;
    case Phase::PlayGenericHitSound:
    case Phase::PlayDeathSound:
      // The hit sound and the death sound share one kind; the phase in the action tells them
      // apart.
      a.kind = AK::PlayPositionalSound;
      a.sound_id = d.sound_id;
      a.position_raw = d.position_raw;
      break;
    case Phase::SampleGenericHitCallback:
      a.kind = AK::SampleCachedGenericHitCallback;
      a.type_record_identity = cached_or_stop(child.generic_type_record_identity, GENERIC_TYPE_TEXT);
      break;
    case Phase::GenericHitCallback:
      a.kind = AK::InvokeGenericHitCallback;
      a.callback_address = d.callback;
      a.damage_after_buffer_raw = child.damage_after_buffer_raw;
      break;
    case Phase::SampleGenericHealth:
      a.kind = AK::SampleCachedGenericHealth;
      a.target_allocation_identity = cached_or_stop(child.generic_target_allocation_identity, GENERIC_TARGET_TEXT);
      break;
    case Phase::CommitGenericHealth:
      a.kind = AK::CommitGenericHealth;
      a.health = d.health;
      break;
    case Phase::SampleSurvivorNetworkTail:
      a.kind = AK::SampleSurvivorNetworkTail;
      a.target_allocation_identity = cached_or_stop(child.generic_target_allocation_identity, GENERIC_TARGET_TEXT);
      break;
    case Phase::SubmitSurvivorNetwork:
      a.kind = AK::SubmitSurvivorNetwork;
      a.network = d.network;
      break;
    case Phase::ResolveDeathEntry:
      a.kind = AK::ResolveDeathEntry;
      break;
    case Phase::CommitDeathState:
      a.kind = AK::CommitDeathState;
      a.target_allocation_identity = cached_or_stop(child.death_target_allocation_identity, DEATH_TARGET_TEXT);
      a.state_flags_before = d.state_flags_before;
      // Adds bit 14 and keeps the rest, so 0x2001 becomes 0x6001. The primary hit tests the same
      // bit in its next snapshot to leave out the accepted-hit sound, and there it also moves the
      // model slot, in this example from 2 to 3.
      a.state_flags_after = d.state_flags_before | 0x4000u;
      a.health_after_raw = 0;
      break;
    case Phase::SampleDeathSound:
      a.kind = AK::SampleCachedDeathSound;
      a.target_allocation_identity = cached_or_stop(child.death_target_allocation_identity, DEATH_TARGET_TEXT);
      a.type_record_identity = cached_or_stop(child.death_type_record_identity, DEATH_TYPE_TEXT);
      break;
    case Phase::SampleDeathAttachment:
      a.kind = AK::SampleCachedDeathAttachment;
      a.target_allocation_identity = cached_or_stop(child.death_target_allocation_identity, DEATH_TARGET_TEXT);
      break;
    case Phase::ReleaseDeathAttachment:
      a.kind = AK::ReleaseDeathAttachment;
      a.attached_resource_identity = d.attachment;
      break;
    case Phase::CommitDeathAttachmentClear:
      a.kind = AK::CommitDeathAttachmentClear;
      // Clearing names the target as well as the resource, while the release above names the
      // resource alone.
      a.target_allocation_identity = cached_or_stop(child.death_target_allocation_identity, DEATH_TARGET_TEXT);
      a.attached_resource_identity = d.attachment;
      break;
    case Phase::SampleDeathCallback:
      a.kind = AK::SampleCachedDeathCallback;
      a.type_record_identity = cached_or_stop(child.death_type_record_identity, DEATH_TYPE_TEXT);
      break;
    case Phase::DeathCallback:
      a.kind = AK::InvokeDeathCallback;
      a.callback_address = d.callback;
      break;
    case Phase::SampleDeathTargetAfterCallback:
      a.kind = AK::SampleCachedDeathTargetAfterCallback;
      a.target_allocation_identity = cached_or_stop(child.death_target_allocation_identity, DEATH_TARGET_TEXT);
      break;
    case Phase::FinalizeManagedDeath:
      a.kind = AK::FinalizeManagedDeath;
      a.fallback_sound_id = 222;
      break;
    case Phase::SampleOriginalTargetAfterDeath:
      a.kind = AK::SampleOriginalTargetAfterDeath;
      // Back to the generic identity. This sample and the death network tail below refer to the
      // target cached for damage, whereas the death steps above use the separately cached death
      // identity.
      a.target_allocation_identity = cached_or_stop(child.generic_target_allocation_identity, GENERIC_TARGET_TEXT);
      break;
    case Phase::SelectPlayerKillFeedback:
      a.kind = AK::SelectFeedback;
      a.selector = 4;
      break;
    case Phase::SampleDeathNetworkTail:
      a.kind = AK::SampleDeathNetworkTail;
      a.target_allocation_identity = cached_or_stop(child.generic_target_allocation_identity, GENERIC_TARGET_TEXT);
      break;
    case Phase::SubmitDeathNetwork:
      a.kind = AK::SubmitDeathNetwork;
      a.network = d.network;
      break;
  }
  return a;
}

}  // namespace

std::expected<PrimaryHitCheckedDamageCoordinator, PrimaryHitCheckedDamageStartFailure>
PrimaryHitCheckedDamageCoordinator::start(PrimaryHitMachine parent, const IssuedPrimaryHitAction& issued,
                                          CheckedDamageTransactionId child_id, CheckedDamageRequest request) {
  // Moves the parent out to the caller along with the error, so a check must return at once after
  // calling it, as those below do.
  auto refuse = [&](StartErrorKind error) {
    return std::unexpected(PrimaryHitCheckedDamageStartFailure{std::move(parent), issued, error});
  };
  // Nothing is moved into the coordinator until these tests pass, and the first to fail names the
  // error. With parent id 7, a receipt for 8 reports the transaction mismatch even if its sequence
  // is wrong too.
  if (issued.receipt.transaction_id != parent.transaction_id) {
    return refuse(StartErrorKind::ParentReceiptTransactionMismatch);
  }
  if (!parent.issued_action_sequence || *parent.issued_action_sequence != issued.receipt.action_sequence) {
    return refuse(StartErrorKind::ParentReceiptSequenceMismatch);
  }
  const auto* stage = parent.active();
  if (stage == nullptr || stage->phase != issued.action.phase) return refuse(StartErrorKind::ParentPhaseMismatch);
  // Receipts are told apart by transaction id. With a shared id, an answer meant for the child
  // could match the parent's receipt whenever the sequences agree.
  if (child_id == parent.transaction_id) return refuse(StartErrorKind::TransactionIdCollision);
  // Reached by a matching receipt for another step, such as the tick stamp. The child can stand in
  // for the damage delivery alone.
  if (issued.action.kind != PrimaryHitActionKind::DeliverCheckedDamage ||
      issued.action.phase != PrimaryHitPhase::CheckedDamageDelivery) {
    return refuse(StartErrorKind::ParentActionIsNotCheckedDamage);
  }
  PrimaryHitCheckedDamageCoordinator c;
  c.parent_ = std::move(parent);
  c.parent_receipt_ = issued;
  c.child_.transaction_id = child_id;
  // The delivery comes from the issued action, not from the request argument, so the child works
  // on the record the parent sent out. The fields are filled before begin() runs.
  c.child_.delivery = issued.action.delivery;
  c.child_.request = std::move(request);
  c.child_.begin(issued.action.delivery.source_entity_type_raw);
  return c;
}

PrimaryHitCheckedDamagePoll PrimaryHitCheckedDamageCoordinator::poll() {
  // Tested first, because the parent's receipt is used up by then and a second resume would end in
  // the fatal stop below.
  if (end_ == ChildEnd::HandedOver) return ParentResumed{};
  if (end_ == ChildEnd::Blocked) return child_block_;
  if (child_.issued_action_sequence) {
    const auto* stage = child_.active();
    if (stage == nullptr) qel_core::fatal_stop("issued checked-damage action has an active phase");
    return CheckedDamageAwaiting{stage->phase};
  }
  if (const auto* block = std::get_if<CheckedDamageBlock>(&child_.stage)) {
    if (!parent_.issued_action_sequence) qel_core::fatal_stop("driving child retains one parent receipt");
    // To the parent, a blocked child is an external failure, so the hit ends in an External block
    // with CheckedDamageUnavailable. The child's own block holds the detail and is kept for the
    // caller, who gets it again on later polls.
    const auto resumed = parent_.resume(
        parent_receipt_.receipt.transaction_id, parent_receipt_.receipt.action_sequence,
        PrimaryHitActionResult::external(PrimaryHitPhase::CheckedDamageDelivery,
                                         primary_hit::PrimaryHitExternalReason::CheckedDamageUnavailable));
    if (!resumed) qel_core::fatal_stop("start authenticated the retained parent receipt and phase");
    child_block_ = *block;
    end_ = ChildEnd::Blocked;
    return child_block_;
  }
  if (const auto* done = std::get_if<CheckedDamageCompletion>(&child_.stage)) {
    PrimaryHitActionResult result{.kind = PrimaryHitResultKind::CheckedDamage,
                                  .phase = PrimaryHitPhase::CheckedDamageDelivery};
    switch (done->kind) {
      case CheckedDamageCompletion::Kind::TargetMissing:
        result.checked_damage_kind = 0;
        break;
      case CheckedDamageCompletion::Kind::ReturnedZero:
        result.checked_damage_kind = 1;
        break;
      case CheckedDamageCompletion::Kind::ReturnedNonZero:
        result.checked_damage_kind = 2;
        // Becomes the accepted damage of the primary hit, where zero is fatal, so this kind has to
        // come with a nonzero value.
        result.accepted_damage_raw = static_cast<std::uint32_t>(done->accepted_damage_raw);
        break;
    }
    const auto resumed =
        parent_.resume(parent_receipt_.receipt.transaction_id, parent_receipt_.receipt.action_sequence, result);
    if (!resumed) qel_core::fatal_stop("start authenticated the retained parent receipt and phase");
    end_ = ChildEnd::HandedOver;
    // Carries no result itself. The outcome is in the parent's stage: a sampling phase after
    // nonzero damage, a completion in the other two cases.
    return ParentResumed{};
  }
  const auto& stage = std::get<checked_damage::CheckedDamageActiveStage>(child_.stage);
  CheckedDamageAction action = child_action(child_, stage);
  // Uses the child's own counters, so its sequence runs apart from the parent's, whose damage
  // action stays outstanding meanwhile.
  const std::uint64_t sequence =
      checked_damage::issue_action_sequence(child_.next_action_sequence, child_.issued_action_sequence,
                                            "one checked-damage transaction cannot issue u64::MAX actions");
  return IssuedCheckedDamageAction{{child_.transaction_id, sequence}, action};
}

}  // namespace qel_game::primary_hit_checked_damage
