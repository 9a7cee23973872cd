/*
 * Tests a query shape against a single primitive and answers with a push-out normal and a depth,
 * or nothing on a miss. The sphere, cylinder and plane tests of a sphere query come in two layers:
 * an outer one that floors double positions, and an inner one on integers, which a walk calls
 * directly with centres or facings it has kept. Offsets pass a cheap rejection before a square
 * root is taken, and normals leave as Q12 steps turned into doubles. Nothing is stored between
 * calls.
 */
#include "qel_formats/models/collision_primitives.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "qel_formats/models/sphere_query_tests.hpp"

namespace qel_formats::models {

namespace fm = qel_formats::fixed_math;

namespace {

// 32-bit wrapping arithmetic, as the first release computed.
std::int32_t add(std::int32_t a, std::int32_t b) { return fm::wrap_add(a, b); }
std::int32_t sub(std::int32_t a, std::int32_t b) { return fm::wrap_sub(a, b); }
std::int32_t mul(std::int32_t a, std::int32_t b) { return fm::wrap_mul(a, b); }

// (v × 4096) / divisor, kept as a signed 16-bit value. The divisor is a
// retail square root read as 16 bits: a root of 65535 divides by -1, where the
// one quotient that does not fit wraps as the hardware's did.
std::int16_t q12_quotient(std::int32_t v, std::int32_t divisor) {
  // The divisor must not be zero; callers return early on a zero root. The quotient drops its
  // fraction: 3 over a length of 5 gives 12288 / 5 = 2457.
  return fm::wrap_cast<std::int16_t>(fm::wrap_div(mul(v, 4096), divisor));
}

double q12(std::int32_t v) { return static_cast<double>(v) * (1.0 / 4096.0); }

constexpr Vec3d kUnitX = {1.0, 0.0, 0.0};

// The horizontal part shared by the two cylinder tests: d² = dx² + dz², a hit
// strictly inside the reach, normal along (dx, 0, dz).
MaybeHit horizontal_hit(std::int32_t dx, std::int32_t dz, std::int32_t reach) {
  const std::int32_t d2 = add(mul(dx, dx), mul(dz, dz));
  // Strict: at a distance equal to the reach there is no hit, unlike the sphere test, where
  // touching counts.
  if (mul(reach, reach) <= d2) return std::nullopt;
  // Below 1 means a shared axis or a sum that wrapped negative; both push along +x by the whole
  // reach.
  if (d2 < 1) return CollisionHit{kUnitX, static_cast<double>(reach)};
  const auto root = fm::wrap_cast<std::int16_t>(fm::retail_integer_sqrt(d2));
  if (root == 0) return CollisionHit{kUnitX, static_cast<double>(reach)};
  // The narrowed root also enters the depth: with a reach of 46340 and a root read as -1, the
  // depth is 46341.
  return CollisionHit{{q12(q12_quotient(dx, root)), 0.0, q12(q12_quotient(dz, root))},
                      static_cast<double>(sub(reach, root))};
}

}  // namespace

// The squared sum wraps at 32 bits, so long vectors should be shifted down first, as
// plane_facing_at does. A sum below 1, zero or wrapped negative, takes the +x fallback.
Q12Unit q12_unit(const Vec3i& v) {
  const std::int32_t s = add(add(mul(v[0], v[0]), mul(v[1], v[1])), mul(v[2], v[2]));
  if (s < 1) return {4096, 0, 0};
  const auto root = fm::wrap_cast<std::int16_t>(fm::retail_integer_sqrt(s));
  if (root == 0) return {4096, 0, 0};
  return {q12_quotient(v[0], root), q12_quotient(v[1], root), q12_quotient(v[2], root)};
}

Vec3d from_q12(const Q12Unit& u) { return {q12(u[0]), q12(u[1]), q12(u[2])}; }
Vec3d q12_direction(const Vec3i& v) { return from_q12(q12_unit(v)); }

// The OR of the magnitudes has the same top bit as the largest one, so one shift suits all three
// components. Past bit 13, the shift brings that bit down to between 9 and 13, keeping three
// squares within 31 bits. For example, 900000000 has top bit 29 and shifts by 20 to 858.
unsigned unit_scale_shift(std::uint32_t m) {
  const int b = std::bit_width(m == 0 ? 1u : m) - 1;
  if (b <= 13) return 0;
  if (b <= 18) return 5;
  if (b <= 23) return 10;
  if (b <= 28) return 15;
  return 20;
}

namespace sphere_query_tests {

MaybeHit sphere(const SphereQueryInts& query, const Vec3d& centre, std::uint32_t radius) {
  return sphere_at(query, floor32(centre), radius);
}

MaybeHit sphere_at(const SphereQueryInts& query, const Vec3i& p, std::uint32_t radius) {
  const Vec3i& q = query.centre;
  const Vec3i d = {sub(q[0], p[0]), sub(q[1], p[1]), sub(q[2], p[2])};
  // Summed in 64 bits because the radius is unsigned and may exceed the signed 32-bit range.
  const std::int64_t reach = fm::wrap_add(std::int64_t{radius}, query.reach);
  // Rejects by the enclosing cube first. An offset of (4, 4, 4) with reach 6 passes here and fails
  // below, as 48 exceeds 36.
  for (const std::int32_t dk : d) {
    if (reach < static_cast<std::int64_t>(fm::unsigned_abs(dk))) return std::nullopt;
  }
  std::int64_t d2 = 0;
  for (const std::int32_t dk : d) d2 = fm::wrap_add(d2, fm::wrap_mul<std::int64_t>(dk, dk));
  if (d2 > fm::wrap_mul(reach, reach)) return std::nullopt;

  // The comparison used all 64 bits, but the root takes only the low 32. At a distance of 65536
  // they are 0, so the hit falls back to +x and the full reach.
  const auto low = fm::wrap_cast<std::int32_t>(d2);
  if (low < 1) return CollisionHit{kUnitX, static_cast<double>(reach)};
  // A positive root below 2^16: the quotients cannot trap here.
  const auto dist = static_cast<std::int32_t>(fm::retail_integer_sqrt(low));
  return CollisionHit{{q12(q12_quotient(d[0], dist)), q12(q12_quotient(d[1], dist)), q12(q12_quotient(d[2], dist))},
                      static_cast<double>(fm::wrap_sub(reach, std::int64_t{dist}))};
}

MaybeHit cylinder(const SphereQueryInts& query, const Vec3d& centre, std::int32_t radius, std::int32_t height) {
  return cylinder_at(query, floor32(centre), radius, height);
}

// The query's radius widens only the horizontal reach. With base 0, height 20 and radius 5, query
// heights from -4 to 24 can hit. The push is horizontal even for a query above the top.
MaybeHit cylinder_at(const SphereQueryInts& query, const Vec3i& p, std::int32_t radius, std::int32_t height) {
  const Vec3i& q = query.centre;
  // The vertical margin is the cylinder's own radius, on both ends.
  if (add(q[1], radius) <= p[1] || add(p[1], height) <= sub(q[1], radius)) return std::nullopt;
  return horizontal_hit(sub(q[0], p[0]), sub(q[2], p[2]), add(query.radius, radius));
}

MaybeHit plane(const SphereQueryInts& query, const PlanePoints& plane) {
  if (!plane.resolved) return std::nullopt;
  return plane_at(query, plane_facing(plane));
}

PlaneFacing plane_facing(const PlanePoints& plane) {
  return plane_facing_at(floor32(plane.points[0]), floor32(plane.points[1]), floor32(plane.points[2]));
}

PlaneFacing plane_facing_at(const Vec3i& p0, const Vec3i& p1, const Vec3i& p2) {
  std::array<std::int32_t, 3> e1{};
  std::array<std::int32_t, 3> e2{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Edges cut to 16 bits keep every cross product component below within 32 bits.
    e1[k] = fm::wrap_cast<std::int16_t>(sub(p1[k], p0[k]));
    e2[k] = fm::wrap_cast<std::int16_t>(sub(p2[k], p0[k]));
  }
  // The order of the points decides the facing: swapping the last two reverses the normal.
  Vec3i n = {sub(mul(e1[1], e2[2]), mul(e1[2], e2[1])), sub(mul(e1[2], e2[0]), mul(e1[0], e2[2])),
             sub(mul(e1[0], e2[1]), mul(e1[1], e2[0]))};
  const unsigned shift = unit_scale_shift(fm::unsigned_abs(n[0]) | fm::unsigned_abs(n[1]) | fm::unsigned_abs(n[2]));
  // One shift for all three components keeps the direction, apart from rounding toward minus
  // infinity.
  for (std::int32_t& c : n) c = fm::floor_shr(c, shift);
  return {p0, q12_unit(n)};
}

MaybeHit plane_at(const SphereQueryInts& query, const PlaneFacing& facing) {
  const std::int32_t depth = collision_walk::plane_depth(query, facing);
  // Touching is a miss here. Depth has no lower cut-off behind the plane: a radius of 50 at 1000
  // behind gives 1050.
  if (depth <= 0) return std::nullopt;
  return CollisionHit{from_q12(facing.unit), static_cast<double>(depth)};
}

}  // namespace sphere_query_tests

MaybeHit CollisionPrimitiveTable<SphereQuery>::sphere(const SphereQuery& query, const Vec3d& centre,
                                                      std::uint32_t radius) {
  return sphere_query_tests::sphere(sphere_query_tests::SphereQueryInts::of(query), centre, radius);
}

MaybeHit CollisionPrimitiveTable<SphereQuery>::cylinder(const SphereQuery& query, const Vec3d& centre,
                                                        std::int32_t radius, std::int32_t height) {
  return sphere_query_tests::cylinder(sphere_query_tests::SphereQueryInts::of(query), centre, radius, height);
}

MaybeHit CollisionPrimitiveTable<SphereQuery>::plane(const SphereQuery& query, const PlanePoints& plane) {
  return sphere_query_tests::plane(sphere_query_tests::SphereQueryInts::of(query), plane);
}

MaybeHit CollisionPrimitiveTable<CylinderQuery>::sphere(const CylinderQuery& query, const Vec3d& centre,
                                                        std::int32_t radius) {
  return sphere_query_tests::cylinder_query_sphere_at(query, floor32(centre), radius);
}

MaybeHit sphere_query_tests::cylinder_query_sphere_at(const CylinderQuery& query, const Vec3i& p,
                                                      std::int32_t radius) {
  const Vec3i q = trunc32(query.centre);
  // The vertical margin is the query cylinder's radius, not the sphere's.
  if (q[1] >= add(p[1], query.radius) || sub(p[1], query.radius) >= add(q[1], query.height)) return std::nullopt;
  // The offset runs from query to sphere, the reverse of cylinder_at, so the normal points away
  // from the query's axis.
  return horizontal_hit(sub(p[0], q[0]), sub(p[2], q[2]), add(query.radius, radius));
}

MaybeHit box_separation_hit(const IntBox& box1, const IntBox& box2) {
  const Vec3i& a = box1.centre;
  const Vec3i& ea = box1.half_extents;
  const Vec3i& b = box2.centre;
  const Vec3i& eb = box2.half_extents;
  for (std::size_t k = 0; k < 3; ++k) {
    // Every axis must overlap strictly; one separated or merely touching axis ends the test.
    if (!(sub(b[k], eb[k]) < add(a[k], ea[k]) && sub(a[k], ea[k]) < add(b[k], eb[k]))) return std::nullopt;
  }
  std::array<std::uint32_t, 3> pen{};
  std::array<double, 3> sign{};
  for (std::size_t k = 0; k < 3; ++k) {
    // How far box 1 must move along +k, and along -k, to come clear.
    const std::uint32_t pos = fm::unsigned_abs(sub(a[k], add(add(ea[k], eb[k]), b[k])));
    const std::uint32_t neg = fm::unsigned_abs(add(sub(add(ea[k], a[k]), b[k]), eb[k]));
    // With half extents of 5 and centres at 0 and 8, pos is 18 and neg is 2, so box 1 moves 2
    // along -k. Equal distances choose +k.
    pen[k] = std::min(pos, neg);
    sign[k] = pos <= neg ? 1.0 : -1.0;
  }
  // Ties go to y over x and z, and to z over x.
  std::size_t axis = 0;
  // Once z is no deeper than x, x is out and only y is left to compare, and the other way round.
  if (pen[2] <= pen[0]) {
    axis = pen[2] < pen[1] ? 2 : 1;
  } else {
    axis = pen[1] <= pen[0] ? 1 : 0;
  }
  CollisionHit hit;
  hit.normal[axis] = sign[axis];
  hit.depth = static_cast<double>(pen[axis]);
  return hit;
}

MaybeHit box_overlap_hit(const IntBox& query, const IntBox& primitive) {
  Vec3i d{};
  for (std::size_t k = 0; k < 3; ++k) {
    d[k] = sub(query.centre[k], primitive.centre[k]);
    const std::int32_t e = primitive.half_extents[k];
    const std::int32_t E = query.half_extents[k];
    // Holds while the offset is smaller than both half extents together: with 5 and 1, an offset
    // of 6 misses.
    if (!(add(d[k], e) > fm::wrap_neg(E) && sub(d[k], e) < E)) return std::nullopt;
  }
  // The depth is a fixed 1, not a measured overlap, and equal centres give +x.
  return CollisionHit{q12_direction(d), 1.0};
}

}  // namespace qel_formats::models
