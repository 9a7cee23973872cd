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

}  // namespace qel_formats::models::sphere_query_tests
