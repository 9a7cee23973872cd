#pragma once

// The camera's glide down to the player's craft after a level has loaded: the
// eye starts above and behind the craft and closes in on its height and depth
// until it is near enough to hand over to the chase camera.

#include <array>
#include <cstdint>

namespace qel_game::world_start_glide {

// The glide has arrived once the eye is nearer than this (raw units) to the
// craft in both height and depth.
inline constexpr std::int32_t ARRIVAL_DISTANCE = 301;
// Longer frames count as this long.
inline constexpr std::uint32_t MAX_FRAME_US = 125'000;

struct WorldStartGlide {
  std::array<std::uint16_t, 3> eye{};  // raw x, y, z
  std::uint16_t heading = 0;

  // Moves the eye's height and depth towards those of `target_raw` (x bits
  // 0-15, y 16-31, z 32-47) for a frame of `frame_us`; x stays. True, with
  // the eye unmoved, when it has arrived.
  bool visit(std::uint64_t target_raw, std::uint32_t frame_us);

  // The eye as a packed raw position.
  std::uint64_t eye_raw() const;

  friend constexpr bool operator==(const WorldStartGlide&, const WorldStartGlide&) = default;
};

}  // namespace qel_game::world_start_glide
