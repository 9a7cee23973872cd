#pragma once

// A model made drawable for one context: the drawing program's output with
// every vertex resolved into a compact pool, per-face arrays by pool index,
// and painter operations re-indexed to what survived. Also the check whether
// a program can be drawn by the native painter root.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/models/interpreter.hpp"
#include "qel_formats/models/vertex_pool.hpp"

namespace qel_formats::models {

// The tables of a model entry that its programs read.
struct ModelProgram {
  std::span<const std::uint16_t> draw_program;
  std::span<const VertexSlot> slots;
  std::span<const ModelPlane> planes;
};

struct PlaneAnchor {
  enum class Kind : std::uint8_t { NoPlane = 0, Resolved = 1, Literal = 2, Unavailable = 3 };
  Kind kind = Kind::NoPlane;
  // Resolved and Literal only.
  Vec3i literal_point{};
  Vec3d position{};
  Vec3i normal{};
  bool operator==(const PlaneAnchor&) const = default;
};

struct MaterializedEdge {
  EdgeStyle style;
  std::uint16_t start = 0;  // pool indices
  std::uint16_t end = 0;
  bool operator==(const MaterializedEdge&) const = default;
};

// An edge left out because its native ends were required and one failed.
struct EdgeBoundaryRecord {
  std::uint32_t raw_edge = 0;
  std::uint16_t start = 0;  // slot ids
  std::uint16_t end = 0;
  ModelNativeEdgeBoundary boundary;
  bool operator==(const EdgeBoundaryRecord&) const = default;
};

struct MaterializedBillboard {
  std::uint16_t vertex = 0;  // pool index of the anchor
  std::uint16_t anchor = 0;  // slot id
  std::uint16_t look = 0;
  std::uint16_t size = 0;
  std::uint16_t angle = 0;
  std::uint8_t is_sprite = 0;
  bool operator==(const MaterializedBillboard&) const = default;
};

using Normal3f = std::array<float, 3>;

struct MaterializedModel {
  // Per vertex (pool index).
  std::vector<Vec3d> positions;
  std::vector<std::uint16_t> vertex_kinds;
  std::vector<Placement> placements;
  std::vector<std::uint8_t> on_water_surface;
  std::vector<std::uint8_t> wave_surface;
  std::vector<std::optional<Vec3i>> native_points;
  // Per face.
  std::vector<std::array<std::uint16_t, 3>> triangles;
  std::vector<SourcePolygon> source_polygons;  // pool indices
  std::vector<Normal3f> face_normals;
  std::vector<PlaneAnchor> plane_anchors;
  std::vector<std::uint16_t> face_materials;
  std::vector<std::array<Uv, 3>> face_uvs;
  std::vector<std::array<Normal3f, 3>> corner_normals;
  // Face plane, then the three corner planes.
  std::vector<std::array<Vec3i, 4>> plane_normals;
  std::vector<std::uint8_t> face_kinds;
  std::vector<std::uint16_t> spare_words;
  // Edges, billboards, children, order.
  std::vector<MaterializedEdge> edges;
  std::vector<ModelNativeEdge> edge_natives;
  std::vector<EdgeBoundaryRecord> edge_boundaries;
  std::vector<MaterializedBillboard> billboards;
  std::vector<ModelInstance> instances;
  std::vector<painter::ModelPainterOp> painter_ops;
  std::uint8_t view_dependent = 0;

  bool operator==(const MaterializedModel&) const = default;
};

namespace detail {
// What one plane reference gives every face on it, worked out once.
struct PlaneByReference {
  Normal3f unit{};
  Vec3i raw{};
  PlaneAnchor anchor;
  bool normal_known = false;
  bool anchor_known = false;
};
}  // namespace detail

// The lists materialisation works in besides its output. A caller that
// materialises model after model keeps one, so that its lists (and, through
// it, the output's) keep their room instead of being allocated each time. One
// workspace serves one materialisation at a time.
struct MaterializationWorkspace {
  vertex::PainterSlotCache slot_cache;
  RawStream stream;
  ResolvedVertexPool pool;
  std::vector<detail::PlaneByReference> planes;
  std::vector<std::uint32_t> face_offsets;
  std::vector<std::int64_t> edge_index;
  std::vector<std::int64_t> billboard_index;
};

// Runs the drawing program in the context and turns its output into `out`
// (replacing what it held). Items whose vertices cannot be resolved in the
// context are left out, with the painter operations that refer only to them.
// Never fails.
void materialize_into_with_context(MaterializedModel& out, const ModelProgram& model,
                                   const vertex::ModelContext& context, StreamStats& stats);
// The same in the caller's workspace.
void materialize_into_with_context(MaterializedModel& out, const ModelProgram& model,
                                   const vertex::ModelContext& context, StreamStats& stats,
                                   MaterializationWorkspace& workspace);

// The unit normal of a plane reference in single precision; zero without a plane.
Normal3f unit_normal(std::span<const ModelPlane> planes, std::uint16_t reference);

namespace preflight {
struct ChildInstance {
  std::uint64_t word_offset = 0;
  bool operator==(const ChildInstance&) const = default;
};
struct UnsupportedDistanceBranch {
  std::uint64_t word_offset = 0;
  std::uint16_t opcode = 0;
  bool operator==(const UnsupportedDistanceBranch&) const = default;
};
struct UnknownOpcode {
  std::uint64_t word_offset = 0;
  std::uint16_t opcode = 0;
  bool operator==(const UnknownOpcode&) const = default;
};
struct MalformedInstruction {
  std::uint64_t word_offset = 0;
  bool operator==(const MalformedInstruction&) const = default;
};
}  // namespace preflight
using NativePainterRootError = std::variant<preflight::ChildInstance, preflight::UnsupportedDistanceBranch,
                                            preflight::UnknownOpcode, preflight::MalformedInstruction>;

// Walks every path of a drawing program (fall-through first) and reports the
// first instruction the native painter root cannot draw; none when every
// reachable instruction is acceptable.
std::optional<NativePainterRootError> native_painter_root_preflight(std::span<const std::uint16_t> program);

}  // namespace qel_formats::models
