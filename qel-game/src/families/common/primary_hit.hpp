/*
 * Defines the values that pass between the machine and its driver. The machine keeps the request,
 * the entry sampled at the start and one stage, which is an active phase, a block or a completion.
 * poll() turns an active stage into an action or reports why there is none, and resume() takes a
 * result and moves the stage on. What the next action alone needs travels in the stage data, while
 * what must last longer, such as the accepted damage, sits in the machine's own fields.
 */
#pragma once

// A projectile's primary hit on a type-17 actor as one transaction of
// explicit steps: stamp the hit's tick, run the type's impact callback, apply
// the impact reaction (and its network record), deliver checked damage, check
// that the target is still the one that was hit, play the accepted-hit sound
// and emit the capability follow-up. The machine issues one action at a time
// with a receipt; the driver performs or samples it and resumes the machine
// with the result. Its checked-damage step is run by a child machine
// (primary_hit_checked_damage).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/families/common/checked_damage_machine.hpp"

namespace qel_game::primary_hit {

using checked_damage::DamageDeliveryRecord;
using checked_damage::Resolved;
using checked_damage::ResumeErrorKind;
using checked_damage::SampleState;

using PrimaryHitTransactionId = std::uint64_t;

// The one callback address the machine will ask the driver to invoke; another one blocks the hit
// right after the tick stamp.
inline constexpr std::uint32_t SUPPORTED_TYPE_IMPACT_CALLBACK = 0x40DAC0;

// Listed in path order, though a hit may skip the callback, the network record, the sound with its
// sample, and the follow-up. The numeric values appear in PrimaryHitResumeFailure, so moving an
// entry changes the reported numbers; CheckedDamageDelivery is 4 there.
enum class PrimaryHitPhase : std::uint8_t {
  CommitTickStamp,
  TypeImpactCallback,
  ImpactReaction,
  ImpactReactionNetwork,
  CheckedDamageDelivery,
  SampleCachedTargetAfterCheckedDamage,
  AcceptedHitSound,
  SampleCachedTargetAfterAcceptedHitSound,
  CapabilityFollowUp,
};

struct PrimaryHitRequest {
  std::uint32_t target_handle = 0;
  DamageDeliveryRecord delivery{};
  std::uint32_t retail_tick = 0;
  std::int32_t impact_sum_raw = 0;
  std::uint32_t source_provenance = 0;
  std::array<std::int16_t, 3> direction_q15{};
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;
};

// What held for the target when the hit arrived. Later snapshots are compared with the two
// identities, not with the handle in the request.
struct PrimaryHitCachedEntry {
  std::uint64_t target_allocation_identity = 0;
  std::uint64_t type_record_identity = 0;
  Resolved<std::uint32_t> type_callback_address{};
  friend constexpr bool operator==(const PrimaryHitCachedEntry&, const PrimaryHitCachedEntry&) = default;
};

struct PrimaryHitModelBinding {
  std::uint16_t global_model_id = 0;
  std::int16_t base_z_raw = 0;
  friend constexpr bool operator==(const PrimaryHitModelBinding&, const PrimaryHitModelBinding&) = default;
};

struct PrimaryHitCachedTargetSnapshot {
  std::uint64_t target_allocation_identity = 0;
  std::uint64_t cached_type_record_identity = 0;
  std::uint32_t state_flags_at_0x08 = 0;
  std::uint8_t capability_flags_at_0x64 = 0;
  std::array<std::int16_t, 3> position_raw{};
  // Indexed by flag bits 13 and 14, which yield 0 to 3. Just the selected slot is examined, so an
  // unresolved model in another slot does not block the hit.
  std::array<Resolved<PrimaryHitModelBinding>, 4> model_by_state_slot{};
  Resolved<std::uint16_t> accepted_hit_sound_id{};
  friend constexpr bool operator==(const PrimaryHitCachedTargetSnapshot&,
                                   const PrimaryHitCachedTargetSnapshot&) = default;
};

struct PrimaryHitCapabilityEmission {
  std::uint32_t target_handle = 0;
  std::uint64_t target_allocation_identity = 0;
  std::uint8_t selected_model_slot = 0;
  std::uint16_t selected_global_model_id = 0;
  std::array<std::int16_t, 3> position_raw{};
  // The machine sets neither this nor the scale, so the emissions it builds carry 5 and 2048.
  std::uint8_t particle_class = 5;
  std::uint16_t particle_scale_raw = 2048;
  bool owner_sign = false;
  friend constexpr bool operator==(const PrimaryHitCapabilityEmission&, const PrimaryHitCapabilityEmission&) = default;
};

// The impact reaction's network record as the driver reports it.
struct PrimaryHitReactionNetworkRecord {
  std::uint32_t request_class = 1;
  std::uint32_t request_kind = 10;
  std::uint32_t entity_handle = 0;
  friend constexpr bool operator==(const PrimaryHitReactionNetworkRecord&,
                                   const PrimaryHitReactionNetworkRecord&) = default;
};

// One struct serves the different phases, and a field has meaning in the phase it was filled for.
// A new stage begins with defaults, so nothing carries over by itself.
struct PrimaryHitStageData {
  std::uint32_t callback = 0;
  PrimaryHitReactionNetworkRecord network{};
  std::uint8_t reaction_kind = 0;
  std::uint16_t sound_id = 0;
  std::array<std::int16_t, 3> position_raw{};
  PrimaryHitCapabilityEmission emission{};
  friend constexpr bool operator==(const PrimaryHitStageData&, const PrimaryHitStageData&) = default;
};

struct PrimaryHitActiveStage {
  PrimaryHitPhase phase = PrimaryHitPhase::CommitTickStamp;
  PrimaryHitStageData data{};
  friend constexpr bool operator==(const PrimaryHitActiveStage&, const PrimaryHitActiveStage&) = default;
};

// Why the driver could not carry out an action. The machine copies the reason into the block and
// does not branch on it.
enum class PrimaryHitExternalReason : std::uint8_t {
  TickStampUnavailable,
  TypeImpactCallbackUnavailable,
  ImpactReactionUnavailable,
  ImpactReactionError,
  ImpactReactionNetworkUnavailable,
  CheckedDamageUnavailable,
  CachedOuterTargetSampleUnavailable,
  AcceptedHitSoundUnavailable,
  CapabilityFollowUpUnavailable,
};

enum class PrimaryHitBlockKind : std::uint8_t {
  UnresolvedInitialCachedEntry,
  MissingInitialCachedTarget,
  UnresolvedTypeImpactCallback,
  UnsupportedTypeImpactCallback,
  TargetMissingDuringImpactReaction,
  MissingCachedOuterTargetAfterAcceptedDamage,
  UnresolvedCachedOuterTargetAfterAcceptedDamage,
  MissingCachedOuterTargetAfterAcceptedHitSound,
  UnresolvedCachedOuterTargetAfterAcceptedHitSound,
  CachedTargetAllocationIdentityMismatch,
  CachedTypeRecordIdentityMismatch,
  UnresolvedAcceptedHitSound,
  MissingSelectedModel,
  UnresolvedSelectedModel,
  External,
};

struct PrimaryHitBlock {
  PrimaryHitBlockKind kind = PrimaryHitBlockKind::External;
  std::uint64_t expected = 0;  // identities, or the callback
  // Filled by the two identity mismatches. An unsupported callback leaves it at 0.
  std::uint64_t actual = 0;
  // Meaningful for the missing and unresolved model kinds; in other blocks 0 is a default and does
  // not point to slot 0.
  std::uint8_t model_slot = 0;
  PrimaryHitPhase phase = PrimaryHitPhase::CommitTickStamp;  // External
  PrimaryHitExternalReason reason = PrimaryHitExternalReason::TickStampUnavailable;
  friend constexpr bool operator==(const PrimaryHitBlock&, const PrimaryHitBlock&) = default;
};

struct PrimaryHitCompletion {
  enum class Kind : std::uint8_t { TargetMissingDuringCheckedDamage, CheckedDamageReturnedZero, Accepted };
  Kind kind = Kind::Accepted;
  // Nonzero in an Accepted completion built by the machine, and 0 for the other two kinds.
  std::uint32_t accepted_damage_raw = 0;
  friend constexpr bool operator==(const PrimaryHitCompletion&, const PrimaryHitCompletion&) = default;
};

using PrimaryHitStage = std::variant<PrimaryHitActiveStage, PrimaryHitBlock, PrimaryHitCompletion>;

enum class PrimaryHitActionKind : std::uint8_t {
  CommitTickStamp,
  InvokeTypeImpactCallback,
  ApplyImpactReaction,
  SubmitImpactReactionNetwork,
  DeliverCheckedDamage,
  SampleCachedOuterTarget,
  PlayAcceptedHitSound,
  EmitCapabilityFollowUp,
};

// poll() sets kind, phase and target_handle, then just the fields that kind uses. The rest keep
// their defaults, so a sound_id of 0 says nothing unless the kind is PlayAcceptedHitSound.
struct PrimaryHitAction {
  PrimaryHitActionKind kind = PrimaryHitActionKind::CommitTickStamp;
  PrimaryHitPhase phase = PrimaryHitPhase::CommitTickStamp;
  std::uint32_t target_handle = 0;
  std::uint32_t retail_tick = 0;
  std::uint64_t target_allocation_identity = 0;
  std::uint64_t cached_type_record_identity = 0;
  std::uint32_t callback_address = 0;
  std::int32_t impact_sum_raw = 0;
  std::uint32_t source_provenance = 0;
  std::array<std::int16_t, 3> direction_q15{};
  PrimaryHitReactionNetworkRecord network{};
  DamageDeliveryRecord delivery{};
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;
  std::uint16_t sound_id = 0;
  std::array<std::int16_t, 3> position_raw{};
  PrimaryHitCapabilityEmission emission{};
  friend constexpr bool operator==(const PrimaryHitAction&, const PrimaryHitAction&) = default;
};

struct PrimaryHitReceipt {
  PrimaryHitTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const PrimaryHitReceipt&, const PrimaryHitReceipt&) = default;
};

