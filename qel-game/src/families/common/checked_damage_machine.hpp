#pragma once

// Checked damage on one target as an explicit sequence of small steps, each
// carried out by a driver against the live world and reported back. The
// machine never touches the world: for its stage it issues one action (the
// primary-hit coordinator hands it out with a receipt), the driver performs
// or samples what the action names and resumes the machine with the result
// and the receipt. Every result is checked against the receipt, the stage
// and the identities cached at the start of the path; a mismatch ends the
// transaction `Blocked` with a reason, never with a half-applied change.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/hits/damage.hpp"

namespace qel_game::checked_damage {

using CheckedDamageTransactionId = std::uint64_t;

// A hit's damage as the primary hit delivers it.
struct DamageDeliveryRecord {
  damage::DamagePacket packet{};
  std::uint32_t source_entity_type_raw = 0;  // 46: the player craft
  std::uint32_t owner_handle = 0;
  friend constexpr bool operator==(const DamageDeliveryRecord&, const DamageDeliveryRecord&) = default;
};

enum class CheckedDamagePhase : std::uint8_t {
  SelectZeroDamageFeedback,
  PlayZeroDamageFeedback,
  DamageModifier,
  ResolveGenericDamageEntry,
  ForwardRemoteDamage,
  CommitPreHealthBuffer,
  SampleGenericHitSound,
  PlayGenericHitSound,
  SampleGenericHitCallback,
  GenericHitCallback,
  SampleGenericHealth,
  CommitGenericHealth,
  SampleSurvivorNetworkTail,
  SubmitSurvivorNetwork,
  ResolveDeathEntry,
  CommitDeathState,
  SampleDeathSound,
  PlayDeathSound,
  SampleDeathAttachment,
  ReleaseDeathAttachment,
  CommitDeathAttachmentClear,
  SampleDeathCallback,
  DeathCallback,
  SampleDeathTargetAfterCallback,
  FinalizeManagedDeath,
  SampleOriginalTargetAfterDeath,
  SelectPlayerKillFeedback,
  SampleDeathNetworkTail,
  SubmitDeathNetwork,
};

// Whether a sampled value was there: missing, unresolved, or present.
enum class SampleState : std::uint8_t { Missing, Unresolved, Present };

// An optional value with a resolution state: none, unresolved, or present.
template <class T>
struct Resolved {
  SampleState state = SampleState::Missing;
  T value{};
  static constexpr Resolved none() { return {SampleState::Missing, T{}}; }
  static constexpr Resolved unresolved() { return {SampleState::Unresolved, T{}}; }
  static constexpr Resolved of(T v) { return {SampleState::Present, v}; }
  friend constexpr bool operator==(const Resolved&, const Resolved&) = default;
};

struct RemoteDamageForwardRequest {
  std::uint32_t target_handle = 0;
  std::uint16_t damage_low_u16 = 0;
  std::uint32_t source_entity_type_raw = 0;
  friend constexpr bool operator==(const RemoteDamageForwardRequest&, const RemoteDamageForwardRequest&) = default;
};
struct PreHealthBufferCommit {
  std::uint32_t target_handle = 0;
  std::uint64_t target_allocation_identity = 0;
  std::int32_t before_raw = 0;
  std::int32_t after_raw = 0;
  std::int32_t residual_damage_raw = 0;
  friend constexpr bool operator==(const PreHealthBufferCommit&, const PreHealthBufferCommit&) = default;
};
struct GenericHealthCommit {
  std::uint32_t target_handle = 0;
  std::uint64_t target_allocation_identity = 0;
  std::int32_t health_before_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  std::int32_t health_after_raw = 0;
  friend constexpr bool operator==(const GenericHealthCommit&, const GenericHealthCommit&) = default;
};
struct NetworkSubmission {
  std::uint8_t network_flag = 0;
  std::optional<std::uint8_t> local_player_type{};
  friend constexpr bool operator==(const NetworkSubmission&, const NetworkSubmission&) = default;
};

// What a stage carries for its action.
struct CheckedDamageStageData {
  RemoteDamageForwardRequest forward{};
  PreHealthBufferCommit buffer{};
  GenericHealthCommit health{};
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  std::uint32_t callback = 0;
  NetworkSubmission network{};
  std::uint32_t state_flags_before = 0;
  std::uint64_t attachment = 0;
  friend constexpr bool operator==(const CheckedDamageStageData&, const CheckedDamageStageData&) = default;
};

enum class CheckedDamageExternalReason : std::uint8_t {
  CallbackUnavailable,
  RuntimeReadUnavailable,
  RuntimeWriteUnavailable,
  SoundUnavailable,
  NetworkUnavailable,
  FeedbackUnavailable,
  ResourceReleaseUnavailable,
  DeathFinalizerUnavailable,
  AdapterRejected,
};

enum class CheckedDamageBlockKind : std::uint8_t {
  UnresolvedAdmissionTarget,
  UnresolvedFilterBinding,
  MissingFilterBinding,
  UnresolvedDamageProfile,
  InvalidDamageChannel,
  UnresolvedModifier,
  UnresolvedGenericCallLocalPlayerType,
  UnresolvedGenericTarget,
  UnresolvedGenericTypeRecord,
  MissingGenericTypeRecord,
  UnresolvedGenericHitSound,
  UnresolvedGenericHitCallback,
  UnresolvedSurvivorLocalPlayerType,
  UnresolvedDeathTarget,
  UnresolvedDeathTypeRecord,
  MissingDeathTypeRecord,
  UnresolvedDeathSound,
  UnresolvedDeathAttachment,
  UnresolvedDeathCallback,
  UnresolvedDeathLocalPlayerType,
  MissingCachedGenericTarget,
  UnresolvedCachedGenericTarget,
  MissingCachedGenericType,
  UnresolvedCachedGenericType,
  CachedGenericTargetIdentityMismatch,
  CachedGenericTypeIdentityMismatch,
  MissingCachedDeathTarget,
  UnresolvedCachedDeathTarget,
  MissingCachedDeathType,
  UnresolvedCachedDeathType,
  CachedDeathTargetIdentityMismatch,
  CachedDeathTypeIdentityMismatch,
  MissingOriginalGenericTargetAfterDeath,
  UnresolvedOriginalGenericTargetAfterDeath,
  OriginalGenericTargetIdentityMismatch,
  External,
};

// The reason of a `Blocked` stage, with the fields its kind names.
struct CheckedDamageBlock {
  CheckedDamageBlockKind kind = CheckedDamageBlockKind::External;
  std::optional<CheckedDamagePhase> phase{};
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::uint8_t slot = 0;
  std::int32_t channel = 0;
  CheckedDamageExternalReason reason = CheckedDamageExternalReason::CallbackUnavailable;
  std::uint32_t adapter_code = 0;
  friend constexpr bool operator==(const CheckedDamageBlock&, const CheckedDamageBlock&) = default;
};

enum class ReturnedZeroReason : std::uint8_t { AdmissionDisabled, NullDelivery, FilteredOut, ModifierReturnedZero };

struct CheckedDamageCompletion {
  enum class Kind : std::uint8_t { TargetMissing, ReturnedZero, ReturnedNonZero };
  Kind kind = Kind::TargetMissing;
  ReturnedZeroReason zero_reason = ReturnedZeroReason::FilteredOut;
  std::int32_t accepted_damage_raw = 0;
  friend constexpr bool operator==(const CheckedDamageCompletion&, const CheckedDamageCompletion&) = default;
};

struct CheckedDamageActiveStage {
  CheckedDamagePhase phase = CheckedDamagePhase::SelectZeroDamageFeedback;
  CheckedDamageStageData data{};
  friend constexpr bool operator==(const CheckedDamageActiveStage&, const CheckedDamageActiveStage&) = default;
};
using CheckedDamageStage = std::variant<CheckedDamageActiveStage, CheckedDamageBlock, CheckedDamageCompletion>;

// ---- What the driver reports ----

// A sampled target: its allocation identity and, where the stage needs them,
// its state flags, second flag word and health.
struct TargetSample {
  SampleState state = SampleState::Missing;
  std::uint64_t allocation_identity = 0;
  std::uint32_t state_flags = 0;
  std::uint32_t second_flags = 0;
  std::int32_t health_raw = 0;
  friend constexpr bool operator==(const TargetSample&, const TargetSample&) = default;
};

enum class CheckedDamageResultKind : std::uint8_t {
  Performed,
  Modifier,
  GenericEntry,
  BufferCommitted,
  GenericHealth,
  GenericHealthCommitted,
  DeathStateCommitted,
  DeathAttachmentClear,
  DeathTargetAfterCallback,
  OriginalTargetAfterDeath,
  GenericHitSound,
  DeathSound,
  GenericHitCallback,
  DeathCallback,
  SurvivorNetworkTail,
  DeathNetworkTail,
  DeathEntry,
  DeathAttachment,
  External,
};

struct CheckedDamageActionResult {
  CheckedDamageResultKind kind = CheckedDamageResultKind::Performed;
  CheckedDamagePhase phase = CheckedDamagePhase::SelectZeroDamageFeedback;
  // Modifier: the returned damage and delivery.
  std::int32_t modifier_damage_raw = 0;
  std::optional<DamageDeliveryRecord> modifier_delivery{};
  // Target samples (and the generic and death entries' targets).
  TargetSample target{};
  // Generic and death entries: the target's buffer, type record and the local player type.
  std::int32_t pre_health_buffer_raw = 0;
  Resolved<std::uint64_t> type_record{};
  Resolved<std::uint8_t> local_player_type = Resolved<std::uint8_t>::unresolved();
  // Sound, callback and attachment samples; the type identity as seen now.
  Resolved<std::uint64_t> type_identity{};
  Resolved<std::uint16_t> sound_id{};
  std::uint64_t sound_position_raw = 0;
  Resolved<std::uint32_t> callback{};
  Resolved<std::uint64_t> attachment{};
  // Network tails.
  bool tail_due = false;
  bool network_flag = false;
  bool local_player_type_unresolved = false;
  // External.
  CheckedDamageExternalReason external_reason = CheckedDamageExternalReason::CallbackUnavailable;
  std::uint32_t adapter_code = 0;

