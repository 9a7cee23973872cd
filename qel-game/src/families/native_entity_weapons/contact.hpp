#pragma once

// The arithmetic of an entity weapon meeting the ground and the water: a
// weapon that touches the terrain is pushed out along the contact normal and
// loses its speed into the surface (it stops, it does not rebound); a
// weapon that enters the sea hard raises an exploding ring and halves its
// fall.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::native_entity_weapons::contact {

// A terrain contact: its depth, its normal (three Q12 components) and its position.
struct TerrainContact {
  std::int32_t depth = 0;
  std::array<std::int16_t, 3> normal{};
  std::array<std::int32_t, 3> position{};
};

struct GrenadeTerrainContactPlan {
  std::array<std::int32_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
  bool contact = false;          // the weapon was moving into the surface
  std::int32_t impact_speed = 0; // its speed into the surface
  std::int64_t strength = 0;     // 2 × the impact speed − 1
  friend constexpr bool operator==(const GrenadeTerrainContactPlan&, const GrenadeTerrainContactPlan&) = default;
};

// The weapon's velocity along the normal ends at about −1 raw when it was
// moving into the surface, and is left alone otherwise; its position is the
// contact's, pushed out along the normal by the depth.
GrenadeTerrainContactPlan plan_grenade_terrain_contact(const TerrainContact& contact,
                                                       const std::array<std::int16_t, 3>& velocity);

// A hard entry into the water: a fall faster than 1000 raw.
inline constexpr std::int16_t HARD_ENTRY_SPEED = -1000;
inline constexpr std::int16_t STRONG_RING_SPEED = -1750;
inline constexpr std::uint16_t HARD_ENTRY_SOUND = 17;

struct HardWaterEntry {
  std::uint8_t ring_strength = 0;  // the exploding ring raised at the surface: 1, or 2 past 1750
  std::int16_t vertical_velocity = 0;  // halved
  friend constexpr bool operator==(const HardWaterEntry&, const HardWaterEntry&) = default;
};

// The response of a water entry at `vertical_velocity`; none when it is not hard.
std::optional<HardWaterEntry> plan_hard_water_entry(std::int16_t vertical_velocity);

}  // namespace qel_game::native_entity_weapons::contact
