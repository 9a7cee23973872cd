#pragma once

// What a drawing program produces besides painter order: faces, edges,
// billboards, linked child instances, and the transform that orients children.
// Vertices are still named by slot id here; materialisation resolves them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/models/variables.hpp"
#include "qel_formats/models/vertex.hpp"

namespace qel_formats::models {

using Uv = std::array<float, 2>;

struct SourcePolygon {
  enum class Shape : std::uint16_t { Triangle = 0, Quad = 1 };
  Shape shape = Shape::Triangle;
  // A triangle fills the first three.
  std::array<std::uint16_t, 4> slots{};

  std::size_t corner_count() const { return shape == Shape::Quad ? 4 : 3; }
  bool operator==(const SourcePolygon&) const = default;
};

// One triangle cut from a face instruction's polygon.
struct RawFace {
  std::array<Uv, 3> uvs{};
  std::array<std::uint16_t, 3> corners{};
  std::uint16_t plane = 0;
  // Bit 15 set: textured, sprite number in bits 0-14; clear: colour index.
  std::uint16_t material = 0;
  std::array<std::uint16_t, 3> corner_planes{};
  SourcePolygon source_polygon;
  // 0, 1, or 2 when the corner planes were given explicitly.
  std::uint8_t kind = 0;
  bool operator==(const RawFace&) const = default;
};

// Why an edge end has no native point.
struct ModelNativeEdgeBoundary {
  enum class Kind : std::uint8_t { SlotUnavailable = 0, ViewUnavailable = 1, ScreenMidpoint = 2 };
  Kind kind = Kind::SlotUnavailable;
  std::uint16_t slot = 0;
  bool operator==(const ModelNativeEdgeBoundary&) const = default;
};

struct NativeEdgeEndpoint {
  Vec3i point{};
  std::uint16_t slot = 0;
  std::uint8_t on_water_surface = 0;
  bool operator==(const NativeEdgeEndpoint&) const = default;
};

// The native classification of an edge.
namespace native_edge {
struct NotComputed {
  bool operator==(const NotComputed&) const = default;
};
struct Projected {
  NativeEdgeEndpoint start, end;
  bool operator==(const Projected&) const = default;
};
struct OnWaterSurface {
  bool operator==(const OnWaterSurface&) const = default;
};
// Native z below the near limit of 64.
struct NearPlane {
  std::int32_t z = 0;
  bool operator==(const NearPlane&) const = default;
};
struct Clipped {
  std::variant<OnWaterSurface, NearPlane> reason;
  bool operator==(const Clipped&) const = default;
};
struct Boundary {
  ModelNativeEdgeBoundary boundary;
  bool operator==(const Boundary&) const = default;
};
}  // namespace native_edge
using ModelNativeEdge =
    std::variant<native_edge::NotComputed, native_edge::Projected, native_edge::Clipped, native_edge::Boundary>;

inline constexpr std::int32_t NATIVE_NEAR_LIMIT = 64;

struct EdgeStyle {
  enum class Tag : std::uint16_t { Line = 0, Beam = 1 };
  Tag tag = Tag::Line;
  // Line: colour, 0. Beam: sprite, width.
  std::uint16_t first = 0;
  std::uint16_t second = 0;

