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

namespace qel_render::sw_world_test {

using sw_backend::SoftwareRenderer;
namespace painter = qel_formats::models::painter;

// A 3 x 3 rotation in Q31 from floats.
inline std::array<std::int32_t, 9> q31(const std::array<float, 9>& m) {
  std::array<std::int32_t, 9> out{};
  for (std::size_t k = 0; k < 9; ++k) {
    const double v = std::round(static_cast<double>(m[k]) * 2147483648.0);
    out[k] = static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  }
  return out;
}

// The native view: x right, y up, z ahead at yaw 0; `pitch` looks down.
inline NativeWorldViewport native_view(std::array<float, 3> position, float yaw, float pitch, std::uint32_t tag = 1) {
  const float sa = std::sin(yaw), ca = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
  NativeWorldViewport v;
  v.tag = tag;
  for (std::size_t k = 0; k < 3; ++k) v.camera_raw[k] = static_cast<std::int32_t>(std::lround(position[k] * 256.0f));
  v.rotation_q31 = q31({ca, 0.0f, -sa, sa * sp, cp, ca * sp, sa * cp, -sp, ca * cp});
  return v;
}

// A projection of a w x h frame about 60 degrees high.
inline SceneProjectionAuthority native_projection(std::uint32_t w = 640, std::uint32_t h = 480) {
  const auto focal = static_cast<std::int32_t>(std::lround(h / 2.0 / std::tan(0.5236)));
  return sw_model::native_authority(
      1, {focal, focal, w, h, static_cast<std::int32_t>(w / 2), static_cast<std::int32_t>(h / 2)});
}

// Level n adds n to each 5-bit channel of a flat colour.
inline std::vector<LightEntry> light_table() {
  std::vector<LightEntry> table;
  for (std::uint8_t n = 0; n < 8; ++n) {
    const auto add = static_cast<std::uint8_t>(n * 0x10);
    table.push_back({add, add, add, static_cast<std::uint8_t>(17 + 2 * n)});
  }
  return table;
}

inline ModelMaterial colour(std::uint16_t rgb555) {
  ModelMaterial m;
  m.colour_from_word = 1;
  m.colour_word = rgb555;
  return m;
}

// A box of half size 1 around its origin, each side a quad of two triangles
// with its plane and normal, lit flat; side colours as given.
struct Box {
  std::vector<std::array<double, 3>> vertices{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  std::vector<std::array<std::uint16_t, 3>> faces;
  std::vector<NativePolygon> polygons;
  std::vector<Normal> normals;
  std::vector<FacePlane> planes;
  std::vector<std::uint8_t> shade_modes;
  std::vector<ModelMaterial> materials;
  std::vector<LightEntry> lights = light_table();
  std::vector<painter::ModelPainterOp> program;

  explicit Box(const std::array<std::uint16_t, 6>& colours = {0x4210, 0x4210, 0x4210, 0x4210, 0x4210, 0x4210}) {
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
    ModelBodySubmission b;
    b.vertices = vertices;
    b.faces = faces;
    b.native_polygons = polygons;
    b.face_normals = normals;
    b.face_planes = planes;
    b.shade_modes = shade_modes;
    b.face_materials = materials;
    b.light_table = lights;
    b.light_vector = {-40, 70, -50};
    b.light_bias = 2;
    b.basis = basis;
    b.origin = origin;
    b.scale = scale;
    b.radius = 2;
    b.admission_mode = 1;
    b.fog.source = ModelFogSource::Scene;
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
