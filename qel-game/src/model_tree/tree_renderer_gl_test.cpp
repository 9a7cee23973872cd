// The sample installation's models drawn as trees through the OpenGL
// renderer, standing on the first world's ground, against a reviewed picture.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/data/session.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/gl_backend/model_test_support.hpp"
#include "testkit/process.hpp"

namespace qel_game::model_tree::tree_renderer_gl_test {
namespace {

namespace gl = qel_render::gl_backend;
using gl::model_test::GlModelTest;

using SampleTreesGl = GlModelTest;

TEST_F(SampleTreesGl, TheSampleModelsDrawnAsTreesMatchTheirReviewedImage) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(13, 1));
  const resource_cache::ResourceCache& cache = session->cache();
  const auto& terrain = *cache.level_layer()->level.terrain;

  // A little above the island's ground, looking north over a row of models
  // that stand on it: the craft, the cube, the pyramid and a beacon behind.
  const float x = 40.0f;
  const float z = 100.0f;
  const float ground = terrain.height_at(x, z);
  qel_render::camera::Camera camera = gl::model_test::view({x, ground + 0.7f, z + 2.0f}, 0.0f, -0.25f);
  begin(camera);

  model_color::ModelMaterialCache materials;
  ModelTreeRenderer t = ModelTreeRenderer::new_world(*r, cache, materials, MaterialTint{}, 0);
  t.view_mode = 1;
  t.eye = camera.position;
  t.forward = {std::sin(camera.yaw) * std::cos(camera.pitch), std::sin(camera.pitch),
               -std::cos(camera.yaw) * std::cos(camera.pitch)};
  struct Placed {
    std::uint64_t model;
    float dx, dz, yaw;
  };
  for (const Placed& p : {Placed{3, 1.6f, -2.6f, 0.4f}, Placed{0, -1.0f, 0.0f, 2.2f}, Placed{1, -0.3f, 0.2f, 0.6f},
                          Placed{2, 0.5f, 0.9f, 0.2f}}) {
    const float px = x + p.dx;
    const float pz = z + p.dz;
    ASSERT_NE(cache.global_model(p.model), nullptr) << p.model;
    t.draw_linked_with_transform(p.model, qel_render::camera::orientation_from_ypr(p.yaw, 0.0f, 0.0f),
                                 {px, terrain.height_at(px, pz) + 0.2f, pz}, 8, PhaseValues{}, nullptr);
  }
  const qel_render::CapturedFrame image = frame();
  gl::golden::expect_matches_reviewed(image,
                                      std::filesystem::path(__FILE__).parent_path() / "sample_trees_golden.png");
}

}  // namespace
}  // namespace qel_game::model_tree::tree_renderer_gl_test
