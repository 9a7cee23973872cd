#pragma once

// Burning the static object of a terrain cell (a building, a tree, an
// installation): the cell's burned bit switches the object to its burned
// model, and by the object's static kind the burn also sets off an explosion
// burst, digs a crater, or takes a radar station's coverage off the radar.
// The static kind table and the cell and object lookups here are shared with
// craters, ripples and static tile hits.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::static_damage {
class StaticDamageScheduler;
}

namespace qel_game::static_terrain_burn {

using qel_formats::anim_frames::AnimFrameRecord;
using resource_cache::ResourceCache;

// --- cells and their objects ---------------------------------------------------

// A cell key is (z cell) << 8 | (x cell); the grid stores the cell at the
// byte-swapped index, (x cell) << 8 | (z cell).
constexpr std::uint8_t key_x(std::uint16_t key) { return static_cast<std::uint8_t>(key); }
constexpr std::uint8_t key_z(std::uint16_t key) { return static_cast<std::uint8_t>(key >> 8); }
constexpr std::uint16_t cell_key(std::uint8_t x, std::uint8_t z) { return static_cast<std::uint16_t>(z << 8 | x); }
constexpr std::size_t cell_index(std::uint16_t key) { return std::size_t{key_x(key)} << 8 | key_z(key); }

// Bits of a cell's attribute byte.
namespace attribute_bit {
inline constexpr std::uint8_t BURNED = 0x08;
inline constexpr std::uint8_t INFECTED = 0x10;
inline constexpr std::uint8_t COLOUR = 0x07;
}  // namespace attribute_bit

// The model an object shows: variant 1 if burned + 2 if infected.
constexpr std::size_t object_variant(std::uint8_t attribute) {
  return ((attribute & attribute_bit::BURNED) != 0 ? 1 : 0) + ((attribute & attribute_bit::INFECTED) != 0 ? 2 : 0);
}

// The cell of `key` in `grid`; a key outside the grid stops the program.
qel_formats::terrain::TerrainCell& grid_cell(qel_formats::terrain::TerrainGrid& grid, std::uint16_t key);
const qel_formats::terrain::TerrainCell& grid_cell(const qel_formats::terrain::TerrainGrid& grid, std::uint16_t key);

// The object records of the newest layer that has them, or none.
const std::vector<AnimFrameRecord>* newest_object_records(const ResourceCache& cache);
// The descriptor of the newest layer that has one, or none.
const qel_formats::levels::LevelDescriptor* newest_level_descriptor(const ResourceCache& cache);

// How a burn's or a ripple's crater shades its cells, by the level's world
// style: style 5 does not shade, style 4 shades with colour 1, the others
// with colour 4.
struct CraterShading {
  std::uint8_t shade = 0;
  std::uint8_t colour_bits = 0;
};
CraterShading crater_shading(std::uint32_t world_style);

// --- the static kind table -----------------------------------------------------

inline constexpr std::size_t STATIC_KIND_COUNT = 32;
// The crater routine of the one kind whose burn digs a crater.
inline constexpr std::uint32_t CRATER_ROUTINE = 0x4c9e28;
inline constexpr std::uint32_t RADAR_STATION_KIND = 8;

// One kind's row. The routine words are the first release's routine
// addresses, compared as identities; `value` and w6 to w10 belong to the
// static damage programs.
struct StaticKind {
  std::uint32_t handler = 0;
  std::uint32_t value = 0;
  std::uint32_t damage_program = 0;  // non-zero: a static damage program handles the kind
  std::uint32_t crater_routine = 0;
  std::uint32_t burst_size = 0;  // the burst's nominal count × 100
  std::uint32_t burst_byte = 0;  // the burst's particle class; 0: no burst
  std::array<std::uint32_t, 5> words{};

  constexpr bool has_damage_program() const { return damage_program != 0; }
  constexpr bool owns_crater() const { return crater_routine == CRATER_ROUTINE; }
  friend constexpr bool operator==(const StaticKind&, const StaticKind&) = default;
};

extern const std::array<StaticKind, STATIC_KIND_COUNT> STATIC_KINDS;

// The explosion a burned object sets off, at the centre of cell (x, z) with
// ground height step `height`; `spread` is the burned model's height offset.
world_fx::ExplodeRingRequest burst_request(const StaticKind& kind, std::uint8_t x, std::uint8_t z, std::int8_t height,
                                           std::int16_t spread, const qel_formats::terrain::TerrainGrid* terrain);
// Emits it as this game runs: a network client replays bursts as remote copies.
void emit_burst(world_fx::WorldFx& fx, const world_fx::ExplodeRingRequest& request);

// --- burns -----------------------------------------------------------------------

struct BurnOutcome {
  bool proceeded = false;  // the burn was applied
  bool crater = false;     // a crater was dug
  bool burst = false;      // a burst was emitted
  bool settled = false;    // the burn finished its terrain work
  friend constexpr bool operator==(const BurnOutcome&, const BurnOutcome&) = default;
};

struct StaticTerrainBurnFailure {
  std::uint8_t phase = 0;  // 0: nothing was changed; 1: the burn had begun
  std::string text;
  BurnOutcome reached;  // what was done before the failure
  friend bool operator==(const StaticTerrainBurnFailure&, const StaticTerrainBurnFailure&) = default;
};

using BurnResult = std::expected<BurnOutcome, StaticTerrainBurnFailure>;

std::string debug_text(const BurnOutcome& outcome);
std::string debug_text(const StaticTerrainBurnFailure& failure);

// The full burn, for hits, ripples and the network: crater, burst (when
// `emit_burst`) and radar. A burned cell gives all-false. Every check that can
// fail runs before the cell changes.
BurnResult apply_terrain_burn(std::uint16_t cell_key, ResourceCache& cache, std::span<entity::Entity> entities,
                              world_fx::WorldFx& fx, static_damage::StaticDamageScheduler& scheduler, bool emit_burst);
// A burn without crater or radar update, for contacts and explosions; the
// crater-owning kind is refused before anything changes.
BurnResult apply_immediate_static_burn(std::uint16_t cell_key, ResourceCache& cache, world_fx::WorldFx& fx);
// A peer's burn (`burned`) or unburn; `quiet` burns without a burst.
BurnResult apply_network_terrain_burn(std::uint16_t cell_key, bool burned, bool quiet, ResourceCache& cache,
                                      std::span<entity::Entity> entities, world_fx::WorldFx& fx,
                                      static_damage::StaticDamageScheduler& scheduler);

// After a radar station's cell was burned or unburned: its coverage comes off
// the radar around it (or back), each cell's level clamped to 0..15, and the
// pixels there are redrawn. Any other cell changes nothing.
std::expected<void, std::string> radar_cell_listener(std::uint16_t cell_key, ResourceCache& cache,
                                                     world_fx::WorldFx& fx);

// Takes a radar source's coverage off the radar (`lower`) or gives it back:
// the cone of `strength` at cell `key` falling to nothing at `radius` cells,
// each cell's four-bit level kept within 0 to 15, and the pixels of the disc
// redrawn (one draw of the world generator each). The level's terrain and
// object table and the cache's terrain radar must be there.
void change_radar_coverage(resource_cache::ResourceCache& cache, std::uint16_t key, std::int32_t radius,
                           std::int32_t strength, bool lower, world_fx::WorldFx& fx);

}  // namespace qel_game::static_terrain_burn
