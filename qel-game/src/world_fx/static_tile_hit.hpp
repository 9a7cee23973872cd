#pragma once

// Particles against the static objects that stand on terrain cells: where a
// moving sphere first touches one, what a hit object shows once the changes
// the traversal has queued are applied, and queueing an object's switch
// between its clean and infected models. Nothing here changes the world.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/raw_units.hpp"

namespace qel_game::world_fx {

// A change to a terrain cell that the traversal decided but has not applied
// yet, 8 bytes as the infection pass and peers take them. Bit 0 of byte 0
// tells the forms apart: a burn (set: bytes 1-2 the cell key) or a model
// switch (clear: byte 1 bit 0 infected, bytes 2-3 the cell key, bytes 4-5
// and 6-7 a raw x and z on the cell).
struct PendingCellChange {
  std::array<std::uint8_t, 8> bytes{};

  static PendingCellChange burn(std::uint16_t cell_key);
  static PendingCellChange model_switch(std::uint16_t cell_key, bool infected, std::uint16_t x_raw,
                                        std::uint16_t z_raw);
  bool is_burn() const { return (bytes[0] & 1) != 0; }
  std::uint16_t cell_key() const;
  bool infected() const { return (bytes[1] & 1) != 0; }  // model switches only
  friend constexpr bool operator==(const PendingCellChange&, const PendingCellChange&) = default;
};

// A cell's attribute byte with every pending change for `cell_key` applied
// in order: burns set bit 3, switches set or clear bit 4.
std::uint8_t effective_attribute(std::uint8_t stored, std::uint16_t cell_key,
                                 std::span<const PendingCellChange> pending);

struct StaticTileHit {
  bool hit = false;
  WorldPoint point{};  // where the search stopped
  std::uint32_t static_kind = 0;
  std::uint8_t cell_x = 0;
  std::uint8_t cell_z = 0;
  std::uint16_t model = 0;
  std::uint8_t object_index = 0;
  std::uint8_t attribute = 0;  // effective
  friend constexpr bool operator==(const StaticTileHit&, const StaticTileHit&) = default;
};

struct StaticDamageSnapshot {
  bool present = false;
  std::uint32_t static_kind = 0;
  std::uint16_t collision_radius = 0;
  std::int16_t height_offset = 0;
  std::uint8_t attribute = 0;  // effective
  std::uint8_t height = 0;
  std::uint16_t cell_key = 0;
  std::uint16_t model = 0;
  std::uint8_t object_index = 0;
  friend constexpr bool operator==(const StaticDamageSnapshot&, const StaticDamageSnapshot&) = default;
};

// Where a sphere moving from `start` to `end` (world units) touches a static
// object, by the first release's coarse search: a sphere over the whole
// step, then halves of it down to `min_radius` (raw). `now` is the collision
// programs' time.
StaticTileHit retail_swept_static_tile_hit(const WorldPoint& start, const WorldPoint& end, std::int16_t min_radius,
                                           const qel_formats::terrain::TerrainGrid& grid,
                                           std::span<const qel_formats::anim_frames::AnimFrameRecord> objects,
                                           std::uint16_t now, const qel_formats::models::CollisionModelPool& pool,
                                           std::span<const PendingCellChange> pending);

// Queues a switch of the cell's object to its infected (`target` 5) or clean
// model, unless the cell, with the switches already queued, shows that one.
void queue_static_model_switch_infection(std::uint16_t cell_key, std::uint8_t target,
                                         std::span<const qel_formats::terrain::TerrainCell> cells,
                                         std::vector<PendingCellChange>& pending);

// What the cell's object shows now, queued changes applied, for deciding the
// damage of a hit on it; not present without terrain, objects or a model.
StaticDamageSnapshot resolve_particle_static_damage_snapshot(
    const std::vector<qel_formats::terrain::TerrainCell>* cells,
    const std::vector<qel_formats::anim_frames::AnimFrameRecord>* objects,
    const qel_formats::models::CollisionModelPool& pool, std::uint16_t cell_key,
    std::span<const PendingCellChange> pending);

}  // namespace qel_game::world_fx
