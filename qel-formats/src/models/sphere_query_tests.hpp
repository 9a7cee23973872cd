#pragma once

// The sphere query's tests for a walk that runs many of them against one
// query: its centre and radius are made integers once, as every test would
// make them. Internal to the models code.

#include <cstdint>

#include "qel_formats/models/collision_primitives.hpp"

namespace qel_formats::models::sphere_query_tests {

struct SphereQueryInts {
  Vec3i centre{};              // truncated toward zero
  std::int64_t reach = 0;      // the radius truncated, saturated to 64 bits
  std::int32_t radius = 0;     // the radius truncated, saturated to 32 bits

  static SphereQueryInts of(const SphereQuery& query) {
    return {trunc32(query.centre), fixed_math::saturating_cast<std::int64_t>(query.radius), trunc32(query.radius)};
  }
};

// CollisionPrimitiveTable<SphereQuery>'s tests, by the query's integers.
MaybeHit sphere(const SphereQueryInts& query, const Vec3d& centre, std::uint32_t radius);
MaybeHit cylinder(const SphereQueryInts& query, const Vec3d& centre, std::int32_t radius, std::int32_t height);
MaybeHit plane(const SphereQueryInts& query, const PlanePoints& plane);

// The same tests with the primitive's centre already floored: a walk that
// tests one placed model against many queries floors each centre once.
MaybeHit sphere_at(const SphereQueryInts& query, const Vec3i& centre, std::uint32_t radius);
MaybeHit cylinder_at(const SphereQueryInts& query, const Vec3i& centre, std::int32_t radius, std::int32_t height);

// What a plane test takes from the plane alone: its first point floored and
// its unit normal, the same for every query.
struct PlaneFacing {
  Vec3i point;
  Q12Unit unit;
};
// Only for a plane whose three points resolved.
PlaneFacing plane_facing(const PlanePoints& plane);
// The same from the three points already floored.
PlaneFacing plane_facing_at(const Vec3i& p0, const Vec3i& p1, const Vec3i& p2);
MaybeHit plane_at(const SphereQueryInts& query, const PlaneFacing& facing);

// CollisionPrimitiveTable<CylinderQuery>::sphere with the sphere's centre already floored.
MaybeHit cylinder_query_sphere_at(const CylinderQuery& query, const Vec3i& centre, std::int32_t radius);

}  // namespace qel_formats::models::sphere_query_tests
