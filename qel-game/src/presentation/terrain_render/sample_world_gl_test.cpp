// The sample installation's first world drawn through the OpenGL renderer with
// the frames its level builds: textured tiles, the shoreline and the sky.

#include <gtest/gtest.h>

#include <filesystem>

#include "qel_game/data/session.hpp"
#include "qel_game/world_fx/sky.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_game/world_fx/water.hpp"
#include "qel_render/gl_backend/gl_test_fixture.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "testkit/process.hpp"

namespace qel_game::terrain_render::sample_world_gl_test {
namespace {

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;
constexpr std::array<float, 3> WATER = {0.12f, 0.32f, 0.52f};

class SampleWorldGl : public qel_render::gl_backend::gl_test::GlRendererFixture<WIDTH, HEIGHT> {};

TEST_F(SampleWorldGl, TheFirstWorldWithItsOwnFramesMatchesItsReviewedImage) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(13, 1));
  const auto& records = session->cache().layers();

  const auto frames = build_terrain_frames(records, *r);
  const auto sea = water::build_water_frames(records, *r);
  const auto sky = sky::build_sky_background(records);
  ASSERT_TRUE(frames);
  ASSERT_TRUE(sea);
  ASSERT_TRUE(sky);
  EXPECT_FALSE(frames->native_sprites);  // only the software renderer makes them

  const auto& terrain = *session->cache().level_layer()->level.terrain;
  qel_render::camera::Camera camera;
  // Over the island's west coast, looking along it: hills of grass banded by
  // their light, the beach, the shoreline's foam and the sea, the fog closing
  // the view in the sky's colour.
  camera.position = {50.0f, 9.0f, 102.0f};
  camera.yaw = 2.9f;
  camera.pitch = -0.45f;
  camera.fov_y = 1.0f;
  camera.aspect = 4.0f / 3.0f;
  camera.near = 0.25f;
  camera.far = 400.0f;
  r->begin_scene(true);
  r->clear((*sky)[0], (*sky)[1], (*sky)[2]);
  r->set_fog(true, 18.0f, 30.0f, *sky);
  r->set_camera(camera);
  r->draw_terrain(terrain, {}, &*frames, nullptr, 8000);
  r->draw_water(terrain, static_cast<float>(terrain.sea_level()) / 256.0f, WATER, 40, &*sea);
  const auto frame = r->capture_frame(true);
  ASSERT_TRUE(frame);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, std::filesystem::path(__FILE__).parent_path() / "sample_world_golden.png");
}

}  // namespace
}  // namespace qel_game::terrain_render::sample_world_gl_test
