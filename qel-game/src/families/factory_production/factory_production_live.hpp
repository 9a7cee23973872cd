#pragma once

// The production cycle of a staffed, healthy factory as a pure machine:
// Producing -> Delivering -> WaitingForPickup -> Cooldown (or IdleEmpty), with
// its product spawn, the conversion of staff into new units and the looping
// voices. The machine never touches the world: its host polls it for one
// action at a time, performs the action and resumes it with the action's
// receipt and the world's response.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/factory_production.hpp"

namespace qel_game::factory_production_live {

using entity::FactoryProductionEntityVersion;
using factory_production::FactoryProductionPhase;
using factory_production::FactoryProductionRuntime;

enum class FactoryProductionActionPhase : std::uint8_t {
  SpawnPickup = 0,
  LinkPickupOwner = 1,
  EmitHighThresholdDirectText = 2,
  ClearFactoryLifetime = 3,
  DispatchPhase1Presentation = 4,
  QueryPickupPresence = 5,
  QueueConversionHudResource = 6,
  SpawnConvertedOutput = 7,
  LinkConvertedOutputOwner = 8,
  SpawnMaterialiser = 9,
  LinkMaterialiserOutput = 10,
  PlayConversionPositionalSound = 11,
  ApplyAnimationTransition = 12,
  PublishStatus = 13,
  MarkEntityDirty = 14,
};

// The words production actions carry: the outputs' types, the values of the
// lifetime and dirty writes, the texts, HUD events and resources (each
// resource shown once, by its notification bit) and the conversion's sound.
namespace production_word {
inline constexpr std::uint32_t PICKUP_TYPE = 61;
inline constexpr std::uint32_t MATERIALISER_TYPE = 93;
inline constexpr std::uint32_t LIFETIME_CLEAR_VALUE = 116;
inline constexpr std::uint32_t DIRTY_FLAG_VALUE = 128;
inline constexpr std::uint16_t CAPACITY_TEXT = 206;
inline constexpr std::uint16_t UNDERSTAFFED_TEXT = 207;
inline constexpr std::uint16_t HIGH_THRESHOLD_TEXT = 209;
inline constexpr std::uint16_t CAPACITY_HUD_EVENT = 2;
inline constexpr std::uint64_t CAPACITY_HUD_RESOURCE = 227;
inline constexpr unsigned CAPACITY_HUD_BIT = 2;  // 4
inline constexpr std::uint16_t CONVERSION_HUD_EVENT = 22;
inline constexpr std::uint64_t CONVERSION_HUD_RESOURCE = 246;
inline constexpr unsigned CONVERSION_HUD_BIT = 22;  // 0x400000
inline constexpr std::uint16_t DELIVERY_HUD_EVENT = 5;
inline constexpr std::uint64_t DELIVERY_HUD_RESOURCE = 230;
inline constexpr unsigned DELIVERY_HUD_BIT = 5;  // 0x20
inline constexpr std::uint16_t CONVERSION_SOUND = 8;
}  // namespace production_word

// Why the world could not perform a production action.
enum class FactoryProductionExternalBlock : std::uint8_t {
  FactoryStateCommitUnavailable = 0,  // any phase
  EntitySpawnUnavailable = 1,         // the three spawns
  EntityMutationUnavailable = 2,      // the two owner links
  DirectTextUnavailable = 3,
  LifetimeWriteUnavailable = 4,
  PresentationUnavailable = 5,
  PickupLookupUnavailable = 6,
  HudResourceUnavailable = 7,
  MaterialiserLinkUnavailable = 8,
  PositionalSoundUnavailable = 9,
  AnimationUnavailable = 10,
  StatusPublicationUnavailable = 11,
  DirtyFlagUnavailable = 12,
};
// Whether `reason` is one that the action of `phase` may answer.
bool matches_phase(FactoryProductionExternalBlock reason, FactoryProductionActionPhase phase);

// Status flags a factory publishes; they also drive its two voices.
namespace status_flag {
inline constexpr std::uint32_t STAFFED = 1;     // current scientists >= capacity
inline constexpr std::uint32_t DELIVERING = 2;  // delivery or cooldown under way, not while damaged
inline constexpr std::uint32_t REPAIRING = 4;   // damaged and being repaired
}  // namespace status_flag

inline constexpr std::int32_t UNIT_16_16 = 0x10000;
inline constexpr std::uint32_t FAST_RATE_16_16 = 0x18000;

struct FactoryVoiceChange {
  std::int32_t gain_raw_16_16 = 0;
  std::uint32_t rate_raw_16_16 = UNIT_16_16;
  friend constexpr bool operator==(const FactoryVoiceChange&, const FactoryVoiceChange&) = default;
};

// The change of the voices when the published flags go from `previous_flags`
// to `new_flags`: the production hum follows the staffed and repairing bits,
// the delivery loop the delivering bit.
struct FactoryAnimationTransition {
  std::optional<FactoryVoiceChange> primary{};
  std::optional<FactoryVoiceChange> secondary{};
  std::uint32_t previous_flags = 0;
  std::uint32_t new_flags = 0;

