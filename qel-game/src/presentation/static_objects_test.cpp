#include "qel_game/presentation/static_objects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>

#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::static_objects::static_objects_test {
namespace {

using testkit::RecordingRenderer;

// A world whose every cell carries object 1 with `cell_flags`; object 1 has
// the kind `kind` and the models 0, 1, 2, 0 by variant (the sample's cube,
// pyramid and wedge, global models 0 to 2); the level's sky is `sky`.
struct World {
  std::uint8_t cell_flags = 0;
  std::uint32_t kind = 1;
  bool water = false;  // a sea far above every object
  std::uint16_t sky = 0;

  resource_cache::ResourceCache cache() const {
    level::LevelState overlay;
    overlay.system_id = 2;
    const auto section = testkit::sample_model_section();
    overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));

    level::LevelState level;
    testkit::TerrainSpec spec = testkit::flat_terrain(2, 0x4000);
    if (!water) testkit::without_sea(spec);
    for (auto& cell : spec.cells) cell = {2, 1, cell_flags};
    level.terrain = testkit::terrain_grid(spec);
    level.anim_frames.emplace(qel_formats::anim_frames::RECORD_COUNT);
    (*level.anim_frames)[1].frames = {0, 1, 2, 0};
    (*level.anim_frames)[1].value = kind;
    level.level_desc.emplace();
    std::memcpy(level.level_desc->header.data() + qel_formats::levels::draw_field::SKY_MODEL, &sky, 2);

    std::vector<level::LevelState> layers;
    layers.push_back(std::move(overlay));
    layers.push_back(std::move(level));
    return resource_cache::ResourceCache(std::move(layers));
  }
};

qel_render::camera::Camera camera_at(float x, float z, float yaw = 0.0f, float pitch = 0.0f) {
  qel_render::camera::Camera c;
  c.position = {x, 8.0f, z};
  c.yaw = yaw;
  c.pitch = pitch;
  return c;
}

TEST(AuthoredSky, TwoCopiesScrollAtHalfSpeedInXAndFollowZ) {
  const auto at = sky_copy_positions(camera_at(100.0f, 60.0f));
  EXPECT_EQ(at[0], (std::array{50.0f, 0.0f, 60.0f}));
  EXPECT_EQ(at[1], (std::array{-78.0f, 0.0f, 60.0f}));

  // Drawn: one body per copy, at those places.
  const auto cache = World{.sky = 1}.cache();
  model_color::ModelMaterialCache materials;
  RecordingRenderer r;
  draw_authored_sky_model(r, cache, std::nullopt, materials, camera_at(100.0f, 60.0f), 0, nullptr, {});
  const auto bodies = r.all<RecordingRenderer::ModelBody>();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].origin, at[0]);
  EXPECT_EQ(bodies[1].origin, at[1]);
}

TEST(AuthoredSky, OverrideWithTagOneChoosesTheModelEvenWhenItIsNone) {
  struct Case {
    std::uint16_t level_sky;
    std::optional<SkyOverride> override_;
    std::optional<std::uint16_t> drawn;
  };
  const Case cases[] = {
      {1, std::nullopt, 1},
      {0, std::nullopt, std::nullopt},
      {1, SkyOverride{1, 0}, std::nullopt},  // the override's 0 hides the level's sky
      {1, SkyOverride{1, 2}, 2},
      {1, SkyOverride{0, 2}, 1},  // any other tag leaves the level's
  };
  for (const Case& c : cases) {
    const auto cache = World{.sky = c.level_sky}.cache();
    EXPECT_EQ(sky_model(cache, c.override_), c.drawn) << c.level_sky;
  }
}

TEST(StaticObjects, PitchOffsetIsFlatForALevelViewAndPullsInWhenSteep) {
  struct Case {
    float pitch;
    std::int32_t offset;
  };
  const float half_pi = std::numbers::pi_v<float> / 2.0f;
  const Case cases[] = {
      {0.0f, 512},       {0.3f, 512},       // sin 0.296: still level
      {-0.75f, 512},                        // sin -0.682 lies above -0.6875
      {-0.8f, 297},                         // sin -0.717: 512 + floor((q + 0x58000000) × 7168 / 2^31)
      {-half_pi, -1728}, {half_pi, -1729},  // the upward end wraps round
  };
  for (const auto [pitch, offset] : cases) EXPECT_EQ(static_pitch_offset(pitch), offset) << pitch;
}

