#include "qel_formats/models/terrain_collision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/collision_printers.hpp"
#include "testkit/collision_program_writer.hpp"

namespace qel_formats::models::terrain_collision_test {
namespace {

namespace s = testkit::slots;
using testkit::CollisionProgramWriter;
using testkit::slot_id;
using W = CollisionProgramWriter;
using E = ModelCollisionError;

constexpr double q12(int v) { return v / 4096.0; }
CollisionWalkResult hit(double nx, double ny, double nz, double depth) { return CollisionHit{{nx, ny, nz}, depth}; }
const CollisionWalkResult none = MaybeHit{};
CollisionWalkResult error(const E& e) { return std::unexpected(e); }

// Height steps (32 raw units each) by vertex column; every row alike.
terrain::TerrainGrid columns(std::initializer_list<std::pair<std::uint8_t, std::int8_t>> raised = {}) {
  terrain::TerrainGrid grid;
  grid.cells.assign(terrain::CELL_COUNT, terrain::TerrainCell{});
  for (const auto& [column, step] : raised) {
    for (std::size_t z = 0; z < terrain::GRID_SIZE; ++z)
      grid.cells[std::size_t{column} * terrain::GRID_SIZE + z][0] = static_cast<std::uint8_t>(step);
  }
  return grid;
}

std::uint64_t raw_position(std::int16_t x, std::int16_t y, std::int16_t z) {
  return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
}

// One sphere at the model's origin.
ModelEntry ball(std::uint32_t radius) {
  return testkit::collision_model(W().sphere(radius, slot_id(0)).end().bytes(), {s::point(0, 0, 0)});
}

CollisionWalkResult collide(const ModelEntry& entry, const terrain::TerrainGrid& grid, std::uint64_t position,
                            const Mat3& orientation = IDENTITY) {
  return entry.collide_terrain_raw_oriented(grid, position, orientation, VariableBanks{});
}

struct TerrainCase {
  const char* name;
  terrain::TerrainGrid grid;
  std::uint32_t radius;
  std::uint64_t position;
  CollisionWalkResult want;
};

TEST(TerrainCollision, Spheres) {
  const TerrainCase cases[] = {
      // Inside cell (0, 0), 50 above flat ground: the face below. Cell (1, 0)
      // is reached through its edge only, at depth 25.
      {"face contact", columns(), 100, raw_position(200, 50, 128), hit(0, 1, 0, 50)},
      {"resting on the ground touches nothing", columns(), 100, raw_position(200, 100, 128), none},
      {"above a raised plain", columns({{0, 10}, {1, 10}}), 100, raw_position(128, 370, 128), hit(0, 1, 0, 50)},
      // A ridge along vertex column 1, one step high; the sphere hangs just
      // beside it. Neither cell's plane has its foot point inside: the nearest
      // edge, the ridge itself at (256, 32, 128), gives the contact.
      {"edge contact beside a ridge", columns({{1, 1}}), 120, raw_position(250, 151, 128), hit(q12(-206), 1, 0, 1)},
      // Raw x 0xff00 is -256: column -1 reads the heights of column 255.
      {"the landscape wraps", columns({{255, 10}}), 100, raw_position(-256, 370, 128), hit(0, 1, 0, 50)},
      {"radius 0", columns(), 0, raw_position(128, 0, 128), none},
  };
  for (const TerrainCase& c : cases) EXPECT_EQ(collide(ball(c.radius), c.grid, c.position), c.want) << c.name;
}

TEST(TerrainCollision, SphereWiderThanTheGrid) {
  // Radius 40000 reaches past 256 columns and rows: the 256 around the centre
  // are tested. Edge points that far away are 2^15 or more from the centre,
  // where the retail root answers 65535, that is -1: such a contact is r + 1
  // deep, and it outweighs the face below.
  const CollisionWalkResult got = collide(ball(40000), columns(), raw_position(128, 100, 128));
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->depth, 40001);
}

TEST(TerrainCollision, PlacementOfTheSpheres) {
  const terrain::TerrainGrid flat = columns();
  const ModelEntry hanging =
      testkit::collision_model(W().sphere(100, slot_id(0)).end().bytes(), {s::point(0, -100, 0)});
  const std::uint64_t at = raw_position(128, 150, 128);
  EXPECT_EQ(collide(hanging, flat, at), hit(0, 1, 0, 50));
  const Mat3 upside_down = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  EXPECT_EQ(collide(hanging, flat, at, upside_down), none);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(collide(hanging, flat, at, {{{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}}), none) << "a centre that is not finite";
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(collide(hanging, flat, at, {{{1, 0, 0}, {0, 1, 0}, {0, 0, inf}}}), none) << "0 × inf is not finite";
  // A grid that is not whole reads as flat ground at height 0.
  EXPECT_EQ(collide(hanging, terrain::TerrainGrid{}, at), hit(0, 1, 0, 50));
}

TEST(TerrainCollision, OnlySpheresTouchTheGround) {
  const terrain::TerrainGrid flat = columns();
  const std::vector<VertexSlot> slots = {s::point(0, 0, 0), s::make(15, 0, 0, 0)};
  const std::uint16_t resolved = slot_id(0);
  const std::uint16_t unresolved = slot_id(1);
  const auto run = [&](const W& program, std::uint16_t radius = 1000) {
    return collide(testkit::collision_model(program.bytes(), slots, radius), flat, raw_position(128, 500, 128));
  };
  struct Case {
    const char* name;
    W program;
    CollisionWalkResult want;
  };
  const Case cases[] = {
      {"box", W().box(10, 10, 10, resolved).end(), error(E::non_sphere_terrain_primitive(0x8f))},
      {"box without a centre", W().box(10, 10, 10, unresolved).end(), none},
      {"cylinder", W().cylinder(10, 10, resolved).end(), error(E::non_sphere_terrain_primitive(0x90))},
      {"cylinder without a centre", W().cylinder(10, 10, unresolved).end(), none},
      {"plane before begin_all", W().plane(resolved, resolved, resolved).end(), error(E::invalid_branch(0))},
      {"plane", W().begin_all("out").plane(unresolved, unresolved, unresolved).label("out").end(),
       error(E::non_sphere_terrain_primitive(0x8a))},
      {"plane_wide", W().begin_all("out").plane_wide(resolved, resolved, resolved).label("out").end(),
       error(E::non_sphere_terrain_primitive(0x89))},
      // Children are never followed: there is no pool to find them in.
      {"mount_child", W().mount_child(3, 0, resolved).end(), error(E::missing_child(3))},
      {"mount_child with span 7", W().mount_child(3, 0, resolved, {}, 7).end(), error(E::invalid_branch(0))},
      {"mount_child with permutation 6", W().mount_child(3, 6, resolved).end(), error(E::unsupported_opcode(0, 0x05))},
      {"runs off the end", W().sphere(10, resolved), error(E::truncated(10, 0))},
      {"a miss steers skip_unless_hit",
       W().sphere(10, resolved).skip_unless_hit("out").box(1, 1, 1, resolved).label("out").end(), none},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.program), c.want) << c.name;
  EXPECT_EQ(run(W().box(10, 10, 10, resolved).end(), 0), none) << "collision radius 0";
  EXPECT_EQ(collide(testkit::collision_model({}, slots), flat, 0), none) << "empty program";
}

TEST(TerrainCollision, Normalize) {
  struct Case {
    Vec3i v;
    std::array<std::int16_t, 3> want;
  };
  const Case cases[] = {
      {{0, 0, 0}, {4096, 0, 0}},
      {{0, 5, 0}, {0, 4096, 0}},
      {{-3, 0, 4}, {-2457, 0, 3276}},
      // The quotient that does not fit in 32 bits wraps.
      {{-524288, 32768, 1}, {0, 0, -4096}},
  };
  for (const Case& c : cases) {
    const std::uint64_t packed = terrain_collision::normalize(c.v);
    const std::array<std::int16_t, 3> got = {static_cast<std::int16_t>(packed), static_cast<std::int16_t>(packed >> 16),
                                             static_cast<std::int16_t>(packed >> 32)};
    EXPECT_EQ(got, c.want) << c.v[0] << "," << c.v[1] << "," << c.v[2];
    EXPECT_EQ(packed >> 48, 0u);
  }
}

}  // namespace
}  // namespace qel_formats::models::terrain_collision_test
