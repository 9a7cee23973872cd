#pragma once

// The terrain contact of an infecting (or cleansing) actor for one frame of
// its terrain task: nothing, a coarse write of one infection cell near the
// actor, or a detailed particle from a point on its body. The infection
// writes and the particles themselves are the families'.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"

namespace qel_game::defecate_morbex {

// The particles' terrain contact: the number each burst carries to the ground.
enum class TerrainContactMode : std::uint16_t { Infect = 5, Cleanse = 3 };

inline constexpr std::uint32_t TERRAIN_CONTACT_SUPPRESSED_FLAG = 0x1000;
inline constexpr std::uint32_t TERRAIN_CONTACT_SLOT_LOW_FLAG = 0x4000;   // bit 14: slot + 1
inline constexpr std::uint32_t TERRAIN_CONTACT_SLOT_HIGH_FLAG = 0x2000;  // bit 13: slot + 2
inline constexpr std::uint32_t TERRAIN_CONTACT_NO_IMPACT_FLAG = 0x80000000u;

struct TerrainContactModelSlot {
  bool present = false;
  std::uint16_t extent = 0;  // raw units
  friend constexpr bool operator==(const TerrainContactModelSlot&, const TerrainContactModelSlot&) = default;
};

// What the family hands the plan for one frame.
struct TerrainContactPlanInput {
  std::array<TerrainContactModelSlot, 4> model_slots{};
  std::uint32_t elapsed_micros = 0;
  std::uint32_t flags = 0;                // the actor's effective flag word
  std::array<std::int32_t, 3> body_axis{};  // Q31
  std::uint32_t owner = 0;
  std::array<std::uint16_t, 3> position{};  // raw x, y, z
  std::uint8_t coarse = 0;
};

struct DefecateMorbexParticleEmission {
  std::array<std::uint16_t, 3> position_raw{};
  std::uint32_t owner_entity_handle = 0;
  TerrainContactMode terrain_contact_mode = TerrainContactMode::Infect;
  bool suppress_impact_damage = false;
  friend constexpr bool operator==(const DefecateMorbexParticleEmission&, const DefecateMorbexParticleEmission&) = default;
};

// One cell of the 256 × 256 grid: (z >> 8) × 256 + (x >> 8).
struct InfectionCellWrite {
  std::uint16_t cell = 0;
  std::array<std::uint16_t, 2> position_raw{};  // x, z
  bool infected = true;                         // false cures
  friend constexpr bool operator==(const InfectionCellWrite&, const InfectionCellWrite&) = default;
};

namespace plan {
struct SuppressedByEntityState {
  friend constexpr bool operator==(SuppressedByEntityState, SuppressedByEntityState) = default;
};
struct DetailedChanceRejected {
  friend constexpr bool operator==(DetailedChanceRejected, DetailedChanceRejected) = default;
};
struct DetailedModelExtentUnavailable {
  std::uint8_t model_slot_index = 0;
  friend constexpr bool operator==(DetailedModelExtentUnavailable, DetailedModelExtentUnavailable) = default;
};
struct DetailedParticle {
  DefecateMorbexParticleEmission emission;
  friend constexpr bool operator==(const DetailedParticle&, const DetailedParticle&) = default;
};
struct CoarseTerrainMutation {
  InfectionCellWrite write;
  friend constexpr bool operator==(const CoarseTerrainMutation&, const CoarseTerrainMutation&) = default;
};
}  // namespace plan

using DefecateMorbexCallbackPlan =
    std::variant<plan::SuppressedByEntityState, plan::DetailedChanceRejected, plan::DetailedModelExtentUnavailable,
                 plan::DetailedParticle, plan::CoarseTerrainMutation>;

// How one caller runs the plan: its particles' mode, whether its coarse write
// infects or cures.
struct TerrainContactInstance {
  TerrainContactMode mode = TerrainContactMode::Infect;
  bool coarse_infects = true;
};
inline constexpr TerrainContactInstance INFECTING_TERRAIN_CONTACT{TerrainContactMode::Infect, true};
inline constexpr TerrainContactInstance CLEANSING_TERRAIN_CONTACT{TerrainContactMode::Cleanse, false};

// With a 16-bit draw the caller made: the coarse jitter is (d >> 7) − 256 on
// both axes, the detailed chance d < elapsed / 4.
DefecateMorbexCallbackPlan plan_terrain_contact_callback(const TerrainContactPlanInput& input,
                                                         TerrainContactInstance instance, std::uint16_t draw);

// The type-26 form, which steps the world generator itself: twice for a
// coarse write (z from the first state, x from the second), once for the
// detailed chance.
DefecateMorbexCallbackPlan plan_terrain_contact_callback(const TerrainContactPlanInput& input,
                                                         TerrainContactInstance instance,
                                                         qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::defecate_morbex
