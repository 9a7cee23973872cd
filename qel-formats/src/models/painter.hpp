#pragma once

// Painter order of a model: nested groups with depths, and one operation per
// face polygon, edge, billboard and linked instance, in program order. Depth
// keys are fixed while the program runs; the painters project and sort them.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/models/primitives.hpp"
#include "qel_formats/models/vertex.hpp"

namespace qel_formats::models::painter {

// Depth keys.
// A depth already in native view coordinates.
struct Native {
  std::int32_t depth = 0;
  bool operator==(const Native&) const = default;
};
// A model-space point the painter projects; the bias is added in view scale.
struct Point {
  std::int32_t bias = 0;
  Vec3d position{};
  bool operator==(const Point&) const = default;
};
struct Fixed {
  std::int32_t depth = 0;
  bool operator==(const Fixed&) const = default;
};
struct NearestOf {
  std::vector<Vec3d> points;
  bool operator==(const NearestOf&) const = default;
};
struct FarthestOf {
  std::vector<Vec3d> points;
  bool operator==(const FarthestOf&) const = default;
};
struct Unresolved {
  bool operator==(const Unresolved&) const = default;
};
using ModelPainterDepthKey = std::variant<Native, Point, Fixed, NearestOf, FarthestOf, Unresolved>;

// Operations; indices refer to the vectors of the same stream.
struct FaceRange {
  ModelPainterDepthKey key;
  std::uint32_t first = 0;
  std::uint32_t end = 0;  // exclusive
  bool operator==(const FaceRange&) const = default;
};
struct Edge {
  ModelPainterDepthKey key;
  std::uint32_t index = 0;
  bool operator==(const Edge&) const = default;
};
struct Billboard {
  ModelPainterDepthKey key;
  std::uint32_t index = 0;
  bool operator==(const Billboard&) const = default;
};
struct Instance {
  std::uint32_t index = 0;
  bool operator==(const Instance&) const = default;
};
struct BeginGroup {
  std::vector<std::uint16_t> slots;
  ModelPainterDepthKey key;
  // 0 for a group opened at a slot with 0x15, 1 for every other group.
  std::uint8_t group_kind = 1;
  bool operator==(const BeginGroup&) const = default;
};
struct EndGroup {
  bool operator==(const EndGroup&) const = default;
};
using ModelPainterOp = std::variant<FaceRange, Edge, Billboard, Instance, BeginGroup, EndGroup>;

// Depth of one slot: Native (z + bias) under a native view, else Point {bias,
// position}; Unresolved when the slot or its native point is missing.
ModelPainterDepthKey slot_depth(vertex::SlotResolver& slots, StreamStats& stats, std::uint16_t slot_id,
                                std::int32_t bias = 0);
// The same, written into an existing key.
void set_slot_depth(ModelPainterDepthKey& key, vertex::SlotResolver& slots, StreamStats& stats, std::uint16_t slot_id,
                    std::int32_t bias = 0);
// The farthest (or nearest) of a list of slots.
ModelPainterDepthKey list_depth(vertex::SlotResolver& slots, StreamStats& stats, std::span<const std::uint16_t> list,
                                bool farthest);
// The node origin: its native z under a native view, else the model origin.
ModelPainterDepthKey node_origin_depth(vertex::ModelVertexResolver* resolver);

// Appends the FaceRange operations for faces [first, faces.size()) that one
// face instruction appended; a mirrored instruction's faces form two ranges.
void add_face_ranges(std::vector<ModelPainterOp>& ops, std::span<const RawFace> faces, std::size_t first, bool mirrored,
                     vertex::SlotResolver& slots, StreamStats& stats, std::span<const ModelPlane> planes);

}  // namespace qel_formats::models::painter
