#pragma once

// Component C, the hover lift of the common mover: a body that sinks below
// its clearance over the surface is pushed back up, lifted in proportion to how
// far inside the lift range it is (harder still inside the near boost range),
// and loses the part of its velocity that drives it into the surface.

#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover::sub_c {

using entity_collision_state::SubCLiftDescriptor;
using hover::Q31Axis;
using hover::RawVelocity;

// The surface under a body, packed in one word: the kind in bits 0-15 (0 bare
// terrain, 1 water-aware), the surface height in bits 16-31 and the terrain
// height in bits 32-47, both signed.
enum class SurfaceKind : std::uint16_t { BareTerrain = 0, WaterAware = 1 };
constexpr std::uint64_t surface_sample_word(SurfaceKind kind, std::int16_t surface, std::int16_t terrain) {
  return std::uint64_t{static_cast<std::uint16_t>(kind)} | std::uint64_t{static_cast<std::uint16_t>(surface)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(terrain)} << 32;
}

struct SubCLiftOutcome {
  std::int32_t final_gap_raw = 0;  // height above the clearance level after the push-back
  std::int32_t position_correction_raw = 0;
  std::int32_t lift_impulse_raw = 0;
  std::int32_t removed_surface_velocity_raw = 0;
  friend constexpr bool operator==(const SubCLiftOutcome&, const SubCLiftOutcome&) = default;
};

// One frame of lift for a body at height `y` (changed when it is pushed back
// up) with `velocity` (changed), over the surface `surface_word`, along the
// body's up axis `support_axis`. A descriptor whose lift or near boost range
// is 0 gives no lift from that term instead of dividing by it.
SubCLiftOutcome apply_sub_c_lift_raw(const SubCLiftDescriptor& descriptor, std::int16_t& y, RawVelocity& velocity,
                                     std::uint32_t elapsed_micros, std::uint64_t surface_word,
                                     const Q31Axis& support_axis);

// The surface word at (x, z). Mode 2: bare terrain. Mode 1: the water surface
// with its waves at `wave_clock`. Mode 0: the flat sea where it lies above the
// terrain. Modes 0 and 1 are water-aware.
std::uint64_t sample_sub_c_world_surface(const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t x,
                                         std::uint16_t z, std::int32_t wave_clock, std::uint8_t mode);

}  // namespace qel_game::common_mover::sub_c
