#pragma once

// The production frame of a working factory as a pure machine: the factory
// as a building (its progressive death after it was destroyed, the loss of
// scientists to damage, repair, the understaffed countdown and death), and,
// once it is fully staffed and healthy, the production cycle of the nested
// machine. The host polls it for one action at a time, performs it in the
// world and resumes it with the receipt; on `Finished` it commits the record.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "qel_game/families/factory_production/factory_production_live.hpp"

namespace qel_game::factory_production_owner {

using factory_production_live::FactoryAnimationTransition;
using factory_production_live::FactoryDirectText;
using factory_production_live::FactoryHudEvent;
using factory_production_live::FactoryNoPayload;
using factory_production_live::FactoryProductionAction;
using factory_production_live::FactoryProductionActionPhase;
using factory_production_live::FactoryProductionEntityVersion;
using factory_production_live::FactoryProductionExternalBlock;
using factory_production_live::FactoryProductionMachine;
using factory_production_live::FactoryProductionResumeError;
using factory_production_live::FactoryProductionRuntime;
using factory_production_live::FactoryProductionStatus;

// 0-14 are the production phases of the same value (see `production_phase`).
enum class FactoryProductionOwnerActionPhase : std::uint8_t {
  ProgressiveModelEffect = 15,
  QueueProgressivePickupDeferredDestroy = 16,
  InvokeProgressiveFactoryDeath = 17,
  DispatchProgressiveDeathPresentation = 18,
  EmitUnderstaffedDirectText = 19,
  InvokeUnderstaffedDeath = 20,
  PublishUnderstaffedCountdown = 21,
  PublishDamageLossCapacityCountdown = 22,
  EmitDamageLossCapacityDirectText = 23,
  QueueDamageLossCapacityHudResource = 24,
  PublishRepairCompleteCountdown = 25,
  EmitRepairCapacityDirectText = 26,
  QueueRepairCapacityHudResource = 27,
  ApplyAnimationTransition = 29,
  PublishStatus = 30,
};
constexpr FactoryProductionOwnerActionPhase production_phase(FactoryProductionActionPhase phase) {
  return static_cast<FactoryProductionOwnerActionPhase>(static_cast<std::uint8_t>(phase));
}
// The production phase an owner phase carries, if it is one.
constexpr std::optional<FactoryProductionActionPhase> nested_phase(FactoryProductionOwnerActionPhase phase) {
  const auto value = static_cast<std::uint8_t>(phase);
  if (value > static_cast<std::uint8_t>(FactoryProductionActionPhase::MarkEntityDirty)) return std::nullopt;
  return static_cast<FactoryProductionActionPhase>(value);
}

// Why the world could not perform one of the owner's own actions.
enum class FactoryProductionOwnerExternalBlock : std::uint8_t {
  FactoryStateCommitUnavailable = 13,
  ProgressiveModelEffectUnavailable = 14,
  EntityDestructionUnavailable = 15,
  ProgressiveDeathPresentationUnavailable = 16,
  DirectTextUnavailable = 17,
  DeathCallbackUnavailable = 18,
  CountdownPublicationUnavailable = 19,
  HudResourceUnavailable = 20,
  AnimationUnavailable = 21,
  StatusPublicationUnavailable = 22,
};
bool matches_owner_phase(FactoryProductionOwnerExternalBlock reason, FactoryProductionOwnerActionPhase phase);
// A production phase's reason is the nested machine's.
using FactoryProductionOwnerBlockReason =
    std::variant<FactoryProductionExternalBlock, FactoryProductionOwnerExternalBlock>;

struct FactoryProductionOwnerReceipt {
  static constexpr std::uint8_t OWNER_KIND = 0;
  static constexpr std::uint8_t PRODUCTION_KIND = 1;
  std::uint64_t transaction_id = 0;
  std::uint64_t action_sequence = 0;
  FactoryProductionEntityVersion factory{};
  std::uint8_t kind = OWNER_KIND;
  friend constexpr bool operator==(const FactoryProductionOwnerReceipt&,
                                   const FactoryProductionOwnerReceipt&) = default;
};

// Payloads of the owner's own actions.
struct FactoryStageCode {
  std::int32_t code = 0;
  friend constexpr bool operator==(const FactoryStageCode&, const FactoryStageCode&) = default;
};
struct FactoryPickupHandle {
  std::uint32_t pickup_id = 0;
  friend constexpr bool operator==(const FactoryPickupHandle&, const FactoryPickupHandle&) = default;
};
struct FactoryCountdown {
  std::int32_t remaining_seconds = 0;
  friend constexpr bool operator==(const FactoryCountdown&, const FactoryCountdown&) = default;
};
using FactoryProductionOwnerPayload =
    std::variant<FactoryNoPayload, FactoryStageCode, FactoryPickupHandle, FactoryDirectText, FactoryCountdown,
                 FactoryHudEvent, FactoryAnimationTransition, FactoryProductionStatus, FactoryProductionAction>;

// What the host writes into the factory: before each action (the prefix) and
// when the frame ends (the commit). Change bits: 1 status published, 2 marked dirty.
struct FactoryProductionOwnerRecord {
  FactoryProductionEntityVersion factory{};
  FactoryProductionRuntime runtime{};
  std::int32_t clock = 0;
  std::uint8_t flag_byte = 0;
  std::int32_t health = 0;
  std::uint32_t published_flags = 0;
  std::uint8_t change_bits = 0;
  friend bool operator==(const FactoryProductionOwnerRecord&, const FactoryProductionOwnerRecord&) = default;
};

struct FactoryProductionOwnerAction {
  FactoryProductionOwnerActionPhase phase{};
  FactoryProductionOwnerPayload payload{};
  FactoryProductionOwnerReceipt receipt{};
  FactoryProductionOwnerRecord record{};
};
struct FactoryProductionOwnerPending {
  FactoryProductionOwnerActionPhase phase{};
};
struct FactoryProductionOwnerBlocked {
  FactoryProductionOwnerActionPhase phase{};
  FactoryProductionOwnerBlockReason reason{};
  FactoryProductionOwnerRecord record{};
};
struct FactoryProductionOwnerFinished {
  FactoryProductionOwnerRecord record{};
  bool status_published = false;
  bool entity_marked_dirty = false;
};
using FactoryProductionOwnerPoll = std::variant<FactoryProductionOwnerAction, FactoryProductionOwnerPending,
                                                FactoryProductionOwnerBlocked, FactoryProductionOwnerFinished>;

struct FactoryProductionOwnerResponse {
  FactoryProductionOwnerActionPhase phase{};
  std::variant<factory_production_live::FactoryAcknowledged, factory_production_live::FactorySpawned,
               factory_production_live::FactoryPickupPresence,
               factory_production_live::FactoryBlockedBy<FactoryProductionOwnerBlockReason>>
      body{};
};

struct ChildProtocol {
  FactoryProductionResumeError error{};
  friend constexpr bool operator==(const ChildProtocol&, const ChildProtocol&) = default;
};
using FactoryProductionOwnerResumeError =
    std::variant<factory_production_live::NoOutstandingAction, factory_production_live::ReceiptTransactionMismatch,
                 factory_production_live::ReceiptFactoryMismatch, factory_production_live::ReceiptSequenceMismatch,
                 factory_production_live::PhaseMismatch, factory_production_live::ResponseKindMismatch, ChildProtocol>;
struct FactoryProductionOwnerResumeFailure {
  FactoryProductionOwnerReceipt receipt{};
  FactoryProductionOwnerResumeError error{};
};

// Why the host may not build the machine for this frame.
enum class FactoryProductionOwnerAdmissionError : std::uint8_t {
  TransactionIdsMustBeDistinct,
  NonPositiveHealthLossThreshold,
};

// Everything one frame starts from: the factory's production block, its
// health, where it stands and the frame's time.
struct FactoryProductionOwnerInputs {
  FactoryProductionEntityVersion factory{};
  FactoryProductionRuntime runtime{};
  std::int32_t clock = 0;
  std::uint8_t flag_byte = 0;
  std::uint32_t published_flags = 0;
  std::int32_t maximum_health = 0;
  std::int32_t health = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t conversion_kind = 0;
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  std::array<std::uint16_t, 3> spawn_offset{};
  bool presentation = false;
  bool status_suppressed = false;
  std::uint64_t transaction_id = 0;
  std::uint64_t production_transaction_id = 0;
};

class FactoryProductionOwnerMachine {
 public:
  // Refuses a frame the machine cannot run: equal transaction ids, or a
  // damage loss due while a scientist stands for no health.
  static std::expected<FactoryProductionOwnerMachine, FactoryProductionOwnerAdmissionError> admit(
      const FactoryProductionOwnerInputs& inputs);

