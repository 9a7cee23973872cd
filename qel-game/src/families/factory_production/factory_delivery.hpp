#pragma once

// The sequence of world actions that delivers a scientist into its factory:
// the cargo-transfer particle, the delivery HUD resource, the new staffing,
// the capacity presentation when the factory becomes full, and the
// scientist's destruction. The machine decides the sequence and never touches
// the world: it issues one action at a time with a receipt, the caller
// performs it and resumes the machine with the same receipt.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"

namespace qel_game::factory_delivery {

using factory_production::FactoryProductionRuntime;

// What the arrival's preparation found: the factory and the scientist as
// they stood, copied unchanged into the machine.
struct FactoryDeliveryRequest {
  FactoryProductionRuntime factory_production{};
  std::uint32_t factory_id = 0;
  std::uint32_t factory_effective_flags = 0;
  std::uint64_t factory_live_owner_identity = 0;
  std::uint64_t factory_version = 0;
  std::array<std::uint8_t, 3> admission_bytes{1, 1, 1};
  std::uint64_t scientist_allocation_identity = 0;  // (generation << 32) | id
  std::uint64_t scientist_state_version = 0;
  std::uint32_t scientist_id = 0;
  std::uint32_t scientist_effective_flags = 0;
  std::uint32_t scientist_state_flags = 0;  // bit 10: the actor may be delivered
  std::uint32_t scientist_position_xy = 0;  // raw x | raw y << 16
  std::uint16_t scientist_position_z = 0;
  friend constexpr bool operator==(const FactoryDeliveryRequest&, const FactoryDeliveryRequest&) = default;
};

enum class FactoryDeliveryPhase : std::uint8_t {
  EmitOperation33 = 0,
  QueueDeliveryHudResource = 1,
  CommitStaffing = 2,
  PublishCapacityCountdown = 3,
  EmitCapacityDirectText = 4,
  QueueCapacityHudResource = 5,
  EmitRemoteScientistFeedback = 6,
  QueueDeferredScientistDestroy = 7,
};
const char* phase_name(FactoryDeliveryPhase phase);

using factory_production_live::production_word::CAPACITY_HUD_EVENT;
using factory_production_live::production_word::CAPACITY_TEXT;
using factory_production_live::production_word::DELIVERY_HUD_EVENT;
inline constexpr std::uint16_t REMOTE_FEEDBACK_CODE = 8;

// The factory's staffing once the scientist is in.
struct FactoryStaffingResult {
  FactoryProductionRuntime production{};
  std::uint16_t countdown_requested = 0;
  std::uint16_t capacity_text_id = CAPACITY_TEXT;
  std::int32_t scientists_before = 0;
  std::int32_t scientists_after = 0;
  bool full = false;
  bool capacity_resource_requested = false;
  friend constexpr bool operator==(const FactoryStaffingResult&, const FactoryStaffingResult&) = default;
};

// The staffing an arrival gives a factory whose production copy is `production`.
FactoryStaffingResult staffing_after_arrival(const FactoryProductionRuntime& production);

// The machine's stage: an active stage issues the action of its phase.
struct FactoryDeliveryStage {
  enum class Kind : std::uint8_t {
    EmitOperation33,
    QueueDeliveryHudResource,
    CommitStaffing,
    PublishCapacityCountdown,
    EmitCapacityDirectText,
    QueueCapacityHudResource,
    EmitRemoteScientistFeedback,
    QueueDeferredScientistDestroy,
    Completed,
  };
  Kind kind = Kind::EmitOperation33;
  std::optional<FactoryStaffingResult> staffing{};  // CommitStaffing only
  std::optional<FactoryDeliveryPhase> phase() const;
  friend constexpr bool operator==(const FactoryDeliveryStage&, const FactoryDeliveryStage&) = default;
};

using FactoryDeliveryTransactionId = std::uint64_t;

struct FactoryDeliveryEntityVersion {
  std::uint32_t entity_id = 0;
  std::uint64_t allocation_identity = 0;
  std::uint64_t state_version = 0;
  friend constexpr bool operator==(const FactoryDeliveryEntityVersion&, const FactoryDeliveryEntityVersion&) = default;
};
struct FactoryDeliveryPairVersion {
  FactoryDeliveryEntityVersion factory{};
  FactoryDeliveryEntityVersion scientist{};
  friend constexpr bool operator==(const FactoryDeliveryPairVersion&, const FactoryDeliveryPairVersion&) = default;
};
struct FactoryDeliveryReceipt {
  FactoryDeliveryTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  FactoryDeliveryPairVersion pair_version{};
  friend constexpr bool operator==(const FactoryDeliveryReceipt&, const FactoryDeliveryReceipt&) = default;
};

enum class FactoryDeliveryPairSuffix : std::uint8_t { Unclaimed };

// Why the first release's factory callback would not journal the machine's
// actions. (Its third form, an unresolved pair callback, is not produced here.)
enum class FactoryDeliveryAdmissionRejection : std::uint8_t {
  CallbackReturnedNull,
  UnexpectedCallbackJournal,
  CallbackUnresolved,
};
const char* debug_text(FactoryDeliveryAdmissionRejection rejection);

// One issued action: its phase, its receipt and the payload the phase reads.
struct FactoryDeliveryAction {
  FactoryDeliveryPhase phase = FactoryDeliveryPhase::EmitOperation33;
  FactoryDeliveryReceipt receipt{};
  std::uint32_t factory_id = 0;             // EmitOperation33
  std::uint32_t scientist_position_xy = 0;  // EmitOperation33
  std::uint16_t scientist_position_z = 0;   // EmitOperation33
  std::uint16_t word = 0;                   // the HUD event, the text id, the countdown or the feedback code
  std::uint64_t argument = 0;               // EmitCapacityDirectText
  std::optional<FactoryStaffingResult> staffing{};  // CommitStaffing
  std::uint32_t scientist_id = 0;           // EmitRemoteScientistFeedback, QueueDeferredScientistDestroy
  friend constexpr bool operator==(const FactoryDeliveryAction&, const FactoryDeliveryAction&) = default;
};

struct FactoryDeliveryResumeError {
  enum class Kind : std::uint8_t {
    NoOutstandingAction,
    ReceiptTransactionMismatch,
    ReceiptPairMismatch,
    ReceiptSequenceMismatch,
    PhaseMismatch,
  };
  Kind kind = Kind::NoOutstandingAction;
  // NoOutstandingAction: the performed action's transaction id and sequence;
  // the mismatches: the expected and the actual value (a pair mismatch
  // compares the versions and carries none here).
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const FactoryDeliveryResumeError&, const FactoryDeliveryResumeError&) = default;
};
struct FactoryDeliveryResumeFailure {
  std::optional<FactoryDeliveryReceipt> receipt{};
  FactoryDeliveryResumeError error{};
  std::string debug() const;
  friend constexpr bool operator==(const FactoryDeliveryResumeFailure&, const FactoryDeliveryResumeFailure&) = default;
};

