#pragma once

// Terrain ripples: rings that run outward from a point over a fixed time,
// lifting the ground under them as a moving bump. Actor deaths append them to
// the world effects' ripple requests; the ripple pass advances them.

#include <array>
#include <cstdint>

namespace qel_game::terrain_ripple {

struct TerrainRipple {
  std::array<std::uint32_t, 8> radial_template{};  // radial damage handed on at the end
  std::uint32_t flags = 0;          // bit 1: end flag; bit 2: radial damage at the end; bit 3: crater at the end
  std::int32_t radius = 0;          // final ring radius, raw
  std::int32_t amplitude = 0;       // peak bump height in height-byte steps
  std::int32_t duration = 0;        // lifetime in µs
  std::uint32_t crater_radius = 0;  // raw
  std::int32_t crater_depth = 0;
  std::int32_t elapsed = 0;    // µs since the start
  std::int32_t bump = 0;       // bump height applied in the previous frame
  std::int32_t ring_sq = 0;    // squared ring radius of the previous frame
  std::uint64_t position = 0;  // packed raw x, y, z

  friend constexpr bool operator==(const TerrainRipple&, const TerrainRipple&) = default;
};

}  // namespace qel_game::terrain_ripple