  FactoryProductionOwnerPoll poll();
  std::expected<void, FactoryProductionOwnerResumeFailure> resume(const FactoryProductionOwnerReceipt& receipt,
                                                                  const FactoryProductionOwnerResponse& response);

  FactoryProductionOwnerRecord record() const;

 private:
  enum class Stage : std::uint8_t { Start, Action, Production, Blocked, Finished };

  explicit FactoryProductionOwnerMachine(const FactoryProductionOwnerInputs& inputs);
  void start();
  void issue(FactoryProductionOwnerActionPhase phase, const FactoryProductionOwnerPayload& payload);
  void end_without_work();
  void damage_loss();
  void enter_staffing_branch();
  void repair_damaged_factory();
  void status_check();
  void enter_status_tail();
  void advance_after_owner_ack(FactoryProductionOwnerActionPhase phase);
  void take_child_result();
  void next_stage_code_or_end();
  FactoryProductionOwnerRecord record_of(const FactoryProductionRuntime& runtime, std::uint32_t published,
                                         bool status_published, bool dirty) const;

  Stage stage_ = Stage::Start;
  FactoryProductionOwnerActionPhase action_phase_{};
  FactoryProductionOwnerPayload payload_{};
  std::optional<factory_production_live::IssuedAction> outstanding_{};
  FactoryProductionOwnerBlockReason blocked_reason_{};
  std::optional<FactoryProductionMachine> production_{};
  FactoryProductionOwnerInputs inputs_{};
  FactoryProductionRuntime runtime_{};
  std::int32_t clock_ = 0;
  std::uint8_t flag_byte_ = 0;
  std::vector<std::int32_t> stage_codes_{};
  std::size_t next_code_ = 0;
  std::uint64_t next_sequence_ = 1;
  std::int32_t health_ = 0;
  std::int32_t pending_loss_ = 0;
  std::uint32_t published_flags_ = 0;
  bool finished_ = false;
  bool damaged_ = false;
  bool staffed_ = false;
  bool repairing_ = false;
  bool status_published_ = false;
  bool entity_marked_dirty_ = false;
  bool final_transition_ = false;
};

using factory_production::BaseFactoryRuntimeState;

// The frame a factory's production block starts: its runtime, clock, flag
// byte and published flags, its health word as the maximum health, the
// lease of its live owner, the block's transaction counter for the owner
// machine and the next id for the production machine, and the conversion
// that makes type-8 workers of its scientists.
FactoryProductionOwnerInputs inputs_from_block(const BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                                               std::int32_t health, std::uint64_t packed_position,
                                               std::uint32_t elapsed_micros);

// The writes every host makes into the factory's production block. Each
// refuses (false, nothing written) when the entity id or the block's
// live-owner words are not the lease's. The prefix goes in before each
// action, the commit when the frame has finished; the host writes the
// record's health into the factory's health record beside them.
bool persist_owner_prefix(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                          const FactoryProductionEntityVersion& lease, const FactoryProductionOwnerRecord& record);
// The prefix, then the next state version and two transaction ids used.
bool finish_owner_frame(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                        const FactoryProductionEntityVersion& lease, const FactoryProductionOwnerRecord& record);
bool apply_owner_animation(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                           const FactoryProductionEntityVersion& lease, const FactoryAnimationTransition& transition);
bool apply_owner_status(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                        const FactoryProductionEntityVersion& lease, const FactoryProductionStatus& status);
// The same writes on the factory entity itself: each also refuses an entity
// without a production block, and the prefix and the commit give its health
// record the record's health.
bool persist_factory_production_owner_prefix(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                             const FactoryProductionOwnerRecord& record);
bool finish_factory_production_owner_frame(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                           const FactoryProductionOwnerRecord& record);
bool apply_factory_production_owner_animation(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                              const FactoryAnimationTransition& transition);
bool apply_factory_production_owner_status(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                           const FactoryProductionStatus& status);
// The status words alone, as a factory's silencing writes them.
void store_published_status(BaseFactoryRuntimeState& block, const FactoryProductionStatus& status);

}  // namespace qel_game::factory_production_owner
