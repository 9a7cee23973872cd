#pragma once

// The dynamic light of the terrain around the player for one frame: a window
// of 32 × 32 terrain cells, each a signed number of shade levels added to the
// terrain corners of that cell. The frame presentation rebuilds it every
// gameplay frame (begin, then the lights, then the draw); both renderers read
// it. Positions are raw world coordinates (world units × 256).

#include <array>
#include <cstdint>

namespace qel_render::terrain_light {

inline constexpr std::uint32_t WINDOW_CELLS = 32;

struct TerrainLightWindow {
  // Row = x cell relative to the window, column = z cell: index row × 32 + column.
  std::array<std::int8_t, WINDOW_CELLS * WINDOW_CELLS> cells{};
  // Moves on with every individual cell change, so a cached terrain mesh can
  // tell that the light it was built with is stale.
  std::uint64_t revision = 0;
  std::uint8_t origin_x = 0;  // terrain cell of row 0
  std::uint8_t origin_z = 0;  // terrain cell of column 0
  // When 1 at the next `begin_world_frame`, the whole window is brightened once.
  std::uint8_t flash_pending = 0;

  // Clears the window and centres it on raw (x, z) for a new frame: 16 cells
  // before and 15 after x, 6 before and 25 after z.
  void begin_world_frame(std::int32_t x, std::int32_t z);
  // A round light of raw radius `radius` at raw (x, z); nothing below one cell.
  void add_radial(std::int32_t x, std::int32_t z, std::int32_t radius);
  // The light of an explosion of raw size `size` at raw (x, z).
  void add_explosion(std::int32_t x, std::int32_t z, std::int32_t size);
  // Cloud shadows: a moving interference pattern of sines darkens cells.
  void add_weather_shadow_pattern(std::uint32_t clock);

  // The light of terrain cell (cx, cz); 0 outside the window.
  std::int8_t at_cell(std::uint8_t cx, std::uint8_t cz) const;
  // The window index of terrain cell (cx, cz), or −1 outside.
  int index_of(std::uint8_t cx, std::uint8_t cz) const;
};

}  // namespace qel_render::terrain_light