  static FactoryAnimationTransition between(std::uint32_t previous_flags, std::uint32_t new_flags);
  // The voices of `runtime` that are present and whose bits changed take the
  // transition's gain and rate; an absent voice stays absent.
  void apply_to(FactoryProductionRuntime& runtime) const;
  friend constexpr bool operator==(const FactoryAnimationTransition&, const FactoryAnimationTransition&) = default;
};

// What the factory's status display shows.
struct FactoryProductionStatus {
  std::uint16_t current = 0;
  std::uint16_t capacity = 0;
  std::uint16_t output_kind = 0;
  std::uint16_t production_fraction = 0;
  std::uint16_t delivery_fraction = 0;
  std::uint16_t understaffed_fraction = 0;
  friend constexpr bool operator==(const FactoryProductionStatus&, const FactoryProductionStatus&) = default;
};
FactoryProductionStatus published_status(const FactoryProductionRuntime& runtime);

// Action payloads.
struct FactoryNoPayload {
  friend constexpr bool operator==(const FactoryNoPayload&, const FactoryNoPayload&) = default;
};
// kind 0 the pickup, 1 a converted unit, 2 a materialiser (which names the unit it brings in).
struct FactorySpawnRequest {
  std::uint8_t kind = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t output_payload_packed = 0;
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  std::uint64_t source_handle = 0;
  std::uint32_t source_id = 0;
  friend constexpr bool operator==(const FactorySpawnRequest&, const FactorySpawnRequest&) = default;
};
struct FactoryEntityLink {
  std::uint64_t handle = 0;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const FactoryEntityLink&, const FactoryEntityLink&) = default;
};
struct FactoryDirectText {
  std::uint16_t string_id = 0;
  std::uint32_t argument = 0;
  friend constexpr bool operator==(const FactoryDirectText&, const FactoryDirectText&) = default;
};
struct FactoryLifetimeWrite {
  std::uint32_t value = 0;
  FactoryProductionEntityVersion factory{};
  friend constexpr bool operator==(const FactoryLifetimeWrite&, const FactoryLifetimeWrite&) = default;
};
struct FactoryPickupQuery {
  std::uint32_t pickup_id = 0;
  friend constexpr bool operator==(const FactoryPickupQuery&, const FactoryPickupQuery&) = default;
};
struct FactoryHudEvent {
  std::uint16_t event_id = 0;
  friend constexpr bool operator==(const FactoryHudEvent&, const FactoryHudEvent&) = default;
};
struct FactoryPositionalSound {
  std::uint16_t sound_id = 0;
  std::int32_t gain_raw_16_16 = 0;
  std::uint32_t rate_raw_16_16 = 0;
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  friend constexpr bool operator==(const FactoryPositionalSound&, const FactoryPositionalSound&) = default;
};
struct FactoryDirtyMark {
  std::uint32_t value = 0;
  FactoryProductionEntityVersion factory{};
  friend constexpr bool operator==(const FactoryDirtyMark&, const FactoryDirtyMark&) = default;
};
using FactoryProductionPayload =
    std::variant<FactoryNoPayload, FactorySpawnRequest, FactoryEntityLink, FactoryDirectText, FactoryLifetimeWrite,
                 FactoryPickupQuery, FactoryHudEvent, FactoryPositionalSound, FactoryAnimationTransition,
                 FactoryProductionStatus, FactoryDirtyMark>;