class FactoryDeliveryMachine {
 public:
  // The admission check and the construction: the machine exists only when
  // the first release's factory callback would journal exactly the actions
  // the machine will issue.
  static std::expected<FactoryDeliveryMachine, FactoryDeliveryAdmissionRejection> preflight(
      FactoryDeliveryTransactionId transaction_id, const FactoryDeliveryRequest& request);

  // The current stage's action, with a fresh receipt kept as outstanding.
  FactoryDeliveryAction issue();
  // Checks `performed` against the outstanding receipt and the stage; on a
  // match clears the receipt and moves on. Nothing changes on a mismatch.
  std::expected<void, FactoryDeliveryResumeFailure> try_resume(const FactoryDeliveryAction& performed);
  // The same; a mismatch stops the program.
  void resume(const FactoryDeliveryAction& performed);
  void advance_after_acknowledgement();

  bool completed() const { return stage_.kind == FactoryDeliveryStage::Kind::Completed; }
  const FactoryDeliveryStage& stage() const { return stage_; }
  const FactoryDeliveryRequest& request() const { return request_; }
  const FactoryProductionRuntime& factory_production() const { return factory_production_; }
  const std::optional<FactoryStaffingResult>& staffing() const { return staffing_; }
  const std::optional<FactoryDeliveryReceipt>& outstanding() const { return outstanding_; }
  FactoryDeliveryTransactionId transaction_id() const { return transaction_id_; }
  const FactoryDeliveryPairVersion& pair_version() const { return pair_version_; }
  friend bool operator==(const FactoryDeliveryMachine&, const FactoryDeliveryMachine&) = default;

 private:
  FactoryDeliveryMachine(FactoryDeliveryTransactionId transaction_id, const FactoryDeliveryRequest& request);
  FactoryDeliveryStage next_tail() const;

  std::optional<FactoryDeliveryReceipt> outstanding_{};
  FactoryDeliveryRequest request_{};
  FactoryProductionRuntime factory_production_{};
  std::optional<FactoryStaffingResult> staffing_{};
  FactoryDeliveryStage stage_{};
  FactoryDeliveryTransactionId transaction_id_ = 0;
  FactoryDeliveryPairVersion pair_version_{};
  std::uint64_t next_action_sequence_ = 1;
};

}  // namespace qel_game::factory_delivery
