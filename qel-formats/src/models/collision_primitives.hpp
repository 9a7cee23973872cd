#pragma once

// The tests a collision walk runs against one primitive at a time: a query
// shape (sphere, box, cylinder) against a sphere, box, cylinder or plane of a
// model. Everything is the first release's 32-bit integer arithmetic:
// positions become integers first, lengths come from the retail square root,
// unit vectors are built in Q12 (4096 = 1.0) and only then turned into doubles.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/variables.hpp"

namespace qel_formats::models {

// The answer of a test that touches: where to push the query out, and how far.
struct CollisionHit {
  Vec3d normal{};
  double depth = 0.0;
  bool operator==(const CollisionHit&) const = default;
};
using MaybeHit = std::optional<CollisionHit>;

struct SphereQuery {
  Vec3d centre{};
  double radius = 0.0;
};
struct BoxQuery {
  Vec3d centre{};
  Vec3i half_extents{};
};
// Stands on the y axis with its base at the centre.
struct CylinderQuery {
  Vec3d centre{};
  std::int32_t radius = 0;
  std::int32_t height = 0;
};

// Query centres are truncated toward zero, primitive centres and plane points
// floored; both clamp to the 32-bit range and take NaN as 0. Always inline:
// a walk converts every point it tests, and a call apiece costs more than
// the conversion.
[[gnu::always_inline]] inline std::int32_t trunc32(double v) { return fixed_math::saturating_f64_to_i32(v); }
[[gnu::always_inline]] inline std::int32_t floor32(double v) { return fixed_math::saturating_floor_f64_to_i32(v); }
[[gnu::always_inline]] inline Vec3i trunc32(const Vec3d& v) { return {trunc32(v[0]), trunc32(v[1]), trunc32(v[2])}; }
[[gnu::always_inline]] inline Vec3i floor32(const Vec3d& v) { return {floor32(v[0]), floor32(v[1]), floor32(v[2])}; }

// A Q12 unit vector as three 16-bit components; (4096, 0, 0) for a vector
// too short to have a direction. Lengths of 2^15 and beyond come back from the
// retail square root as a negative 16-bit value and flip the result's signs.
using Q12Unit = std::array<std::int16_t, 3>;
Q12Unit q12_unit(const Vec3i& v);
// The same as doubles (components × 1/4096).
Vec3d q12_direction(const Vec3i& v);
Vec3d from_q12(const Q12Unit& u);

// How far a vector whose components OR to `m` is shifted right before it is
// made a unit vector, so that its squared length stays inside 32 bits.
unsigned unit_scale_shift(std::uint32_t m);

// Three plane points; `resolved` only when all three slots resolved.
struct PlanePoints {
  std::array<Vec3d, 3> points{};
  bool resolved = false;
};

// The exact tests of one query shape, by primitive.
template <class Query>
struct CollisionPrimitiveTable;

template <>
struct CollisionPrimitiveTable<SphereQuery> {
  // Normal from the primitive's centre toward the query's.
  static MaybeHit sphere(const SphereQuery& query, const Vec3d& centre, std::uint32_t radius);
  // A vertical cylinder with its base at `centre`; normal horizontal, away from its axis.
  static MaybeHit cylinder(const SphereQuery& query, const Vec3d& centre, std::int32_t radius, std::int32_t height);
  // The half-space behind the plane through three points (counter-clockwise
  // seen from outside); the normal is the plane's own.
  static MaybeHit plane(const SphereQuery& query, const PlanePoints& plane);
};

template <>
struct CollisionPrimitiveTable<CylinderQuery> {
  // Normal from the query's axis toward the sphere.
  static MaybeHit sphere(const CylinderQuery& query, const Vec3d& centre, std::int32_t radius);
};

struct IntBox {
  Vec3i centre{};
  Vec3i half_extents{};
};

// Two axis-aligned boxes that overlap (touching is not enough): the axis of
// least penetration, with the normal pushing box 1 out of box 2.
MaybeHit box_separation_hit(const IntBox& box1, const IntBox& box2);

// Where a cylinder meets a box-like shape: both taken as boxes around their
// centres. The hit has depth 1 and points from the primitive toward the query.
MaybeHit box_overlap_hit(const IntBox& query, const IntBox& primitive);

}  // namespace qel_formats::models
