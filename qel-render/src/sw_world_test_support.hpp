#pragma once

// What the tests of the software backend's world passes share: a renderer on
// a hidden window, the native view and projection of the ground, a box body
// written out by hand, and the records a flush draws.

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qel_formats/models/painter.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/software/record_writer.hpp"
#include "qel_render/sw_backend.hpp"
#include "qel_render/sw_model.hpp"
#include "testkit/model_bodies.hpp"
#include "testkit/native_view.hpp"

namespace qel_render::sw_world_test {

using sw_backend::SoftwareRenderer;
namespace painter = qel_formats::models::painter;

using testkit::native_projection;
using testkit::native_view;

inline ModelMaterial colour(std::uint16_t rgb555) {
  ModelMaterial m;
  m.colour_from_word = 1;
  m.colour_word = rgb555;
  return m;
}

// A box of half size 1 around its origin, each side a quad of two triangles
// with its plane and normal, lit flat; side colours as given.
struct Box : testkit::ModelBody {
  std::vector<painter::ModelPainterOp> program;

  explicit Box(const std::array<std::uint16_t, 6>& colours = {0x4210, 0x4210, 0x4210, 0x4210, 0x4210, 0x4210}) {
    vertices = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    // Sides -z, +z, -x, +x, -y, +y.
    const std::array<std::array<std::uint16_t, 4>, 6> sides = {
        {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}}};
    const std::array<std::array<std::int32_t, 3>, 6> out = {
        {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}}};
    for (std::size_t s = 0; s < 6; ++s) {
      const auto& c = sides[s];
      const Normal n = {static_cast<float>(out[s][0]), static_cast<float>(out[s][1]), static_cast<float>(out[s][2])};
      for (const auto& tri : {std::array<std::uint16_t, 3>{c[0], c[1], c[2]}, {c[0], c[2], c[3]}}) {
        faces.push_back(tri);
        polygons.push_back({1, c});
        normals.push_back(n);
        planes.push_back(
            {1, {static_cast<double>(n[0]), static_cast<double>(n[1]), static_cast<double>(n[2])}, out[s]});
        shade_modes.push_back(SHADE_FLAT);
        materials.push_back(colour(colours[s]));
      }
    }
  }

  ModelBodySubmission body(const std::array<float, 3>& origin, float scale = 100.0f,
                           const std::array<float, 9>& basis = {1, 0, 0, 0, 1, 0, 0, 0, 1}) const {
    ModelBodySubmission b = ModelBody::body(basis, origin, scale);
    b.radius = 2;
    b.painter_program = program;
    return b;
  }
};

// A flat square of side 2 facing the camera (+z toward a camera looking down
// -z), one quad of two triangles, unlit.
struct Square {
  std::vector<std::array<double, 3>> vertices{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::vector<std::array<std::uint16_t, 3>> faces{{0, 1, 2}, {0, 2, 3}};
  std::vector<NativePolygon> polygons{{1, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}};
  std::vector<ModelMaterial> materials;

  explicit Square(std::uint16_t rgb555) : materials{colour(rgb555), colour(rgb555)} {}

  ModelBodySubmission body(const std::array<float, 3>& origin, float scale = 100.0f) const {
    ModelBodySubmission b;
    b.vertices = vertices;
    b.faces = faces;
    b.native_polygons = polygons;
    b.face_materials = materials;
    b.origin = origin;
    b.scale = scale;
    b.admission_mode = 1;
    b.fog.source = ModelFogSource::Off;
    return b;
  }
};

// A camera at `position` looking down -z, 4:3, about 57 degrees high.
inline camera::Camera camera_at(camera::Vec3 position, float yaw = 0.0f, float pitch = 0.0f) {
  camera::Camera c;
  c.position = position;
  c.yaw = yaw;
  c.pitch = pitch;
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  return c;
}

// The colour word a flat record carries (the first word after its corners).
inline std::uint32_t record_word(const software::TracedRecord& r, std::size_t at) {
  return static_cast<std::uint32_t>(r.bytes[at]) | (static_cast<std::uint32_t>(r.bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(r.bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(r.bytes[at + 3]) << 24);
}

class SoftwareWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  void TearDown() override {
    renderer.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  SoftwareRenderer& make(std::uint32_t width = 640, std::uint32_t height = 480) {
    SDL_Window* window =
        SDL_CreateWindow("QEL", 0, 0, static_cast<int>(width), static_cast<int>(height), SDL_WINDOW_HIDDEN);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    auto made = SoftwareRenderer::create(window::SdlWindow(window), width, height);
    if (!made) throw std::runtime_error(made.error());
    renderer = std::move(*made);
    return *renderer;
  }

  // Starts a world frame over a sky blue.
  void begin(const camera::Camera& c) {
    renderer->begin_scene(true);
    renderer->clear(0.55f, 0.7f, 0.9f);
    renderer->set_camera(c);
  }

  std::unique_ptr<SoftwareRenderer> renderer;
};

}  // namespace qel_render::sw_world_test
