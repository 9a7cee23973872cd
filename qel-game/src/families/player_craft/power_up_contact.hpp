#pragma once

// What a power-up hands the player's craft. A power-up carries a payload of
// a kind (its selector) and an amount; the dispatch applies it to the craft's
// records: a weapon to the inventory, fuel, shield and hull to the craft,
// lives, trophies and cargo capacity to the campaign and the hold, the
// targetter, turbo and megablasts to the acquisitions. The feedback turns the
// outcomes into HUD messages, one-time hints and sounds. The cheats hand the
// craft their gifts through the same dispatch.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"

namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::power_up_contact {

// Payload kinds besides the weapon kinds 1 to 31.
namespace selector {
inline constexpr std::uint8_t FUEL = 51;
inline constexpr std::uint8_t SHIELD = 53;
inline constexpr std::uint8_t EXTRA_LIFE = 54;
inline constexpr std::uint8_t HULL_REPAIR = 55;
inline constexpr std::uint8_t BODY = 56;
inline constexpr std::uint8_t MEGABLAST = 57;
inline constexpr std::uint8_t CARGO_CAPACITY = 58;
inline constexpr std::uint8_t TARGETTER = 60;
inline constexpr std::uint8_t TURBO = 62;
inline constexpr std::uint8_t TROPHY = 63;
}  // namespace selector

inline constexpr std::int32_t MAX_FUEL_RAW = 200'000;
inline constexpr std::int32_t FUEL_TOP_UP_LIMIT_RAW = 190'000;  // above it fuel is refused
inline constexpr std::int32_t MAX_HEALTH_RAW = 40'000;
inline constexpr std::int32_t HULL_REPAIR_LIMIT_RAW = 38'000;  // above it a repair is refused
inline constexpr std::int32_t MAX_SHIELD_RAW = 100'000;
inline constexpr std::uint8_t MAX_MEGABLASTS = 4;
inline constexpr std::uint8_t MAX_LIVES = 255;
inline constexpr std::uint32_t CONTROL_SLOTS = 37;

// Whether a selector names a weapon kind.
constexpr bool weapon_kind(std::uint32_t s) { return s >= 1 && s <= 31 && ((0x5F27BBFFu >> (s - 1)) & 1u) != 0; }

struct PowerUpPayload {
  std::uint8_t selector = 0;
  std::uint32_t amount = 0;  // 24 bits
  // The payload as one word: the amount above the selector's low byte.
  static constexpr PowerUpPayload from_word(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word & 0xFF), word >> 8};
  }
  friend constexpr bool operator==(const PowerUpPayload&, const PowerUpPayload&) = default;
};

// The pick-ups the craft has made for good.
struct AcquisitionRecord {
  bool targetter = false;
  bool turbo = false;
  std::uint8_t megablasts = 0;  // 0 to 4
  friend constexpr bool operator==(const AcquisitionRecord&, const AcquisitionRecord&) = default;
};

struct HullRecord {
  std::int32_t health_raw = 0;
  std::int32_t shield_raw = 0;
  friend constexpr bool operator==(const HullRecord&, const HullRecord&) = default;
};

// The campaign's lives and trophies, with the control slot the play is in
// and each slot's flags (bit 1: its trophy was taken).
struct CampaignRecord {
  static constexpr std::uint32_t TROPHY_TAKEN = 1u << 1;
  std::uint8_t extra_lives = 0;
  std::uint8_t trophy_count = 0;
  std::uint32_t control_slot = 0;  // 0 to 36
  std::array<std::uint32_t, CONTROL_SLOTS> slot_flags{};
  bool resolved = false;
  friend constexpr bool operator==(const CampaignRecord&, const CampaignRecord&) = default;
};

// The campaign record over the campaign's progress: resolved in a campaign
// world, in the world being played, with each world's status word as its
// slot flags. The lives and trophies are the record's own and are kept.
void read_campaign_progress(const campaign_transition::CampaignProgress& progress, CampaignRecord& record);
// The trophies taken, back into each world's status word (its other bits
// are the routes' and stay); nothing outside a campaign world.
void keep_campaign_trophies(const CampaignRecord& record, campaign_transition::CampaignProgress& progress);

