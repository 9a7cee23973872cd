#pragma once

// Section 8: the model entries of an overlay, stored as a chain of blocks.
// Each entry carries a collision program, a vertex slot table (VertexSlot), a
// plane table (ModelPlane) and a drawing program; the programs are run by the
// code under models/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/models/materialize.hpp"
#include "qel_formats/models/staged_effect.hpp"
#include "qel_formats/models/terrain_collision.hpp"
#include "qel_formats/shared_array.hpp"

namespace qel_formats::models {

using qel_core::QelError;
using qel_core::QelResult;

// Bit 6 of an entry's flags: the entry has no name.
inline constexpr std::uint8_t FLAG_NO_NAME = 0x40;
// The entry header before the collision program.
inline constexpr std::size_t ENTRY_HEADER_SIZE = 12;

struct ModelEntry {
  // The tables as read; the entries of one section share one buffer for them.
  SharedArray<std::uint8_t> collision_program;
  SharedArray<VertexSlot> slots;
  SharedArray<ModelPlane> planes;
  SharedArray<std::uint16_t> draw_program;
  std::optional<std::string> name;
  // The model number within the overlay (position in ModelCollection::entries).
  std::size_t index = 0;

  // Header values as read.
  std::uint16_t word_count = 0;
  std::uint8_t collision_size = 0;  // in 4-byte units
  std::uint8_t flags = 0;
  std::uint16_t slot_size = 0;
  std::uint32_t plane_info = 0;  // entry bytes 6-9; the low half is the plane table size
  std::uint16_t collision_radius = 0;

  // Entry bytes 8-9, the high half of `plane_info`: how far the model stands
  // above the ground it is placed on, raw. Terrain objects keep their bursts
  // and re-seated riders at this height.
  std::int16_t height_offset() const { return static_cast<std::int16_t>(plane_info >> 16); }

  // Kept from the entry's one load-time materialisation (in an empty context:
  // view branches off, zero variables, no resolver); the fields mean what they
  // mean in MaterializedModel.
  std::vector<Vec3d> positions;
  std::vector<std::uint16_t> vertex_kinds;
  std::vector<Placement> placements;
  std::vector<std::uint8_t> on_water_surface;
  std::vector<std::uint8_t> wave_surface;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  std::vector<SourcePolygon> source_polygons;
  std::vector<Normal3f> face_normals;
  std::vector<PlaneAnchor> plane_anchors;
  std::vector<std::uint16_t> face_materials;
  std::vector<std::array<Uv, 3>> face_uvs;
  std::vector<std::array<Normal3f, 3>> corner_normals;
  std::vector<std::uint8_t> face_kinds;
  std::vector<std::uint16_t> spare_words;
  std::vector<MaterializedEdge> edges;
  std::vector<MaterializedBillboard> billboards;
  std::vector<ModelInstance> instances;
  std::vector<painter::ModelPainterOp> painter_ops;
  std::uint8_t view_dependent = 0;

  // The tables the programs read.
  ModelProgram program() const { return ModelProgram{draw_program, slots, planes}; }
  // Runs the drawing program in a drawing context; see materialize_into_with_context.
  void materialize_into_with_context(MaterializedModel& out, const vertex::ModelContext& context,
                                     StreamStats& stats) const {
    models::materialize_into_with_context(out, program(), context, stats);
  }
  void materialize_into_with_context(MaterializedModel& out, const vertex::ModelContext& context, StreamStats& stats,
                                     MaterializationWorkspace& workspace) const {
    models::materialize_into_with_context(out, program(), context, stats, workspace);
  }
  // The first instruction the native painter root cannot draw, if any.
  std::optional<NativePainterRootError> native_painter_root_preflight() const {
    return models::native_painter_root_preflight(draw_program);
  }

  // One slot resolved on its own with the context's variables, linked slots
  // and resolver (process random unavailable); what collision programs place
  // and what the model tree builds linked-slot tables from.
  vertex::MaybeSlot resolve_slot_with_context(std::uint16_t slot_id, const vertex::ModelContext& context) const {
    return resolve_single_slot(slots, slot_id, context.variables, context.linked_slots, context.resolver);
  }
  // The model placed at a raw position with an orientation, against the landscape.
  CollisionWalkResult collide_terrain_raw_oriented(const terrain::TerrainGrid& terrain, std::uint64_t position_raw,
                                                   const Mat3& orientation, const VariableBanks& variables) const {
    return models::collide_terrain_raw_oriented(*this, terrain, position_raw, orientation, variables);
  }
  // The effect points of the collision program's spheres, children included.
  std::expected<std::vector<StagedEffectPoint>, StagedEffectError> staged_effect_points_raw(
      const ModelPlacement& placement, const VariableBanks& variables, const CollisionModelPool& pool) const {
    return models::staged_effect_points_raw(*this, placement, variables, pool);
  }
};

struct ModelBlock {
  std::size_t first_entry = 0;  // entries read before this block
  std::size_t end_entry = 0;    // entries read up to the end of this block
  std::size_t ordinal = 0;      // 0 for the block that the header value describes
  std::uint16_t block_size = 0;
  std::uint16_t model_count = 0;
};

struct ModelCollection {
  // Every block of the chain, also those that yielded no entry.
  std::vector<ModelBlock> blocks;
  // Entries in the order read; position = model number.
  std::vector<ModelEntry> entries;
  // What the load-time materialisation of all entries met.
  StreamStats stats;
};

// Whether the reader runs each entry's load-time materialisation. Every load
// does; leaving it out serves measuring the decoding on its own.
enum class Materialization { AtLoad, Skip };

// Decodes section 8. `header_value` is block 0's prefix: size in the low 16 bits,
// model count in the high 16 bits. Fails with a Section error when the header is
// unusable or the chain holds no entry; malformed entries only end their block.
QelResult<ModelCollection> parse_models(std::uint32_t header_value, std::span<const std::uint8_t> payload,
                                        Materialization materialization = Materialization::AtLoad);
// The same, taking the payload over: the entries' tables then refer into it
// instead of into copies.
QelResult<ModelCollection> parse_models(std::uint32_t header_value, std::vector<std::uint8_t>&& payload,
                                        Materialization materialization = Materialization::AtLoad);

// The load-time materialisation of one entry of `collection`, run as the
// entry is read: the entry keeps the lists above, and the collection's
// statistics count what the run met.
void materialize_at_load(ModelCollection& collection, ModelEntry& entry);

}  // namespace qel_formats::models
