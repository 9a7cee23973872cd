#pragma once

// The level's weather as the entity store keeps it: the wind (a current when it
// acts under water), its oscillation, the air drag and whether the sea waves.
// The level's construction fills it; the environment frame advances it.

#include <array>
#include <cstdint>

namespace qel_game::entity {

struct LevelEnvironment {
  enum Mode : std::uint32_t { None = 0, ConstantWind = 1, OscillatingWind = 2 };

  std::uint32_t mode = None;
  std::uint32_t air_drag = 0;  // also the drag of the wind step
  std::int32_t wind_height_cap = 0;
  std::array<std::int16_t, 3> wind_amplitude{};  // of the oscillating wind
  std::array<std::int16_t, 3> current_wind{};    // this frame's wind
  // Non-zero: the wind acts on bodies above the sea level; zero: on bodies at
  // or below it.
  std::uint8_t medium_flag = 0;
  // Non-zero: surfaces under bodies follow the sea waves, not the flat sea.
  std::uint8_t wave_flag = 0;

  friend constexpr bool operator==(const LevelEnvironment&, const LevelEnvironment&) = default;
};

// The wind of the frame as the world effects hand it to new particles.
struct EnvironmentSnapshot {
  std::uint8_t present = 0;  // only this is meaningful while the level has no environment
  std::uint8_t medium_flag = 0;
  std::array<std::int16_t, 3> wind{};
  std::int32_t wind_height_cap = 0;
  std::uint32_t air_drag = 0;
  friend constexpr bool operator==(const EnvironmentSnapshot&, const EnvironmentSnapshot&) = default;
};

// What the world effects hold for the environment frame: the clock that drives
// the wind's oscillation (µs, wrapping at 2^32; it runs only while the wind
// oscillates) and the snapshot the frame rewrites.
struct WorldFxEnvironment {
  std::uint32_t clock = 0;
  EnvironmentSnapshot snapshot{};
  friend constexpr bool operator==(const WorldFxEnvironment&, const WorldFxEnvironment&) = default;
};

}  // namespace qel_game::entity
