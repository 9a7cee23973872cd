// The solids of the sample installation read and materialise as drawn.
#include "testkit/sample_models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/collision_printers.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace qel_formats::models::sample_models_test {
namespace {

// Every edge of a closed surface is shared by exactly two triangles. Edges are
// compared by position: a mirrored face on the axis uses the mirrored slot id
// of an axis point, a vertex of its own at the same place.
bool closed(const ModelEntry& e) {
  std::map<std::pair<Vec3d, Vec3d>, int> uses;
  for (const auto& t : e.triangles) {
    for (std::size_t i = 0; i < 3; ++i) {
      const Vec3d& a = e.positions[t[i]];
      const Vec3d& b = e.positions[t[(i + 1) % 3]];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  for (const auto& [edge, count] : uses) {
    if (count != 2) return false;
  }
  return !uses.empty();
}

TEST(SampleModels, ReadAndMaterialiseAsClosedSolids) {
  const auto section = testkit::sample_model_section();
  auto models = parse_models(section.header, section.payload);
  ASSERT_TRUE(models) << models.error().to_string();
  ASSERT_EQ(models->entries.size(), 3u);
  struct Expected {
    const char* name;
    std::size_t vertices, triangles, edges, billboards;
  };
  const Expected expected[] = {{"cube", 8, 12, 0, 0}, {"pyramid", 6, 6, 0, 0}, {"wedge", 10, 4, 1, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    const ModelEntry& e = models->entries[i];
    const Expected& x = expected[i];
    EXPECT_EQ(e.name, x.name);
    EXPECT_EQ(e.positions.size(), x.vertices) << x.name;
    EXPECT_EQ(e.triangles.size(), x.triangles) << x.name;
    EXPECT_EQ(e.edges.size(), x.edges) << x.name;
    EXPECT_EQ(e.billboards.size(), x.billboards) << x.name;
    EXPECT_TRUE(closed(e)) << x.name;
    EXPECT_EQ(e.native_painter_root_preflight(), std::nullopt) << x.name;
  }
  EXPECT_EQ(models->stats.unsupported_opcodes.size(), 0u);
  EXPECT_EQ(models->stats.step_limit_stops, 0u);
  // The wedge's derived slots: the stern's middle and the cockpit on the ridge.
  const ModelEntry& wedge = models->entries[2];
  EXPECT_NE(std::find(wedge.positions.begin(), wedge.positions.end(), Vec3d{0, 0, 30}), wedge.positions.end());
  EXPECT_NE(std::find(wedge.positions.begin(), wedge.positions.end(), Vec3d{0, 2, -50}), wedge.positions.end());
}

ModelCollection read(const testkit::SectionBytes& section) {
  auto models = parse_models(section.header, section.payload);
  EXPECT_TRUE(models) << models.error().to_string();
  return models ? std::move(*models) : ModelCollection{};
}

CollisionWalkResult hit(double nx, double ny, double nz, double depth) { return CollisionHit{{nx, ny, nz}, depth}; }
const CollisionWalkResult none = MaybeHit{};

TEST(SampleModels, Collide) {
  const ModelCollection models = read(testkit::sample_model_section());
  ASSERT_EQ(models.entries.size(), 3u);
  const ModelEntry& cube = models.entries[0];
  const ModelEntry& pyramid = models.entries[1];
  const ModelEntry& wedge = models.entries[2];
  const testkit::ModelPool pool;
  const VariableBanks variables;
  const auto against = [&](const ModelEntry& m, const SphereQuery& q) {
    return walk_collision_program(pool, m, IDENTITY, {0, 0, 0}, variables, {}, 0, q);
  };
  // The cube is the solid of its faces: a sphere 5 into its back face, one
  // just outside, one outside the bounding sphere.
  EXPECT_EQ(against(cube, {{0, 0, 55}, 20}), hit(0, 0, 1, 5));
  EXPECT_EQ(against(cube, {{0, 0, 65}, 20}), none);
  EXPECT_EQ(against(cube, {{0, 0, 200}, 20}), none);
  // Two cubes: the pair walk takes planes as touched, pointing toward B.
  const ModelPairQuery other_cube{cube, variables, pool, IDENTITY};
  EXPECT_EQ(walk_collision_program(pool, cube, IDENTITY, {75, 0, 0}, variables, {}, 0, other_cube), hit(-1, 0, 0, 1));
  EXPECT_EQ(walk_collision_program(pool, cube, IDENTITY, {300, 0, 0}, variables, {}, 0, other_cube), none);

  // The pyramid standing on flat ground sinks its broad sphere 25 deep.
  terrain::TerrainGrid flat;
  flat.cells.assign(terrain::CELL_COUNT, terrain::TerrainCell{});
  const std::uint64_t on_the_ground = 128 | std::uint64_t{128} << 32;
  EXPECT_EQ(pyramid.collide_terrain_raw_oriented(flat, on_the_ground, IDENTITY, variables), hit(0, 1, 0, 25));
  EXPECT_EQ(cube.collide_terrain_raw_oriented(flat, on_the_ground, IDENTITY, variables),
            CollisionWalkResult{std::unexpected(ModelCollisionError::non_sphere_terrain_primitive(0x8a))});

  // The wedge's staged effects: nose, stern and both engines.
  const auto points = wedge.staged_effect_points_raw({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, variables, pool);
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(*points, (std::vector<StagedEffectPoint>{
                         {0, 0, -60, 20, 0}, {0, 0, 30, 25, 6}, {8, 12, 34, 12, 10}, {-8, 12, 34, 12, 11}}));
}

TEST(SampleModels, SyntheticBoxesCollideAsTheirBoxes) {
  testkit::SyntheticLevel level;
  level.models = 12;
  const ModelCollection models = read(level.models_section());
  ASSERT_EQ(models.entries.size(), 12u);
  const testkit::ModelPool pool;
  const VariableBanks variables;
  // Just above the floor inside each box: the floor is the nearest face.
  for (std::size_t i = 3; i < models.entries.size(); ++i) {
    EXPECT_EQ(walk_collision_program(pool, models.entries[i], IDENTITY, {0, 0, 0}, variables, {}, 0,
                                     SphereQuery{{0, 1, 0}, 10}),
              hit(0, -1, 0, 11))
        << i;
  }
}

TEST(SampleModels, BoxSizedSpheresStandOnTheirFeetAndMeetShotsWhereTheirBoxesDid) {
  testkit::SyntheticLevel boxes;
  boxes.models = 12;
  testkit::SyntheticLevel spheres = boxes;
  spheres.box_sized_sphere_models = {4, 9};
  const ModelCollection as_boxes = read(boxes.models_section());
  const ModelCollection as_spheres = read(spheres.models_section());
  ASSERT_EQ(as_spheres.entries.size(), 12u);
  const testkit::ModelPool pool;
  const VariableBanks variables;
  terrain::TerrainGrid flat;
  flat.cells.assign(terrain::CELL_COUNT, terrain::TerrainCell{});
  const CollisionWalkResult refused{std::unexpected(ModelCollisionError::non_sphere_terrain_primitive(0x8a))};
  const auto at = [](std::int16_t x, std::int16_t y, std::int16_t z) {
    return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
  };
  for (const std::size_t i : {4u, 9u}) {
    const ModelEntry& box = as_boxes.entries[i];
    const ModelEntry& sphere = as_spheres.entries[i];
    // The box's half-width: the x of its far corners.
    ASSERT_FALSE(box.positions.empty()) << i;
    const double half = std::ranges::max(box.positions, {}, [](const Vec3d& p) { return p[0]; })[0];
    ASSERT_GT(half, 0) << i;
    const auto shot = [&](const ModelEntry& m, const Vec3d& centre) {
      return walk_collision_program(pool, m, IDENTITY, {0, 0, 0}, variables, {}, 0, SphereQuery{centre, 10});
    };
    // A shot 5 into the box's side at its top meets the sphere as deep, and
    // one just clear of the side misses both.
    EXPECT_EQ(shot(box, {half + 5, half, 0}), hit(1, 0, 0, 5)) << i;
    EXPECT_EQ(shot(sphere, {half + 5, half, 0}), hit(1, 0, 0, 5)) << i;
    EXPECT_EQ(shot(sphere, {half + 15, half, 0}), none) << i;
    // A low shot at the box's foot, where one sphere on the feet is narrow,
    // meets the body as it met the box.
    const double quarter = std::floor(half / 2);
    EXPECT_NE(shot(box, {half + 5, quarter, quarter}), none) << i;
    EXPECT_NE(shot(sphere, {half + 5, quarter, quarter}), none) << i;
    // Its feet are its origin: standing 10 into flat ground, it sinks 10
    // deep; set down on the ground it is not refused, as the box is.
    EXPECT_EQ(sphere.collide_terrain_raw_oriented(flat, at(128, -10, 128), IDENTITY, variables), hit(0, 1, 0, 10))
        << i;
    EXPECT_EQ(box.collide_terrain_raw_oriented(flat, at(128, -10, 128), IDENTITY, variables), refused) << i;
  }
  // The models not named keep their boxes.
  EXPECT_EQ(as_spheres.entries[5].collide_terrain_raw_oriented(flat, at(128, -10, 128), IDENTITY, variables), refused);
}

}  // namespace
}  // namespace qel_formats::models::sample_models_test
