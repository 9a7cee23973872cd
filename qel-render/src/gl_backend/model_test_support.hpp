#pragma once

// What the tests of the model and sprite passes share: a renderer on a real
// context (Mesa under Xvfb in CI), a small square body to draw, and a log of
// the GL calls a pass makes where the pixels alone cannot tell.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/gl_test_fixture.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/x11_game_window.hpp"

namespace qel_render::gl_backend::model_test {

using Rgba = std::array<std::uint8_t, 4>;

inline constexpr std::uint32_t WIDTH = 320;
inline constexpr std::uint32_t HEIGHT = 240;
inline constexpr std::array<float, 3> SKY = {0.55f, 0.7f, 0.9f};
inline constexpr Rgba SKY_PIXEL = {140, 179, 230, 255};

inline Rgba pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
  return {frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2], frame.rgba[at + 3]};
}

inline bool near_colour(const Rgba& a, const Rgba& b, int tolerance = 2) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > tolerance) return false;
  }
  return true;
}

// A level view: 4:3, about 57 degrees high.
inline camera::Camera view(camera::Vec3 position = {0, 0, 0}, float yaw = 0.0f, float pitch = 0.0f) {
  camera::Camera c;
  c.position = position;
  c.yaw = yaw;
  c.pitch = pitch;
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  c.near = 0.25f;
  c.far = 400.0f;
  return c;
}

// A square of side 2 facing +z, made of two triangles, with whatever lists a
// test gives it. Untextured, unlit and red unless told otherwise.
struct Square {
  std::vector<std::array<double, 3>> vertices{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::vector<std::array<std::uint16_t, 3>> faces{{0, 1, 2}, {0, 2, 3}};
  std::vector<ModelMaterial> materials;
  std::vector<std::uint16_t> kinds;
  std::vector<std::uint8_t> hidden;
  std::vector<std::uint8_t> shade_modes;
  std::vector<FacePlane> planes;
  std::vector<NativePolygon> polygons;
  std::vector<FaceUvs> uvs{{{{0, 1}, {1, 1}, {1, 0}}}, {{{0, 1}, {1, 0}, {0, 0}}}};
  std::vector<ModelEdge> edges;
  std::vector<ModelMaterial> edge_materials;
  std::vector<EdgeExtension> extensions;
  std::vector<EdgeReceipt> receipts;
  bool with_receipts = false;
  std::array<float, 3> origin{0, 0, -5};

  explicit Square(std::array<float, 3> colour = {1, 0, 0}) {
    ModelMaterial m;
    m.colour = colour;
    materials = {m, m};
  }

  ModelBodySubmission body() const {
    ModelBodySubmission b;
    b.vertices = vertices;
    b.faces = faces;
    b.face_materials = materials;
    b.vertex_kinds = kinds;
    b.hidden_vertices = hidden;
    b.shade_modes = shade_modes;
    b.face_planes = planes;
    b.native_polygons = polygons;
    b.face_uvs = uvs;
    b.edges = edges;
    b.edge_materials = edge_materials;
    b.edge_extensions = extensions;
    if (with_receipts) b.edge_receipts = std::span<const EdgeReceipt>(receipts);
    b.origin = origin;
    b.admission_mode = 1;
    b.fog.source = ModelFogSource::Off;
    return b;
  }
};

// GL calls of interest, each logged with its first arguments and passed on.
struct GlCall {
  std::string name;
  std::array<double, 3> args{};
  bool operator==(const GlCall&) const = default;
};

struct GlCallLog {
  static inline std::vector<GlCall>* calls = nullptr;
  static inline GlApi real;

  std::vector<GlCall> log;
  GlApi& installed;
  GlApi saved;

  // Wraps the calls in `gl`, which must stay alive until the log goes.
  explicit GlCallLog(GlApi& gl) : installed(gl), saved(gl) {
    real = gl;
    calls = &log;
    gl.DepthMask = [](GLboolean f) {
      note("DepthMask", f);
      real.DepthMask(f);
    };
    gl.DepthFunc = [](GLenum f) {
      note("DepthFunc", f);
      real.DepthFunc(f);
    };
    gl.DepthRange = [](GLdouble n, GLdouble f) {
      note("DepthRange", n, f);
      real.DepthRange(n, f);
    };
    gl.Enable = [](GLenum cap) {
      note("Enable", cap);
      real.Enable(cap);
    };
    gl.Disable = [](GLenum cap) {
      note("Disable", cap);
      real.Disable(cap);
    };
    gl.Begin = [](GLenum mode) {
      note("Begin", mode);
      real.Begin(mode);
    };
    gl.BindTexture = [](GLenum target, GLuint t) {
      note("BindTexture", t);
      real.BindTexture(target, t);
    };
    gl.ActiveTexture = [](GLenum unit) {
      note("ActiveTexture", unit);
      real.ActiveTexture(unit);
    };
    gl.UseProgram = [](GLuint p) {
      note("UseProgram", p);
      real.UseProgram(p);
    };
    gl.Uniform1f = [](GLint at, GLfloat v) {
      note("Uniform1f", at, v);
      real.Uniform1f(at, v);
    };
    gl.PolygonOffset = [](GLfloat f, GLfloat u) {
      note("PolygonOffset", f, u);
      real.PolygonOffset(f, u);
    };
    gl.Color4f = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
      note("Color4f", r, g, a);
      real.Color4f(r, g, b, a);
    };
  }
  ~GlCallLog() {
    installed = saved;
    calls = nullptr;
  }
  GlCallLog(const GlCallLog&) = delete;
  GlCallLog& operator=(const GlCallLog&) = delete;

  static void note(const char* name, double a = 0, double b = 0, double c = 0) {
    if (calls != nullptr) calls->push_back({name, {a, b, c}});
  }
  bool contains(const GlCall& call) const { return std::find(log.begin(), log.end(), call) != log.end(); }
  std::size_t count(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const GlCall& c) { return c.name == name; }));
  }
  // The value a uniform location was last given, if it was set.
  std::optional<double> uniform(GLint location) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->name == "Uniform1f" && it->args[0] == location) return it->args[1];
    }
    return std::nullopt;
  }
};

class GlModelTest : public gl_test::GlRendererFixture<WIDTH, HEIGHT> {
 protected:
  // Starts a world frame over the sky.
  void begin(const camera::Camera& c = view()) {
    r->begin_scene(true);
    r->clear(SKY[0], SKY[1], SKY[2]);
    r->set_camera(c);
  }
  CapturedFrame frame() { return *r->capture_frame(true); }

  // The centre pixel of a frame with one body drawn over the sky.
  Rgba centre_of(const ModelBodySubmission& body, const camera::Camera& c = view()) {
    begin(c);
    r->draw_model_body(body);
    return pixel(frame(), WIDTH / 2, HEIGHT / 2);
  }

  GLint integer(GLenum what) {
    GLint value = -1;
    r->gl.GetIntegerv(what, &value);
    return value;
  }
};

}  // namespace qel_render::gl_backend::model_test