  static CheckedDamageActionResult performed(CheckedDamagePhase phase) { return {.phase = phase}; }
  static CheckedDamageActionResult external(CheckedDamagePhase phase, CheckedDamageExternalReason reason) {
    return {.kind = CheckedDamageResultKind::External, .phase = phase, .external_reason = reason};
  }
};

enum class ResumeErrorKind : std::uint8_t {
  NoOutstandingAction,
  ReceiptTransactionMismatch,
  ReceiptSequenceMismatch,
  PhaseMismatch,
  UnexpectedResumeKind,
};

struct CheckedDamageReceipt {
  CheckedDamageTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const CheckedDamageReceipt&, const CheckedDamageReceipt&) = default;
};

// The receipt checks every step machine makes before it looks at a result,
// in this order: an action is out, the transaction and the sequence match.
struct ReceiptRefusal {
  ResumeErrorKind error = ResumeErrorKind::NoOutstandingAction;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
std::optional<ReceiptRefusal> receipt_refusal(std::uint64_t own_transaction_id,
                                              const std::optional<std::uint64_t>& issued_sequence,
                                              std::uint64_t transaction_id, std::uint64_t sequence);
// Draws the sequence of the next issued action and records it as out; a
// fatal stop with `exhausted` at the end of the sequence space.
std::uint64_t issue_action_sequence(std::uint64_t& next_sequence, std::optional<std::uint64_t>& issued_sequence,
                                    const char* exhausted);

struct CheckedDamageResumeFailure {
  CheckedDamageReceipt receipt{};
  ResumeErrorKind error = ResumeErrorKind::NoOutstandingAction;
  std::uint64_t expected = 0;  // transaction id, sequence or phase, as the error names
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const CheckedDamageResumeFailure&, const CheckedDamageResumeFailure&) = default;
};

