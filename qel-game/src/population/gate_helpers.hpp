#pragma once

// Gate helpers: the type-111 class-0 actors that stand on the warp markers of
// a campaign world's terrain, built when the world is populated, and the
// cleanup that removes those standing too close to another helper or a hive.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::entity {

class EntityManager;

// One warp marker of the terrain: a cell whose object is of kind 22 to 26.
struct GateMarker {
  std::uint32_t object_kind = 0;
  std::uint8_t x_cell = 0;
  std::uint8_t z_cell = 0;
  RawPosition position;  // the cell's centre, its height byte × 32 + 512
  std::uint8_t cell_flags = 0;
  std::uint8_t marker_number = 0;  // kind - 21
  friend constexpr bool operator==(const GateMarker&, const GateMarker&) = default;
};

// The markers in x-major, z-minor cell order. A cell naming an object beyond
// the table fails with the cell and the object number.
std::expected<std::vector<GateMarker>, std::string> collect_gate_markers(
    std::span<const qel_formats::terrain::TerrainCell> cells,
    std::span<const qel_formats::anim_frames::AnimFrameRecord> objects);

// Builds and appends one helper per marker; nothing without terrain and
// object table.
std::expected<void, FreshNewGameEntityConstructionError> build_gate_helpers(EntityManager& manager,
                                                                            const WorldConstructionContext& world,
                                                                            const ConstructionProvenance& provenance,
                                                                            const TickWithWorldFx& tick_with_world_fx,
                                                                            bool wave_flag);

// Marks and queues for destruction every helper near a later qualifying
// helper or near a hive.
void remove_duplicate_gate_helpers(EntityManager& manager);

}  // namespace qel_game::entity
