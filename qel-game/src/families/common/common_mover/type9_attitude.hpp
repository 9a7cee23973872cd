#pragma once

// The terrain attitude of a body: how far a walking or hovering body tilts
// toward the slope under it each frame, the variant that rolls a dying body
// onto its back, the probe height both sample, and the stored body basis as a
// float rotation for drawing and contacts. Pure fixed-point routines: they
// read the terrain and return a plan that the caller commits.

#include <array>
#include <cstdint>

#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"

namespace qel_game::common_mover::type9_attitude {

using hover::Q31Axis;
using terrain_queries::TerrainQueries;

// A body's orientation as three Q31 vectors (lateral, up, forward), the basis
// `HoverBasis::from_angle_words` builds from the body's angle words.
using Type9BodyBasis = hover::HoverBasis;

// Probe flag bit 25: the probes interpolate; without it they read whole cells.
inline constexpr std::uint32_t BILINEAR_PROBE_FLAG = 0x2000000;
// Clamp flag: the planned pitch and roll stay within ±6144 (±33.75°).
inline constexpr std::uint32_t ATTITUDE_CLAMP_FLAG = 0x10000;
inline constexpr std::int16_t ATTITUDE_CLAMP_LIMIT = 6144;

// What the probes see.
struct ProbeSurfaceSampler {
  const TerrainQueries& terrain;
  std::uint32_t probe_flags = 0;
  std::int32_t wave_parameter = 0;
  bool water = false;  // no probe reports less than the sea level
  bool wave = false;   // over water the probes see the waves
};

// The surface height one probe sees at raw (x, z).
std::int16_t sample_probe_surface_raw(const ProbeSurfaceSampler& sampler, std::uint16_t x, std::uint16_t z);

struct TerrainAttitudeRequest {
  const TerrainQueries& terrain;
  Q31Axis lateral{};
  Q31Axis forward{};
  std::uint32_t probe_flags = 0;
  std::uint32_t clamp_flags = 0;
  std::int32_t wave_parameter = 0;
  std::uint32_t elapsed_micros = 0;  // callers cap it at 125000
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  std::uint16_t half_height_raw = 0;  // the body's extent above its reference point
  bool water = false;
  bool wave = false;
};

struct TerrainAttitudePlan {
  std::uint32_t response_scale = 64;  // 256 within a world unit of the surface
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  std::int16_t centre_surface_raw = 0;
  std::array<std::int16_t, 3> probes{};  // s0, s1, s2
  friend constexpr bool operator==(const TerrainAttitudePlan&, const TerrainAttitudePlan&) = default;
};

// Tilts pitch and roll toward the slope the three probes half a world unit
// behind the body measure, four times faster near the surface.
TerrainAttitudePlan plan_type9_terrain_attitude_raw(const TerrainAttitudeRequest& request);

struct DyingAttitudeRequest {
  const TerrainQueries& terrain;
  Q31Axis lateral{};
  Q31Axis forward{};
  std::int32_t up_y = 0;  // Q31
  std::uint32_t probe_flags = 0;
  std::int32_t wave_parameter = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  bool water = false;
  bool wave = false;
};

struct DyingAttitudePlan {
  std::int32_t pitch_error = 0;
  std::int32_t roll_error = 0;
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  std::array<std::int16_t, 3> probes{};
  friend constexpr bool operator==(const DyingAttitudePlan&, const DyingAttitudePlan&) = default;
};

// The dying body's attitude: its roll error is the living planner's negated,
// and pushed to at least 40 away from zero while the body is still upright,
// so that it keeps rolling until it lies on its back. Never clamped.
DyingAttitudePlan plan_common_dying_terrain_attitude_raw(const DyingAttitudeRequest& request);

// The basis as a rotation from model to world, row after row: row r is
// (lateral[r], up[r], forward[r]) × 2^-31.
std::array<float, 9> orientation_world_from_model(const Type9BodyBasis& basis);

}  // namespace qel_game::common_mover::type9_attitude