  static EdgeStyle line(std::uint16_t colour) { return {Tag::Line, colour, 0}; }
  static EdgeStyle beam(std::uint16_t sprite, std::uint16_t width) { return {Tag::Beam, sprite, width}; }
  bool operator==(const EdgeStyle&) const = default;
};

struct RawEdge {
  ModelNativeEdge native;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  EdgeStyle style;
  std::uint8_t requires_native_endpoints = 0;
  bool operator==(const RawEdge&) const = default;
};

struct RawBillboard {
  std::uint16_t anchor = 0;
  // A sprite number when is_sprite is set, else a colour index.
  std::uint16_t look = 0;
  std::uint16_t size = 0;
  std::uint16_t angle = 0;
  std::uint8_t is_sprite = 0;
  bool operator==(const RawBillboard&) const = default;
};

namespace transform_step {
struct Identity {
  bool operator==(const Identity&) const = default;
};
struct Axes {
  std::uint16_t axis_code = 0;
  bool operator==(const Axes&) const = default;
};
struct ThreePoint {
  std::array<std::uint16_t, 3> slots{};
  std::array<std::uint16_t, VARIABLE_SLOTS> word_snapshot{};
  bool operator==(const ThreePoint&) const = default;
};
struct Rotate {
  std::uint16_t axis = 0;
  std::uint16_t angle = 0;
  bool operator==(const Rotate&) const = default;
};
}  // namespace transform_step
using TransformStep =
    std::variant<transform_step::Identity, transform_step::Axes, transform_step::ThreePoint, transform_step::Rotate>;

// A linked child model.
struct RawInstance {
  std::optional<Vec3d> anchor_position;
  // The instruction's words from its fifth on (the anchor slot id first).
  std::vector<std::uint16_t> link_words;
  std::optional<std::vector<TransformStep>> transform_log;
  // Column by column: (r0.x, r1.x, r2.x, r0.y, ...), the transpose of the rows.
  std::array<double, 9> basis{};
  std::array<std::uint16_t, VARIABLE_SLOTS> word_snapshot{};
  std::uint16_t child_model = 0;
  std::uint16_t anchor_slot = 0;
  // The instruction's orientation code: how the child's axes follow its
  // parent's (permutation 6: the transform log).
  std::uint16_t axis_code = 0;
  bool operator==(const RawInstance&) const = default;
};
// Materialisation hands instances on unchanged.
using ModelInstance = RawInstance;

// Appends the triangles of one polygon (and of its mirror twin) to `faces`:
// the polygon is cut into (0, 1, 2) and, for a quad, (0, 2, 3); a triangle
// with two equal slot ids is skipped. Corner planes default to the face plane.
void emit(std::vector<RawFace>& faces, std::span<const std::uint16_t> polygon, std::uint16_t plane,
          std::uint16_t material, bool mirrored, std::uint8_t kind,
          std::optional<std::span<const std::uint16_t>> corner_planes);

// Rotates the matrix about an axis (2: rows 0 and 1, 1: rows 2 and 0, any
// other: rows 1 and 2) by a 16-bit angle.
void rotate(Mat3& m, std::uint16_t axis, std::uint16_t angle);

// The basis of a linked instance: the matrix stored column by column.
std::array<double, 9> basis_of(const Mat3& m);

// Fills in an edge's native classification and requires_native_endpoints,
// resolving its ends through the run's resolver as the context asks.
void classify_edge(RawEdge& edge, vertex::SlotResolver& slots, StreamStats& stats);

}  // namespace qel_formats::models

namespace qel_formats::models {

// The point of a face or branch plane as the plane reference sees it: the
// point slot's literal (a, b, c), x negated when bit 0 of (point slot id XOR
// reference) is set; none when the point slot lies outside the table.
inline std::optional<Vec3i> plane_point(std::span<const VertexSlot> slots, const ModelPlane& plane,
                                        std::uint16_t reference) {
  if ((plane.point_slot >> 1) >= slots.size()) return std::nullopt;
  const VertexSlot& s = slots[plane.point_slot >> 1];
  Vec3i p = {static_cast<std::int16_t>(s.a), static_cast<std::int16_t>(s.b), static_cast<std::int16_t>(s.c)};
  if (((plane.point_slot ^ reference) & 1u) != 0) p[0] = -p[0];
  return p;
}
// The plane's normal, x negated when bit 0 of the reference is set.
inline Vec3i plane_normal(const ModelPlane& plane, std::uint16_t reference) {
  Vec3i n = {plane.nx, plane.ny, plane.nz};
  if ((reference & 1u) != 0) n[0] = -n[0];
  return n;
}

// Whether a context that owns external-frame slots lets a face with this plane
// reference through (admit_face_raw); always true for other contexts and for
// faces without a plane. A plane or point slot outside its table refuses.
bool admit_face(vertex::ModelVertexResolver* resolver, std::span<const VertexSlot> slots,
                std::span<const ModelPlane> planes, std::uint16_t plane_reference);

}  // namespace qel_formats::models