struct CargoRecord {
  std::uint32_t capacity = 0;
  std::uint32_t maximum = 0;  // the craft's; 0: the craft carries no cargo list
  std::uint32_t unlock_level = 0;
  friend constexpr bool operator==(const CargoRecord&, const CargoRecord&) = default;
};

// The records a payload may change, lent for one dispatch.
struct PowerUpRecords {
  weapon_inventory::WeaponInventory& inventory;
  AcquisitionRecord& acquisition;
  std::int32_t& fuel_raw;
  HullRecord& hull;
  CampaignRecord& campaign;
  CargoRecord& cargo;
};

// --- outcomes ---------------------------------------------------------------

// Where the payload came from: the power-up (or for a cheat the craft) and its raw position.
struct PowerUpSource {
  std::uint32_t id = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const PowerUpSource&, const PowerUpSource&) = default;
};

struct WeaponAdded {
  PowerUpSource source;
  std::uint32_t amount = 0;
  std::uint32_t kind = 0;
  bool rounds_rose = false;
  std::uint32_t rounds_before = 0;
  std::uint32_t rounds_after = 0;
  std::uint64_t slot = 0;
  friend constexpr bool operator==(const WeaponAdded&, const WeaponAdded&) = default;
};
struct TargetterAcquired {
  PowerUpSource source;
  friend constexpr bool operator==(const TargetterAcquired&, const TargetterAcquired&) = default;
};
struct TurboAcquired {
  PowerUpSource source;
  friend constexpr bool operator==(const TurboAcquired&, const TurboAcquired&) = default;
};

struct FuelEffect {
  std::int32_t fuel_before_raw = 0;
  std::int32_t fuel_after_raw = 0;
  friend constexpr bool operator==(const FuelEffect&, const FuelEffect&) = default;
};
struct ShieldEffect {
  std::int32_t buffer_before_raw = 0;
  std::int32_t buffer_after_raw = 0;
  friend constexpr bool operator==(const ShieldEffect&, const ShieldEffect&) = default;
};
struct ExtraLifeEffect {
  std::uint8_t extra_lives_before = 0;
  std::uint8_t extra_lives_after = 0;
  friend constexpr bool operator==(const ExtraLifeEffect&, const ExtraLifeEffect&) = default;
};
struct HullRepairEffect {
  std::int32_t health_before_raw = 0;
  std::int32_t health_after_raw = 0;
  friend constexpr bool operator==(const HullRepairEffect&, const HullRepairEffect&) = default;
};
struct CargoCapacityEffect {
  std::uint32_t capacity_before = 0;
  std::uint32_t capacity_after = 0;
  std::uint32_t unlock_raw_before = 0;
  std::uint32_t unlock_raw_after = 0;
  bool cargo_list_available = false;
  friend constexpr bool operator==(const CargoCapacityEffect&, const CargoCapacityEffect&) = default;
};
using PowerUpEffect = std::variant<FuelEffect, ShieldEffect, ExtraLifeEffect, HullRepairEffect, CargoCapacityEffect>;

struct EffectApplied {
  PowerUpSource source;
  PowerUpEffect effect;
  friend constexpr bool operator==(const EffectApplied&, const EffectApplied&) = default;
};
struct TrophyTaken {
  PowerUpSource source;
  bool new_trophy = false;  // taken in a control slot that had not given its trophy
  bool extra_life = false;  // every fifth trophy
  std::uint8_t count = 0;
  std::uint8_t lives = 0;
  bool slot_trophy = false;  // a trophy of amount 0, the control slot's own
  friend constexpr bool operator==(const TrophyTaken&, const TrophyTaken&) = default;
};
struct MegablastCollected {
  PowerUpSource source;
  friend constexpr bool operator==(const MegablastCollected&, const MegablastCollected&) = default;
};
struct BodyAdded {
  PowerUpSource source;
  std::uint32_t body_type = 0;
  friend constexpr bool operator==(const BodyAdded&, const BodyAdded&) = default;
};

