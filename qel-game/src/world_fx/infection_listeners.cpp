#include "qel_game/world_fx/infection_listeners.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"

namespace qel_game::infection_listeners {

InfectionTerrainSnapshot::InfectionTerrainSnapshot(const qel_formats::terrain::TerrainGrid& terrain)
    : cells_(terrain.cells.data()),
      size_(std::min(terrain.cells.size(), TERRAIN_CELLS)),
      sea_level_raw_(terrain.sea_level()) {}

void InfectionTerrainSnapshot::out_of_bounds() { qel_core::fatal_stop("index out of bounds"); }

void InfectionTerrainSnapshot::set_infected(std::uint16_t cell, std::uint8_t infected, InfectionListeners& listeners) {
  const auto x = static_cast<std::uint8_t>(cell);
  const auto z = static_cast<std::uint8_t>(cell >> 8);
  const std::size_t index = cell_index(x, z);
  if (this->infected(index) == (infected != 0)) return;
  const std::uint64_t bit = std::uint64_t{1} << (index & 63);
  changed_[index >> 6] |= bit;
  if (infected != 0) {
    values_[index >> 6] |= bit;
  } else {
    values_[index >> 6] &= ~bit;
  }
  const InfectionCellWrite write{cell, infected, static_cast<std::uint16_t>(std::uint32_t{x} << 8),
                                 static_cast<std::uint16_t>(std::uint32_t{z} << 8)};
  changes_.push_back(write);
  const auto written = listeners.writer.write_infection(write);
  if (!written && !listeners.first_error) listeners.first_error = std::string(written.error());
}

}  // namespace qel_game::infection_listeners
