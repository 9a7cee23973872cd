/*
 * Checks the projection from table to culling: how from_cache merges and rejects layers, what
 * apply_to and starting_camera write into a camera, when the frame's frustum is enabled, and where
 * a model root leaves it. Most cases build small caches by hand through system_overlay and
 * cache_of; one runs the sample installation through a real session. The layer lists run from
 * oldest to newest, since that order decides which value wins.
 */
#include "qel_game/presentation/world_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"

namespace qel_game::world_projection::world_projection_test {
namespace {

using level::LevelState;
using resource_cache::ResourceCache;

// Builds a layer with nothing but an id and a table. An empty id compares unequal to 2, so
// from_cache must skip such a layer even though its table is complete.
LevelState system_overlay(std::optional<std::uint32_t> id, std::vector<std::uint32_t> second_section) {
  LevelState s;
  s.system_id = id;
  s.fixup_code = qel_formats::system::FixupTable{std::move(second_section)};
  return s;
}

// A cache whose preload layers are `preload`, oldest first, and whose
// auxiliary layers (newer than every preload layer) are `auxiliary`.
ResourceCache cache_of(std::vector<LevelState> preload, std::vector<LevelState> auxiliary = {}) {
  ResourceCache cache(std::move(preload));
  for (auto& level : auxiliary) cache.add_auxiliary(std::move(level), std::nullopt);
  return cache;
}

// The centre is exactly half the viewport, so both lens offsets come out as 0: 640 - 2 × 320 = 0
// and 2 × 240 / 480 - 1 = 0.
constexpr WorldProjectionViewport SAMPLE_VALUES{320, 320, 640, 480, 320, 240};

TEST(WorldProjection, SampleInstallationThroughTheRealCache) {
  testkit::TempDir dir;
  // The session below opens this directory, so the test stops here if the tool fails to fill it.
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  // The high-tier copy of system overlay 2, as the set-up adds it.
  ASSERT_TRUE(session->load_auxiliary_ovl(2, 1));
  const auto projection = WorldProjection::from_cache(session->cache());
  ASSERT_TRUE(projection);
  EXPECT_EQ(projection->values, SAMPLE_VALUES);

  // A 16:9 window against a 4:3 projection: the aspect must follow the window while the field of
  // view stays the projection's. The starting camera's 1.0472 differs from the expected angle, so
  // the checks fail if apply_to leaves it alone.
  qel_render::camera::Camera camera = starting_camera(1280, 720);
  projection->apply_to(camera, 1280, 720);
  // Half the height over the focal length is 240 / 320 = 0.75, and twice its arctangent is about
  // 1.2870 radians.
  EXPECT_NEAR(camera.fov_y, 1.2870f, 5e-5f);
  EXPECT_FLOAT_EQ(camera.fov_y, 2.0f * std::atan(0.75f));
  EXPECT_NEAR(camera.aspect, 1.7778f, 5e-5f);
  EXPECT_EQ(camera.projection_offset, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(authored_world_projection(session->cache()));

  // The same cache with a system overlay 2 whose table stops at five values.
  ResourceCache five = cache_of({system_overlay(2, {320, 320, 640, 480, 320})});
  // The sixth slot stays empty, and one empty slot is enough to refuse the whole projection.
  EXPECT_FALSE(WorldProjection::from_cache(five));
  EXPECT_EQ(authored_world_projection(five).error(), "System level 2 has no valid authored world projection");
}

TEST(WorldProjection, FromCacheTakesEachValueFromTheNewestLayerThatHasIt) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint32_t>> system2_tables;  // oldest first
    std::optional<WorldProjectionViewport> projection;
  };
  // The tables hold unsigned words; from_cache reads this one as -1.
  const std::uint32_t minus_one = 0xFFFFFFFF;
  const Case cases[] = {
      {"six values", {{320, 320, 640, 480, 320, 240}}, SAMPLE_VALUES},
      {"more than six", {{320, 320, 640, 480, 320, 240, 7, 8}}, SAMPLE_VALUES},
      {"five values", {{320, 320, 640, 480, 320}}, std::nullopt},
      {"none", {{}}, std::nullopt},
      {"the newest layer wins", {{1, 1, 1, 1, 1, 1}, {320, 320, 640, 480, 320, 240}}, SAMPLE_VALUES},
      // The newest table has four values; the last two come from the older one.
      {"a short newer table", {{1, 1, 1, 1, 320, 240}, {320, 320, 640, 480}}, SAMPLE_VALUES},
      {"focal x 0", {{0, 320, 640, 480, 320, 240}}, std::nullopt},
      {"focal y negative", {{320, minus_one, 640, 480, 320, 240}}, std::nullopt},
      {"width 0", {{320, 320, 0, 480, 320, 240}}, std::nullopt},
      {"height negative", {{320, 320, 640, minus_one, 320, 240}}, std::nullopt},
      // The centre may lie anywhere.
      {"centre off the screen",
       {{320, 320, 640, 480, minus_one, 0}},
       WorldProjectionViewport{320, 320, 640, 480, -1, 0}},
      {"a newer invalid value hides an older valid one", {{320, 320, 640, 480, 320, 240}, {320, 320, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<LevelState> layers;
    for (const auto& table : c.system2_tables) layers.push_back(system_overlay(2, table));
    const auto projection = WorldProjection::from_cache(cache_of(std::move(layers)));
    // Presence is compared first, and a mismatch ends the test, so both optionals hold a value
    // when they are dereferenced below.
    ASSERT_EQ(projection.has_value(), c.projection.has_value()) << c.what;
    if (projection) {
      EXPECT_EQ(projection->values, *c.projection) << c.what;
    }
  }
}

TEST(WorldProjection, OnlySystemOverlay2CountsAndAuxiliaryCopiesAreNewer) {
  std::vector<LevelState> preload;
  preload.push_back(system_overlay(2, {100, 100, 200, 200, 100, 100}));
  // Six ones would pass every range check, so if this layer or the next were wrongly accepted, the
  // result would show ones instead of the values of overlay 2.
  preload.push_back(system_overlay(3, {1, 1, 1, 1, 1, 1}));  // newer, but another overlay
  preload.push_back(system_overlay(std::nullopt, {1, 1, 1, 1, 1, 1}));
  auto from_preload = WorldProjection::from_cache(cache_of(std::move(preload)));
  ASSERT_TRUE(from_preload);
  EXPECT_EQ(from_preload->values, (WorldProjectionViewport{100, 100, 200, 200, 100, 100}));

  std::vector<LevelState> older;
  older.push_back(system_overlay(2, {100, 100, 200, 200, 100, 100}));
  std::vector<LevelState> high_tier;
  high_tier.push_back(system_overlay(2, {320, 320, 640, 480, 320, 240}));
  // Both tables are complete and valid, so only the age of the layers can decide between them.
  EXPECT_EQ(WorldProjection::from_cache(cache_of(std::move(older), std::move(high_tier)))->values, SAMPLE_VALUES);

  // A layer of system overlay 2 without the table is passed over.
  std::vector<LevelState> gap;
  gap.push_back(system_overlay(2, {320, 320, 640, 480, 320, 240}));
  LevelState without;
  without.system_id = 2;
  // The newest layer has the right id but an unset table, so the walk has to go on to the older
  // layer instead of stopping at the first match on the id.
  gap.push_back(std::move(without));
  EXPECT_EQ(WorldProjection::from_cache(cache_of(std::move(gap)))->values, SAMPLE_VALUES);
}

TEST(WorldProjection, ApplyTo) {
  struct Case {
    WorldProjectionViewport values;
    std::uint32_t width;
    std::uint32_t height;
    float fov;
    float x_scale;
    float x_offset;
    float y_offset;
  };
  // One angle serves all cases, because each has a vertical focal length of 320 and a viewport
  // height of 480. The window's size does not enter into it.
  const float fov_480 = 2.0f * std::atan(0.75f);
  const Case cases[] = {
      {SAMPLE_VALUES, 1280, 720, fov_480, 1280.0f / 720.0f, 0.0f, 0.0f},
      {SAMPLE_VALUES, 640, 480, fov_480, 640.0f / 480.0f, 0.0f, 0.0f},
      // Focal lengths apart: the x scale follows fy / fx.
      {{400, 320, 640, 480, 320, 240}, 640, 480, fov_480, (640.0f / 480.0f) * 320.0f / 400.0f, 0.0f, 0.0f},
      // The centre off the middle shifts the lens.
      {{320, 320, 640, 480, 200, 300},
       640,
       480,
       fov_480,
       640.0f / 480.0f,
       240.0f / (640.0f / 480.0f * 480.0f),
       600.0f / 480.0f - 1.0f},
      // A height of 0 counts as 1 and a width of 0 as 1.
      {SAMPLE_VALUES, 800, 0, fov_480, 800.0f, 0.0f, 0.0f},
      {SAMPLE_VALUES, 0, 0, fov_480, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // For a width of 0 the starting aspect is 0 / 1 = 0; apply_to counts both sides as at least 1
    // and must replace it with 1.
    qel_render::camera::Camera camera = starting_camera(c.width, c.height);
    WorldProjection{c.values}.apply_to(camera, c.width, c.height);
    EXPECT_FLOAT_EQ(camera.fov_y, c.fov) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(camera.aspect, c.x_scale) << c.width << "x" << c.height;
    // For the centre at (200, 300) the x offset is (640 - 400) / (1.3333 × 480) = 0.375 and the y
    // offset 600 / 480 - 1 = 0.25.
    EXPECT_FLOAT_EQ(camera.projection_offset[0], c.x_offset) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(camera.projection_offset[1], c.y_offset) << c.width << "x" << c.height;
    EXPECT_TRUE(std::isfinite(camera.aspect));
    // Only the projection words change.
    EXPECT_EQ(camera.position, (std::array<float, 3>{128.0f, 30.0f, 128.0f}));
    EXPECT_EQ(camera.near, 0.1f);
    EXPECT_EQ(camera.far, 500.0f);
  }
}

TEST(WorldProjection, StartingCamera) {
  const qel_render::camera::Camera c = starting_camera(1024, 768);
  EXPECT_EQ(c.position, (std::array<float, 3>{128.0f, 30.0f, 128.0f}));
  EXPECT_EQ(c.yaw, 0.0f);
  EXPECT_EQ(c.pitch, -0.3f);
  EXPECT_EQ(c.fov_y, 1.0472f);
  EXPECT_EQ(c.near, 0.1f);
  EXPECT_EQ(c.far, 500.0f);
  EXPECT_EQ(c.aspect, 1024.0f / 768.0f);
  EXPECT_EQ(c.projection_offset, (std::array<float, 2>{0.0f, 0.0f}));
  // starting_camera does not set this field, so the check rests on the camera type's own default.
  EXPECT_FALSE(c.mirror);
  // A height of 0 divides as 1, which leaves the width itself as the aspect.
  EXPECT_EQ(starting_camera(640, 0).aspect, 640.0f);
}

TEST(WorldProjection, FrustumOfTheFrame) {
  // The frustum is the authored projection's whatever the window: what it
  // culls steers the world's random generator.
  const std::optional<WorldProjection> projection = WorldProjection{SAMPLE_VALUES};
  struct Case {
    const char* what;
    std::optional<WorldProjection> projection;
    bool free_camera;
    bool native_viewport;
    bool enabled;
  };
  // The first row meets all three conditions and each later row breaks exactly one, so every
  // condition is shown to disable the frustum by itself.
  const Case cases[] = {
      {"authored projection, native viewport", projection, false, true, true},
      {"free camera", projection, true, true, false},
      {"no native viewport", projection, false, false, false},
      {"no projection", std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    const ViewFrustum f = ViewFrustum::for_frame(c.projection, c.free_camera, c.native_viewport);
    EXPECT_EQ(f.enabled, c.enabled) << c.what;
    // A disabled frustum keeps default zeros, so its values are compared only when it is enabled.
    if (f.enabled) {
      EXPECT_EQ(f.values, SAMPLE_VALUES) << c.what;
    }
  }
}

TEST(WorldProjection, ModelRootInView) {
  LevelState models = system_overlay(2, {});
  // The model table is optional and must exist before entries can be added to it.
  models.models.emplace();
  // The radii become models 0 and 1 in this order, and the cases below refer to them by those
  // numbers. Model 7 therefore does not exist.
  for (std::uint16_t radius : {100, 0}) {
    qel_formats::models::ModelEntry e;
    // Read before the push, so the index equals the position the entry is about to take.
    e.index = models.models->entries.size();
    e.collision_radius = radius;
    models.models->entries.push_back(e);
  }
  std::vector<LevelState> layers;
  layers.push_back(std::move(models));
  const ResourceCache cache = cache_of(std::move(layers));
  const ViewFrustum on{true, SAMPLE_VALUES};
  const ViewFrustum off{};
  struct Case {
    const char* what;
    std::uint64_t model;
    std::array<std::int32_t, 3> origin;
    // Held by reference, so `on` and `off` must outlive the table of cases.
    const ViewFrustum& frustum;
    bool in_view;
  };
  // The near limit falls between -36 + 100 = 64, which passes, and -37 + 100 = 63, which does not.
  // On the left edge, -1443 gives -461,760 + 352,000 = -109,760, still above -110,000, while -1444
  // gives -110,080 and is culled.
  const Case cases[] = {
      {"straight ahead", 0, {0, 0, 1000}, on, true},
      {"behind", 0, {0, 0, -1000}, on, false},
      // e = vz + r must exceed 63: the radius lets a root just behind the eye count.
      {"depth -36, radius 100", 0, {0, 0, -36}, on, true},
      {"depth -37, radius 100", 0, {0, 0, -37}, on, false},
      {"far to the left, radius 0", 1, {-2000, 0, 1000}, on, false},
      // With e = 1100, f = 320 vx + 1100 × 320 must not fall below -r e = -110,000.
      {"left edge with the radius", 0, {-1443, 0, 1000}, on, true},
      {"past the left edge", 0, {-1444, 0, 1000}, on, false},
      {"frustum off", 1, {0, 0, -1000}, off, true},
      {"missing model", 7, {0, 0, -1000}, on, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_model_root_in_view(cache, c.model, c.origin, c.frustum), c.in_view) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::world_projection::world_projection_test
