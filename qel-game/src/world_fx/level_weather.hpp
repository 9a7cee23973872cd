#pragma once

#include <cstddef>
#include <cstdint>

#include "qel_formats/levels.hpp"

namespace qel_game::level_weather {

// Header offset of the four weather words of a level descriptor.
inline constexpr std::size_t WEATHER_WORDS_OFFSET = 0x8c;

// The level's four weather switches, each on when its descriptor word is not 0.
struct LevelWeather {
  bool shadow_pattern = false;
  bool light_pattern = false;
  bool weather_particles = false;
  bool flash = false;

  static LevelWeather from_level(const qel_formats::levels::LevelDescriptor& descriptor);

  // The four switches as bytes of 0 or 1, the first in the lowest byte.
  std::uint32_t packed() const;
  // The frame loop runs its weather clock while the light pattern or the flash is on.
  bool clock_runs() const { return light_pattern || flash; }

  friend bool operator==(const LevelWeather&, const LevelWeather&) = default;
};

}  // namespace qel_game::level_weather
