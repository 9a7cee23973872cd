/*
 * Picks a random point around a position, refuses it on dry ground of the wrong type, and
 * otherwise returns it with the height of the land or water surface. Both random draws come before
 * the test, so a refusal uses up as much of the generator as a success.
 */
#include "qel_game/world_fx/generate_flares.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::generate_flares {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::TerrainGrid;

// The high bytes select the cell: x 0x8064 and z 0x8123 give index 0x8081.
const qel_formats::terrain::TerrainCell& cell_at(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z) {
  const std::size_t index = (x & 0xFF00u) | (z >> 8);
  if (index >= terrain.cells.size()) qel_core::fatal_stop("terrain cell index outside the grid");
  return terrain.cells[index];
}

}  // namespace

std::optional<std::uint64_t> flare_site(world_fx::WorldFx& fx, std::uint64_t position, const TerrainGrid& terrain,
                                        const FlareSurface& surface) {
  const auto [s1, s2] = fx.random.next2();
  // The spread is lopsided: x moves by -4096..4095, z by -1024..3071.
  const auto x = fm::wrap_cast<std::uint16_t>(static_cast<std::uint32_t>(position) + (s1 >> 19) - 4096);
  const auto z = fm::wrap_cast<std::uint16_t>(static_cast<std::uint32_t>(position >> 32) + (s2 >> 20) - 1024);
  const std::int16_t sea = terrain.sea_level();
  const std::int32_t ground = std::int32_t{static_cast<std::int8_t>(cell_at(terrain, x, z)[0])} * 32;
  const std::uint8_t type =
      cell_at(terrain, fm::wrap_cast<std::uint16_t>(x + 128), fm::wrap_cast<std::uint16_t>(z + 128))[2] & 7;
  // Ground exactly at sea level counts as dry. The type comes from the nearest cell corner, so x
  // 0x80C0 reads column 0x81.
  if (ground >= sea && surface.ground_selectors[type] != 7) return std::nullopt;
  std::int16_t y = terrain.bilinear_height_raw(x, z);
  y = surface.waves ? qel_formats::terrain::wave_surface_raw(x, z, surface.wave_clock, sea, y) : std::max(y, sea);
  return world_fx::RawPosition{x, y, z}.packed();
}

}  // namespace qel_game::generate_flares
