#pragma once

// Which actors die by exploding, and how. An explosion source is one of
// sixteen kinds of actor (gun turrets, the cleansing vehicle, power-ups,
// gunners, weapons, fish, flyers, ...); some kinds carry a row, a flag or an
// entity type. The kind decides the entity type it stands for and its death
// policy: the behaviour program the dying actor is switched to, the frame its
// active style must then show, and what the death leaves behind (nothing, a
// type-60 exploding ring, or a type-61 power-up).
//
// Everything here reads its arguments only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_game::class49_death {

enum class SourceKind : std::uint8_t {
  GunTurret,         // row 0-10
  CleansingVehicle,
  PowerUp,
  Type13,
  EntityWeapon,      // row 0-5
  Fish,              // type 19, 20, 117 or 124
  Type10Family,      // row 0-6
  Type16AutoPilot,   // flag
  Type43,
  Type38Family,      // row 0-6
  Type12,            // flag
  RollingBoulder,
  Flyer,             // type 14 or 39
  Type71,
  PortableRadar,
  Class0,            // type 74 or 89
};

// A kind with its payload: a row, a flag (0 or 1) or an entity type, as the
// kind carries one; 0 for the kinds without.
struct NativeExplosionSourceProfile {
  SourceKind kind = SourceKind::GunTurret;
  std::uint32_t payload = 0;

  // The entity type the profile stands for.
  std::uint32_t entity_type() const;
  // The death policy: 0, 1 or 2.
  std::uint8_t policy() const;
  // Whether an actor of this profile whose active style shows `frame_address`
  // (0x4C74F8 for an actor without an active style) may have its death
  // installed.
  bool null_death_cleanup(std::uint32_t frame_address) const;

  friend constexpr bool operator==(const NativeExplosionSourceProfile&, const NativeExplosionSourceProfile&) = default;
};

// The frame address that stands for "no active style".
inline constexpr std::uint32_t NO_ACTIVE_STYLE_FRAME = 0x4C74F8;

// What each death policy switches the actor to.
struct DeathPolicy {
  std::uint32_t behavior_program = 0;  // by type key
  std::uint32_t frame_address = 0;     // the program's active style once the death is installed
  bool clears_task_slots = true;
  bool builds_ring = false;      // a type-60 exploding ring
  bool births_power_up = false;  // a type-61 power-up
};
// The policy's row; none beyond policy 2.
std::optional<DeathPolicy> death_policy(std::uint8_t policy);

// The debris an explosion scatters: how many pieces, of which two particle classes.
struct DebrisScatter {
  std::uint32_t count = 0;
  std::uint8_t first_class = 0;
  std::uint8_t second_class = 0;
  friend constexpr bool operator==(const DebrisScatter&, const DebrisScatter&) = default;
};
// The debris of entity type `entity_type`, from the names of its global
// type record's sub-records and its metadata flag byte.
DebrisScatter baf0_scatter(std::uint32_t entity_type, std::span<const std::string_view> sub_record_names,
                           std::uint8_t metadata_flags);

// `Fish 19` ... ; for logs.
std::string debug_text(const NativeExplosionSourceProfile& profile);

}  // namespace qel_game::class49_death
