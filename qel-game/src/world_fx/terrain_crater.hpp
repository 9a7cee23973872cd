#pragma once

// Craters: a round pit dug into the level's height grid. The objects standing
// in it burn or start their static damage programs, the pit's cells may be
// shaded, the radar is redrawn over it and the grounded actors standing in it
// are set down on the new ground. Burns of the crater-owning kind, ripples
// that end in a crater and the dying factory dig them.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::terrain_crater {

// Positions are raw (world units × 256); x and z wrap at 65536.
struct CraterRequest {
  std::uint32_t radius_raw = 0;  // 384 to 32767
  std::int32_t depth = 0;        // at the centre, in height steps; positive digs down; -32767 to 32767
  std::uint16_t x_raw = 0;
  std::uint16_t y_raw = 0;  // carried, not used by the digging
  std::uint16_t z_raw = 0;
  std::uint8_t shade = 0;        // bit 0: rewrite the cells' light level and colour
  std::uint8_t colour_bits = 0;  // the colour offset when shading, below 8
  friend constexpr bool operator==(const CraterRequest&, const CraterRequest&) = default;
};

struct CraterOutcome {
  std::vector<std::uint16_t> started_cells;  // cell keys where a static damage program started
  std::vector<std::uint32_t> crater_points;  // every grid point of the pit: z << 16 | x
  std::uint64_t cells_touched = 0;
  bool changed = false;  // some height or attribute byte really changed
  friend bool operator==(const CraterOutcome&, const CraterOutcome&) = default;
};

// Digs the crater. Failures are the texts "crater objects", "crater terrain",
// "crater terrain/static program", "crater radar refresh" and "crater grounded
// actor refresh". Every object and actor check runs before the first cell
// changes; only a missing radar is found after the digging, which then stays.
std::expected<CraterOutcome, std::string> apply_world_terrain_crater(std::span<entity::Entity> entities,
                                                                     resource_cache::ResourceCache& cache,
                                                                     world_fx::WorldFx& fx,
                                                                     static_damage::StaticDamageScheduler& scheduler,
                                                                     const CraterRequest& request);

// The checks of apply_world_terrain_crater that can fail before it digs, with
// the same texts; changes nothing. Callers that must change other things
// before the crater run it first.
std::expected<void, std::string> check_world_terrain_crater(std::span<const entity::Entity> entities,
                                                            const resource_cache::ResourceCache& cache,
                                                            const CraterRequest& request);

// An orientation lying on the ground at packed raw x (bits 0-15) and z (bits
// 32-47): the x axis, the up axis and the z axis, each a Q31 unit vector.
std::array<std::array<std::int32_t, 3>, 3> terrain_aligned_actor_basis(const qel_formats::terrain::TerrainGrid& grid,
                                                                       std::uint64_t position);

}  // namespace qel_game::terrain_crater