// Why a payload was refused; the power-up stays in the world.
struct UnsupportedSelector {
  std::uint32_t selector = 0;
  friend constexpr bool operator==(const UnsupportedSelector&, const UnsupportedSelector&) = default;
};
enum class WeaponInventoryRefusal : std::uint8_t { UnsupportedSelector, InventoryFull };
struct WeaponInventoryRejection {
  WeaponInventoryRefusal refusal = WeaponInventoryRefusal::UnsupportedSelector;
  friend constexpr bool operator==(const WeaponInventoryRejection&, const WeaponInventoryRejection&) = default;
};
struct TargetterAlreadyAcquired {
  friend constexpr bool operator==(const TargetterAlreadyAcquired&, const TargetterAlreadyAcquired&) = default;
};
struct TurboAlreadyAcquired {
  friend constexpr bool operator==(const TurboAlreadyAcquired&, const TurboAlreadyAcquired&) = default;
};
struct FuelAtCapacity {
  std::int32_t fuel_raw = 0;
  friend constexpr bool operator==(const FuelAtCapacity&, const FuelAtCapacity&) = default;
};
struct HullRepairAtCapacity {
  std::int32_t health_raw = 0;
  friend constexpr bool operator==(const HullRepairAtCapacity&, const HullRepairAtCapacity&) = default;
};
struct TrophyRejection {
  std::string control_slot_error;
  friend bool operator==(const TrophyRejection&, const TrophyRejection&) = default;
};
struct HoldRefused {
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const HoldRefused&, const HoldRefused&) = default;
};
struct AddToHoldHeld {
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const AddToHoldHeld&, const AddToHoldHeld&) = default;
};
using PowerUpRejection =
    std::variant<UnsupportedSelector, WeaponInventoryRejection, TargetterAlreadyAcquired, TurboAlreadyAcquired,
                 FuelAtCapacity, HullRepairAtCapacity, TrophyRejection, HoldRefused, AddToHoldHeld>;
struct Rejected {
  PowerUpSource source;
  PowerUpRejection reason;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

// One payload's outcome; its index is the outcome's tag (0 weapon added to 7 rejected).
using PowerUpOutcome = std::variant<WeaponAdded, TargetterAcquired, TurboAcquired, EffectApplied, TrophyTaken,
                                    MegablastCollected, BodyAdded, Rejected>;

constexpr std::uint16_t outcome_tag(const PowerUpOutcome& outcome) { return static_cast<std::uint16_t>(outcome.index()); }
const PowerUpSource& outcome_source(const PowerUpOutcome& outcome);

// The outcome as diagnostics write it, and a list of them as "[a, b]".
std::string describe(const PowerUpOutcome& outcome);
std::string describe(std::span<const PowerUpOutcome> outcomes);

// Applies one payload from `source` to the records. A body for the hold
// (selector 56) is the contact pass's own and is refused here as an
// unsupported selector. A control slot beyond 36 is a fatal stop.
PowerUpOutcome dispatch_power_up_payload(const PowerUpSource& source, PowerUpPayload payload,
                                         const PowerUpRecords& records);

// --- feedback ---------------------------------------------------------------

// The craft's presentation of its selected weapon: the icon the HUD shows.
struct PowerUpPresentation {
  std::uint8_t selected_icon = 0;
};

struct PowerUpFeedback {
  bool health_refresh = false;       // the craft's hull words must follow the hull record
  bool targetter_acquired = false;   // the targetter switches on
  friend constexpr bool operator==(const PowerUpFeedback&, const PowerUpFeedback&) = default;
};

// The messages, hints and sounds of a frame's outcomes, in order. The hints
// are once a game: their bits live in the notifications' flags.
PowerUpFeedback apply_power_up_contact_feedback(std::span<const PowerUpOutcome> outcomes,
                                                const weapon_inventory::WeaponInventory& inventory,
                                                PowerUpPresentation& presentation,
                                                gameplay_notifications::GameplayNotifications& notifications,
                                                world_fx::WorldFx& fx, std::int32_t tick);

// HUD message and text ids of the feedback.
namespace message {
inline constexpr std::uint64_t PICKUP = 205;
inline constexpr std::uint64_t NEW_TROPHY = 208;
inline constexpr std::uint64_t FUEL_FULL = 220;
inline constexpr std::uint64_t HULL_FULL = 221;
}  // namespace message

}  // namespace qel_game::power_up_contact
