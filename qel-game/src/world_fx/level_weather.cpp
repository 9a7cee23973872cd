/*
 * Reads four header words into on/off switches and packs those switches into one integer.
 */
#include "qel_game/world_fx/level_weather.hpp"

namespace qel_game::level_weather {

LevelWeather LevelWeather::from_level(const qel_formats::levels::LevelDescriptor& descriptor) {
  bool on[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = WEATHER_WORDS_OFFSET + 4 * i;
    const auto& h = descriptor.header;
    // ORing the bytes makes their order irrelevant.
    on[i] = (h[at] | h[at + 1] | h[at + 2] | h[at + 3]) != 0;
  }
  return LevelWeather{on[0], on[1], on[2], on[3]};
}

std::uint32_t LevelWeather::packed() const {
  // Light pattern and flash alone give 0x01000100.
  return std::uint32_t{shadow_pattern} | std::uint32_t{light_pattern} << 8 | std::uint32_t{weather_particles} << 16 |
         std::uint32_t{flash} << 24;
}

}  // namespace qel_game::level_weather