struct IssuedPrimaryHitAction {
  PrimaryHitReceipt receipt{};
  PrimaryHitAction action{};
  friend constexpr bool operator==(const IssuedPrimaryHitAction&, const IssuedPrimaryHitAction&) = default;
};

// An action of this phase is out and not yet answered.
struct PrimaryHitAwaiting {
  PrimaryHitPhase phase = PrimaryHitPhase::CommitTickStamp;
  friend constexpr bool operator==(const PrimaryHitAwaiting&, const PrimaryHitAwaiting&) = default;
};
using PrimaryHitPoll = std::variant<IssuedPrimaryHitAction, PrimaryHitAwaiting, PrimaryHitBlock, PrimaryHitCompletion>;

enum class PrimaryHitResultKind : std::uint8_t {
  Performed,
  ImpactReaction,
  CheckedDamage,
  CachedTargetSample,
  External
};

// Both kind and phase must fit the active phase or resume() refuses the result. The other fields
// are read as the phase requires and may otherwise stay at their defaults.
struct PrimaryHitActionResult {
  PrimaryHitResultKind kind = PrimaryHitResultKind::Performed;
  PrimaryHitPhase phase = PrimaryHitPhase::CommitTickStamp;
  // Impact reaction: 1 a network record is needed, 3 the target was gone, 0 or 2 done.
  std::uint8_t reaction_kind = 0;
  PrimaryHitReactionNetworkRecord network{};
  // Checked damage: 0 the target was missing, 1 it returned zero, 2 accepted with the value.
  std::uint8_t checked_damage_kind = 0;
  std::uint32_t accepted_damage_raw = 0;
  Resolved<PrimaryHitCachedTargetSnapshot> snapshot{};
  PrimaryHitExternalReason external_reason = PrimaryHitExternalReason::TickStampUnavailable;