// The admission target of a child request, as the coordinator samples it.
struct CheckedDamageAdmissionTarget {
  std::uint64_t target_allocation_identity = 0;
  std::uint32_t state_flags_at_0x08 = 0;
  std::uint8_t capability_flags_at_0x64 = 0;
  Resolved<std::uint32_t> modifier_address{};
  friend constexpr bool operator==(const CheckedDamageAdmissionTarget&, const CheckedDamageAdmissionTarget&) = default;
};

struct CheckedDamageRequest {
  std::uint32_t target_handle = 0;
  std::optional<DamageDeliveryRecord> delivery{};
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;
  Resolved<CheckedDamageAdmissionTarget> admission_target{};
  // The target's damage profile as its filter binding holds it.
  Resolved<Resolved<damage::DamageProfile>> filter_binding{};
};

struct CheckedDamageMachine {
  CheckedDamageTransactionId transaction_id = 0;
  CheckedDamageRequest request{};
  std::optional<DamageDeliveryRecord> delivery{};
  std::int32_t filtered_damage_raw = 0;
  std::int32_t accepted_damage_raw = 0;
  std::optional<std::uint64_t> generic_target_allocation_identity{};
  Resolved<std::uint64_t> generic_type_record_runtime{};
  std::optional<std::uint64_t> generic_type_record_identity{};
  std::optional<std::uint8_t> local_player_type_at_generic_call{};
  std::int32_t damage_after_buffer_raw = 0;
  std::optional<std::uint64_t> death_target_allocation_identity{};
  std::optional<std::uint64_t> death_type_record_identity{};
  CheckedDamageStage stage{};
  std::uint64_t next_action_sequence = 1;
  std::optional<std::uint64_t> issued_action_sequence{};

  // Checks the receipt, the phase and the kind, then takes the result.
  std::expected<void, CheckedDamageResumeFailure> resume(CheckedDamageTransactionId transaction_id,
                                                         std::uint64_t action_sequence,
                                                         const CheckedDamageActionResult& result);

  const CheckedDamageActiveStage* active() const { return std::get_if<CheckedDamageActiveStage>(&stage); }
  bool finished() const { return !std::holds_alternative<CheckedDamageActiveStage>(stage); }

  // The first stage of a request, after admission and the filter (the coordinator's start).
  void begin(std::uint32_t source_entity_type_raw);
};

}  // namespace qel_game::checked_damage