TEST(StaticObjects, GameCameraWindowStartsBeyondThePitchOffsetAndWraps) {
  const auto cache = World{.cell_flags = 0x10}.cache();  // variant 2: model 2
  // Camera raw x 25677 (cell 100), raw z 15539 (cell 60): rows from
  // ((15539 + 512) >> 8) + 1 = 63, columns from 100 - 3 + 1 = 98.
  const auto camera = camera_at(25677.0f / 256.0f, 15539.0f / 256.0f);
  const auto taken = static_candidates(cache, camera, false, {8, 5});
  ASSERT_EQ(taken.size(), 5u * 4u);
  EXPECT_EQ(taken.front().cell_x, 98);
  EXPECT_EQ(taken.front().cell_z, 63);
  EXPECT_EQ(taken[4].cell_x, 102);
  EXPECT_EQ(taken.back().cell_z, 66);
  EXPECT_EQ(taken.front().position, (std::array{98.5f, 0.25f, 63.5f}));  // four corners of height 2: 8 × 8 / 256
  for (const auto& c : taken) EXPECT_EQ(c.model, 2);

  // Near x = 0 the window wraps to cell 255, placed next to the camera.
  const auto edge = static_candidates(cache, camera_at(1.0f, 60.0f), false, {8, 5});
  ASSERT_FALSE(edge.empty());
  EXPECT_EQ(edge.front().cell_x, 255);
  EXPECT_FLOAT_EQ(edge.front().position[0], -0.5f);

  struct Size {
    std::uint32_t width, depth;
    std::size_t count;
  };
  for (const auto [width, depth, count] : {Size{3, 30, 0}, Size{52, 1, 0}, Size{4, 2, 1}, Size{52, 30, 49 * 29}})
    EXPECT_EQ(static_candidates(cache, camera, false, {width, depth}).size(), count) << width << 'x' << depth;
}

TEST(StaticObjects, FreeCameraTakesCellsAheadWithinHalfTheWidth) {
  const auto cache = World{}.cache();
  // Looking along -z: near = 512 / 256 + 1 = 3, far = 3 + 4 = 7, half width 2.5.
  const auto taken = static_candidates(cache, camera_at(100.5f, 60.5f), true, {8, 5});
  std::set<std::int32_t> rows, columns;
  for (const auto& c : taken) {
    rows.insert(c.cell_z);
    columns.insert(c.cell_x);
  }
  EXPECT_EQ(rows, (std::set<std::int32_t>{54, 55, 56, 57}));
  EXPECT_EQ(columns, (std::set<std::int32_t>{98, 99, 100, 101, 102}));
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.front().cell_z, 54);  // rows ascending, then columns
  EXPECT_EQ(taken.front().cell_x, 98);
}

TEST(StaticObjects, BurningObjectsGiveFireAndSmokeByWaterButKindNineNever) {
  struct Case {
    std::uint32_t kind;
    bool water;
    std::set<std::uint8_t> classes;  // the particle classes that may appear
    bool burns;
  };
  const Case cases[] = {
      {0, false, {20, 21}, true},  // fire and smoke in the air
      {0, true, {42, 43}, true},   // bubbles under the sea
      {1, false, {20}, true},      // fire, no smoke
      {9, false, {}, false},       // never burns visibly: not one random step
  };
  for (const Case& c : cases) {
    const auto cache = World{.cell_flags = 0x08, .kind = c.kind, .water = c.water}.cache();
    model_color::ModelMaterialCache materials;
    RecordingRenderer r;
    world_fx::WorldFx fx;
    fx.random.state = 99;
    qel_render::TerrainLightWindow light;
    draw_static_terrain_objects(r, cache, materials, camera_at(100.0f, 60.0f), false, {52, 30}, light, 0, fx, nullptr,
                                {}, false);
    std::set<std::uint8_t> seen;
    for (const auto& p : fx.pool.particles)
      if (p) seen.insert(p->particle_class);
    if (c.burns) {
      EXPECT_FALSE(seen.empty()) << c.kind;
      for (const auto cls : seen) EXPECT_TRUE(c.classes.contains(cls)) << c.kind << ' ' << int{cls};
    } else {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(fx.random.state, 99u);
    }
    // Every candidate is drawn, burning or not.
    EXPECT_EQ(r.all<RecordingRenderer::ModelBody>().size(), 49u * 29u) << c.kind;
  }
}

}  // namespace
}  // namespace qel_game::static_objects::static_objects_test