  // Fits the phases that return no data. For the reaction, the damage or a snapshot, resume()
  // refuses this kind even when the phase is right.
  static PrimaryHitActionResult performed(PrimaryHitPhase phase) { return {.phase = phase}; }
  static PrimaryHitActionResult external(PrimaryHitPhase phase, PrimaryHitExternalReason reason) {
    return {.kind = PrimaryHitResultKind::External, .phase = phase, .external_reason = reason};
  }
};

// The refused call left the machine unchanged. The receipt repeats what the caller sent, and error
// decides how to read expected and actual.
struct PrimaryHitResumeFailure {
  PrimaryHitReceipt receipt{};
  ResumeErrorKind error = ResumeErrorKind::NoOutstandingAction;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const PrimaryHitResumeFailure&, const PrimaryHitResumeFailure&) = default;
};

struct PrimaryHitMachine {
  PrimaryHitTransactionId transaction_id = 0;
  PrimaryHitRequest request{};
  Resolved<PrimaryHitCachedEntry> cached_entry{};
  // Stays 0 until checked damage is accepted; the Accepted completion takes its value from here.
  std::uint32_t accepted_damage_raw = 0;
  std::optional<PrimaryHitCachedTargetSnapshot> final_cached_target{};
  PrimaryHitStage stage{};
  std::uint64_t next_action_sequence = 1;
  // Holds a number while an action is out. poll() issues nothing during that time, and resume()
  // empties it once a result has been taken.
  std::optional<std::uint64_t> issued_action_sequence{};

  // A transaction over the target as sampled when the hit arrived.
  static PrimaryHitMachine begin(PrimaryHitTransactionId id, const PrimaryHitRequest& request,
                                 const Resolved<PrimaryHitCachedEntry>& entry);

  // More than a query: with an active stage and nothing outstanding, it issues an action and takes
  // a sequence number. A block or completion comes back the same on repeated calls.
  PrimaryHitPoll poll();
  std::expected<void, PrimaryHitResumeFailure> resume(PrimaryHitTransactionId transaction_id,
                                                      std::uint64_t action_sequence,
                                                      const PrimaryHitActionResult& result);

  // Null once the hit has blocked or completed. The pointer leads into stage, so do not keep it
  // across a resume().
  const PrimaryHitActiveStage* active() const { return std::get_if<PrimaryHitActiveStage>(&stage); }
};

}  // namespace qel_game::primary_hit
