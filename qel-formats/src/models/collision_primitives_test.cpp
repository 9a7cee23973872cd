#include "qel_formats/models/collision_primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testkit/collision_printers.hpp"

namespace qel_formats::models::collision_primitives_test {
namespace {

constexpr double q12(int v) { return v / 4096.0; }
MaybeHit hit(double nx, double ny, double nz, double depth) { return CollisionHit{{nx, ny, nz}, depth}; }
const MaybeHit miss = std::nullopt;

using SphereTable = CollisionPrimitiveTable<SphereQuery>;

struct SphereCase {
  const char* name;
  Vec3d query;
  double query_radius;
  Vec3d centre;
  std::uint32_t radius;
  MaybeHit want;
};

TEST(CollisionPrimitives, SphereQueryAgainstSphere) {
  const SphereCase cases[] = {
      {"touching from above: depth 0", {0, 10, 0}, 10, {0, 0, 0}, 0, hit(0, 1, 0, 0)},
      {"one unit too far", {0, 11, 0}, 10, {0, 0, 0}, 0, miss},
      {"centres equal: normal x, depth the sum", {5, 5, 5}, 3, {5, 5, 5}, 4, hit(1, 0, 0, 7)},
      // The query centre truncates to 0, the primitive's floors to -1.
      {"truncated query, floored primitive", {0, -0.5, 0}, 5, {0, -0.5, 0}, 5, hit(0, 1, 0, 9)},
      {"3-4-5 normal in Q12 steps", {3, 4, 0}, 5, {0, 0, 0}, 2, hit(q12(2457), q12(3276), 0, 2)},
      {"inside the cube of reach, outside the ball", {4, 4, 4}, 6, {0, 0, 0}, 0, miss},
      {"normal points toward the query", {0, 0, -20}, 15, {0, 0, 0}, 10, hit(0, 0, -1, 5)},
      {"radius words count unsigned", {0, 0, 0}, 0, {100, 0, 0}, 0x80000000u, hit(-1, 0, 0, 2147483548.0)},
      {"a NaN query radius is 0", {0, 3, 0}, std::nan(""), {0, 0, 0}, 4, hit(0, 1, 0, 1)},
  };
  for (const SphereCase& c : cases) {
    EXPECT_EQ(SphereTable::sphere(SphereQuery{c.query, c.query_radius}, c.centre, c.radius), c.want) << c.name;
  }
}

struct CylinderCase {
  const char* name;
  Vec3d query;
  Vec3d centre;
  MaybeHit want;
};

TEST(CollisionPrimitives, SphereQueryAgainstCylinder) {
  // Radius 5, height 20, base at y = 0; the query radius is 1. Vertically the
  // margin is the cylinder's radius whatever the query's.
  const CylinderCase cases[] = {
      {"5 below the base", {3, -5, 4}, {0, 0, 0}, miss},
      {"4 below the base", {3, -4, 4}, {0, 0, 0}, hit(q12(2457), 0, q12(3276), 1)},
      {"4 above the top", {3, 24, 4}, {0, 0, 0}, hit(q12(2457), 0, q12(3276), 1)},
      {"5 above the top", {3, 25, 4}, {0, 0, 0}, miss},
      {"on the axis", {0, 10, 0}, {0, 0, 0}, hit(1, 0, 0, 6)},
      {"exactly at the reach", {6, 10, 0}, {0, 0, 0}, miss},
      {"away from the axis toward -z", {0, 10, -2}, {0, 0, 0}, hit(0, 0, -1, 4)},
  };
  for (const CylinderCase& c : cases) {
    EXPECT_EQ(SphereTable::cylinder(SphereQuery{c.query, 1}, c.centre, 5, 20), c.want) << c.name;
  }
}

TEST(CollisionPrimitives, CylinderQueryAgainstSphere) {
  // Query cylinder: radius 5, height 20, base at the origin; sphere radius 1.
  // The vertical margin is the query's radius; the normal points from the
  // query's axis toward the sphere.
  const CylinderCase cases[] = {
      {"5 below the base", {0, 0, 0}, {-3, -5, -4}, miss},
      {"4 below the base", {0, 0, 0}, {-3, -4, -4}, hit(q12(-2457), 0, q12(-3276), 1)},
      {"4 above the top", {0, 0, 0}, {-3, 24, -4}, hit(q12(-2457), 0, q12(-3276), 1)},
      {"5 above the top", {0, 0, 0}, {-3, 25, -4}, miss},
      {"on the axis", {0, 0, 0}, {0, 7, 0}, hit(1, 0, 0, 6)},
      {"exactly at the reach", {0, 0, 0}, {0, 7, 6}, miss},
  };
  for (const CylinderCase& c : cases) {
    EXPECT_EQ(CollisionPrimitiveTable<CylinderQuery>::sphere(CylinderQuery{c.query, 5, 20}, c.centre, 1), c.want)
        << c.name;
  }
}

struct PlaneCase {
  const char* name;
  std::array<Vec3d, 3> points;
  Vec3d query;
  MaybeHit want;
};

TEST(CollisionPrimitives, SphereQueryAgainstPlane) {
  // Counter-clockwise seen from above: the normal points up. Query radius 50.
  const std::array<Vec3d, 3> floor = {{{0, 0, 0}, {0, 0, 100}, {100, 0, 0}}};
  const PlaneCase cases[] = {
      {"in front, within the radius", floor, {10, 30, 10}, hit(0, 1, 0, 20)},
      {"in front, at the radius", floor, {10, 50, 10}, miss},
      {"behind: the plane's own normal", floor, {10, -1000, 10}, hit(0, 1, 0, 1050)},
      {"far outside the points still counts", floor, {-5000, 0, 9000}, hit(0, 1, 0, 50)},
      // A large cross product is scaled down before it is made unit.
      {"large plane", {{{0, 0, 0}, {0, 0, 30000}, {30000, 0, 0}}}, {10, 30, 10}, hit(0, 1, 0, 20)},
      // Edges are cut to 16 bits: z = 40000 reads as -25536 and flips the plane.
      {"edge wraps at 16 bits", {{{0, 0, 0}, {0, 0, 40000}, {100, 0, 0}}}, {10, 30, 10}, hit(0, -1, 0, 80)},
      {"three equal points: normal x", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {10, 30, 10}, hit(1, 0, 0, 40)},
      {"points are floored", {{{0, -0.5, 0}, {0, -0.5, 100}, {100, -0.5, 0}}}, {10, 30, 10}, hit(0, 1, 0, 19)},
  };
  for (const PlaneCase& c : cases) {
    EXPECT_EQ(SphereTable::plane(SphereQuery{c.query, 50}, PlanePoints{c.points, true}), c.want) << c.name;
  }
  EXPECT_EQ(SphereTable::plane(SphereQuery{{10, 30, 10}, 50}, PlanePoints{floor, false}), miss) << "unresolved point";
}

struct BoxCase {
  const char* name;
  Vec3i centre;
  MaybeHit want;
};

TEST(CollisionPrimitives, BoxSeparation) {
  // Box 1 is a cube of half extent 5 at the origin, box 2 one of half extent 5 at `centre`.
  const BoxCase cases[] = {
      {"faces touch on x", {10, 0, 0}, miss},
      {"overlap 2 on x, box 2 at +x", {8, 0, 0}, hit(-1, 0, 0, 2)},
      {"overlap 2 on x, box 2 at -x", {-8, 0, 0}, hit(1, 0, 0, 2)},
      {"x and y tie: y", {8, 8, 0}, hit(0, -1, 0, 2)},
      {"x and z tie: z", {8, 0, 8}, hit(0, 0, -1, 2)},
      {"all three tie: y", {8, 8, 8}, hit(0, -1, 0, 2)},
      {"least on z", {2, 1, -9}, hit(0, 0, 1, 1)},
      {"same centre: +y", {0, 0, 0}, hit(0, 1, 0, 10)},
  };
  for (const BoxCase& c : cases) {
    EXPECT_EQ(box_separation_hit(IntBox{{0, 0, 0}, {5, 5, 5}}, IntBox{c.centre, {5, 5, 5}}), c.want) << c.name;
  }
}

TEST(CollisionPrimitives, BoxOverlap) {
  // The query box has half extents 5, the primitive 1: depth is always 1, the
  // normal the direction from the primitive toward the query.
  const BoxCase cases[] = {
      {"inside", {3, 4, 0}, hit(q12(-2457), q12(-3276), 0, 1)},
      {"faces touch", {6, 0, 0}, miss},
      {"just overlapping", {-5, 0, 0}, hit(1, 0, 0, 1)},
      {"same centre", {0, 0, 0}, hit(1, 0, 0, 1)},
      {"apart on z only", {0, 0, 7}, miss},
  };
  for (const BoxCase& c : cases) {
    EXPECT_EQ(box_overlap_hit(IntBox{{0, 0, 0}, {5, 5, 5}}, IntBox{c.centre, {1, 1, 1}}), c.want) << c.name;
  }
}

struct DirectionCase {
  Vec3i v;
  Vec3d want;
};

TEST(CollisionPrimitives, Q12Direction) {
  const DirectionCase cases[] = {
      {{0, 0, 0}, {1, 0, 0}},
      {{3, 4, 0}, {q12(2457), q12(3276), 0}},
      {{0, -7, 0}, {0, -1, 0}},
      {{1, 1, 1}, {1, 1, 1}},  // a root of 1 divides nothing: each component is v × 4096
      // Lengths of 2^15 and more: the root reads as -1 and the signs flip.
      {{40001, 0, 0}, {-1, 0, 0}},
      // x × 4096 wraps to -2^31 and is divided by -1: the quotient wraps
      // instead of trapping, and like the others keeps its low 16 bits.
      {{-524288, 32768, 1}, {0, 0, -1}},
  };
  for (const DirectionCase& c : cases) {
    EXPECT_EQ(q12_direction(c.v), c.want) << c.v[0] << "," << c.v[1] << "," << c.v[2];
  }
}

TEST(CollisionPrimitives, WrappedQuotientInTheCylinderTest) {
  // dx × 4096 is -2^31 and the horizontal distance's root reads as -1: the
  // first release's two's-complement quotient, not a trap.
  const SphereQuery query{{-524288, 0, 32768}, 46330};
  EXPECT_EQ(SphereTable::cylinder(query, {0, 0, 0}, 10, 100), hit(0, 0, 0, 46341));
}

TEST(CollisionPrimitives, Conversions) {
  EXPECT_EQ(trunc32(-0.5), 0);
  EXPECT_EQ(floor32(-0.5), -1);
  EXPECT_EQ(trunc32(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(floor32(-1e300), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(trunc32(std::nan("")), 0);
  EXPECT_EQ(floor32(std::nan("")), 0);
}

}  // namespace
}  // namespace qel_formats::models::collision_primitives_test