struct FactoryProductionReceipt {
  std::uint64_t transaction_id = 0;
  std::uint64_t action_sequence = 0;
  FactoryProductionEntityVersion factory{};
  friend constexpr bool operator==(const FactoryProductionReceipt&, const FactoryProductionReceipt&) = default;
};

// Responses of the world to an action.
struct FactoryAcknowledged {
  friend constexpr bool operator==(const FactoryAcknowledged&, const FactoryAcknowledged&) = default;
};
struct FactorySpawned {
  std::uint64_t handle = 0;
  std::uint32_t id = 0;  // 0: nothing was spawned
  friend constexpr bool operator==(const FactorySpawned&, const FactorySpawned&) = default;
};
struct FactoryPickupPresence {
  bool gone = false;
  friend constexpr bool operator==(const FactoryPickupPresence&, const FactoryPickupPresence&) = default;
};
template <class Reason>
struct FactoryBlockedBy {
  Reason reason{};
  friend constexpr bool operator==(const FactoryBlockedBy&, const FactoryBlockedBy&) = default;
};
struct FactoryProductionResponse {
  FactoryProductionActionPhase phase = FactoryProductionActionPhase::SpawnPickup;
  std::variant<FactoryAcknowledged, FactorySpawned, FactoryPickupPresence,
               FactoryBlockedBy<FactoryProductionExternalBlock>>
      body{};
};

// Why a resume was refused; phases are given by their raw values, which the
// owner machine shares for its production phases.
struct NoOutstandingAction {
  std::uint64_t transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const NoOutstandingAction&, const NoOutstandingAction&) = default;
};
struct ReceiptTransactionMismatch {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const ReceiptTransactionMismatch&, const ReceiptTransactionMismatch&) = default;
};
struct ReceiptFactoryMismatch {
  FactoryProductionEntityVersion expected{};
  FactoryProductionEntityVersion actual{};
  friend constexpr bool operator==(const ReceiptFactoryMismatch&, const ReceiptFactoryMismatch&) = default;
};
struct ReceiptSequenceMismatch {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const ReceiptSequenceMismatch&, const ReceiptSequenceMismatch&) = default;
};
struct PhaseMismatch {
  std::uint8_t expected = 0;
  std::uint8_t actual = 0;
  friend constexpr bool operator==(const PhaseMismatch&, const PhaseMismatch&) = default;
};
struct ResponseKindMismatch {
  std::uint8_t phase = 0;
  friend constexpr bool operator==(const ResponseKindMismatch&, const ResponseKindMismatch&) = default;
};
using FactoryProductionResumeError =
    std::variant<NoOutstandingAction, ReceiptTransactionMismatch, ReceiptFactoryMismatch, ReceiptSequenceMismatch,
                 PhaseMismatch, ResponseKindMismatch>;

// The action a machine has issued and not yet seen answered.
struct IssuedAction {
  std::uint64_t sequence = 0;
  std::uint8_t phase = 0;
};
// The receipt checks both machines run before they look at a response, in
// order: an action outstanding, the transaction, the factory, the sequence,
// the response's phase.
std::optional<FactoryProductionResumeError> check_receipt(const std::optional<IssuedAction>& outstanding,
                                                          std::uint64_t transaction_id,
                                                          const FactoryProductionEntityVersion& factory,
                                                          const FactoryProductionReceipt& receipt,
                                                          std::uint8_t response_phase);
// Time arithmetic of the cycle: a timer grows by the frame's microseconds,
// stopping at the i32 maximum, and counts down to no lower than 0.
std::int32_t add_elapsed(std::int32_t timer, std::uint32_t elapsed_micros);
std::int32_t count_down(std::int32_t timer, std::uint32_t elapsed_micros);

// Takes the next action sequence; `exhausted` names the stop at u64 maximum.
std::uint64_t take_sequence(std::uint64_t& next_sequence, const char* exhausted);

// What the owner machine hands down for one frame.
struct FactoryProductionFrameInputs {
  std::int32_t health = 0;
  std::int32_t maximum_health = 0;
  std::uint32_t published_flags = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t conversion_kind = 0;
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  std::array<std::uint16_t, 3> spawn_offset{};
  bool presentation = false;
  bool status_suppressed = false;
};

struct FactoryProductionAction {
  FactoryProductionActionPhase phase = FactoryProductionActionPhase::SpawnPickup;
  FactoryProductionPayload payload{};
  FactoryProductionReceipt receipt{};
};
struct FactoryProductionPending {
  FactoryProductionActionPhase phase = FactoryProductionActionPhase::SpawnPickup;
};
struct FactoryProductionBlocked {
  FactoryProductionActionPhase phase = FactoryProductionActionPhase::SpawnPickup;
  FactoryProductionExternalBlock reason = FactoryProductionExternalBlock::FactoryStateCommitUnavailable;
};
struct FactoryProductionDone {};
using FactoryProductionPoll =
    std::variant<FactoryProductionAction, FactoryProductionPending, FactoryProductionBlocked, FactoryProductionDone>;

// The nested machine of one production frame.
class FactoryProductionMachine {
 public:
  FactoryProductionMachine(const FactoryProductionRuntime& runtime, const FactoryProductionFrameInputs& inputs,
                           const FactoryProductionEntityVersion& factory, std::uint64_t transaction_id);

  FactoryProductionPoll poll();
  std::expected<void, FactoryProductionResumeError> resume(const FactoryProductionReceipt& receipt,
                                                           const FactoryProductionResponse& response);

  const FactoryProductionRuntime& runtime() const { return runtime_; }
  std::uint32_t published_flags() const { return published_flags_; }
  bool status_published() const { return status_published_; }
  bool entity_marked_dirty() const { return entity_marked_dirty_; }
  std::uint64_t transaction_id() const { return transaction_id_; }

 private:
  enum class Stage : std::uint8_t { Polling, Action, Blocked, Done };

  void start();
  void issue(FactoryProductionActionPhase phase, const FactoryProductionPayload& payload);
  void status_check();
  void status_tail();
  void advance_after_response(FactoryProductionActionPhase phase, const FactoryProductionResponse& response);
  std::uint32_t staffed_bit() const;
  FactoryProductionEntityVersion factory() const { return factory_; }

  Stage stage_ = Stage::Polling;
  FactoryProductionActionPhase action_phase_ = FactoryProductionActionPhase::SpawnPickup;
  FactoryProductionPayload payload_{};
  std::optional<IssuedAction> outstanding_{};
  FactoryProductionExternalBlock blocked_reason_ = FactoryProductionExternalBlock::FactoryStateCommitUnavailable;
  FactoryProductionRuntime runtime_{};
  FactoryProductionFrameInputs inputs_{};
  FactoryProductionEntityVersion factory_{};
  std::uint32_t published_flags_ = 0;
  bool work_seen_ = false;
  bool publication_requested_ = true;
  bool status_published_ = false;
  bool entity_marked_dirty_ = false;
  FactoryEntityLink converted_output_{};
  std::uint64_t transaction_id_ = 0;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace qel_game::factory_production_live
