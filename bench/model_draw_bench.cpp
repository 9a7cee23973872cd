// Model bodies on the OpenGL backend (run under xvfb-run -a on a machine
// without a display). A frame of 100 bodies of 2,000 lit faces each goes
// through draw_model_body, one glBegin/glEnd per face as the painter order
// asks; glFinish closes each frame so that the driver's work is counted too.
// The vertex side alone: 10,000 vertices resolved and admitted, with every
// fourth one derived from two others.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gl_bench_support.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/model_near.hpp"
#include "testkit/model_bodies.hpp"
#include "bench_main.hpp"

namespace model_draw_bench {

namespace {

using qel_render::gl_backend::GlRenderer;

constexpr std::array<float, 3> SKY = {0.55f, 0.7f, 0.9f};

// A rippled sheet of 25 × 40 quads: 1,066 vertices and 2,000 triangles, lit
// flat, each with its plane, colour word and normal.
testkit::ModelBody rippled_sheet() {
  constexpr int columns = 25;
  constexpr int rows = 40;
  testkit::ModelBody body;
  for (int z = 0; z <= rows; ++z) {
    for (int x = 0; x <= columns; ++x) {
      body.vertices.push_back({x * 4.0 - 50.0, 6.0 * std::sin(x * 0.7) * std::cos(z * 0.45), z * 4.0 - 80.0});
    }
  }
  const auto at = [&](int x, int z) { return static_cast<std::uint16_t>(z * (columns + 1) + x); };
  for (int z = 0; z < rows; ++z) {
    for (int x = 0; x < columns; ++x) {
      for (const auto& t : {std::array{at(x, z), at(x, z + 1), at(x + 1, z + 1)},
                            std::array{at(x, z), at(x + 1, z + 1), at(x + 1, z)}}) {
        body.faces.push_back(t);
        const auto& a = body.vertices[t[0]];
        const auto& b = body.vertices[t[1]];
        const auto& c = body.vertices[t[2]];
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (auto& k : n) k /= length;
        body.normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
        // No plane: every face is drawn, none is culled.
        body.planes.push_back({0, a, {0, 0, 0}});
        body.materials.push_back(testkit::colour_material(static_cast<std::uint16_t>(1 + (x + z) % 12)));
        body.shade_modes.push_back(qel_render::SHADE_FLAT);
      }
    }
  }
  return body;
}

qel_render::camera::Camera overview() {
  qel_render::camera::Camera c;
  c.position = {0.0f, 14.0f, 16.0f};
  c.pitch = -0.6f;
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  c.near = 0.25f;
  c.far = 400.0f;
  return c;
}

// 100 sheets in a 10 × 10 field in front of the camera, each 5 × 8 units.
void BM_DrawModelBodies(benchmark::State& state) {
  GlRenderer* r = bench::gl_renderer(state);
  if (r == nullptr) return;
  // Arg 1 draws without the model program, on the fixed-function path.
  if (state.range(0) == 1) r->model_program.reset();
  using Finish = void (*)();
  const auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
  const testkit::ModelBody sheet = rippled_sheet();
  std::vector<qel_render::ModelBodySubmission> bodies;
  for (int i = 0; i < 100; ++i) {
    const auto basis = qel_render::camera::orientation_from_ypr(static_cast<float>(i) * 0.3f, 0.0f, 0.0f);
    bodies.push_back(sheet.body(basis, {(i % 10) * 6.0f - 27.0f, 0.0f, (i / 10) * -7.0f}, 5.0f));
  }
  for (auto _ : state) {
    r->begin_scene(true);
    r->clear(SKY[0], SKY[1], SKY[2]);
    r->set_camera(overview());
    for (const auto& body : bodies) r->draw_model_body(body);
    finish();
  }
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 100 * 2000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawModelBodies)->ArgName("fixed_function")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resolution and near-plane admission of 10,000 vertices, a quarter of them
// derived, the camera in the middle of them so that admission decides.
void BM_ResolveAndAdmit(benchmark::State& state) {
  constexpr std::size_t n = 10000;
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::uint16_t> kinds(n, 0);
  std::vector<qel_render::ModelVertexSlot> slots(n);
  for (std::size_t i = 0; i < n; ++i) {
    vertices.push_back({std::sin(i * 0.37) * 30.0, std::cos(i * 0.11) * 10.0, std::sin(i * 0.071) * 40.0});
    if (i % 4 == 3) slots[i] = {5, static_cast<std::uint16_t>(i - 1), static_cast<std::uint16_t>(i - 3), {}};
  }
  qel_render::ModelBodySubmission body;
  body.vertices = vertices;
  body.vertex_kinds = kinds;
  body.vertex_slots = slots;
  body.basis = qel_render::camera::orientation_from_ypr(0.4f, 0.1f, 0.0f);
  body.origin = {3.0f, 1.0f, -2.0f};
  body.scale = 50.0f;
  body.admission_mode = 1;
  const auto rows = qel_render::camera::camera_rows(overview());
  qel_render::model_near::ResolvedModelVertices resolved;
  qel_render::model_near::AdmissionScratch scratch;
  for (auto _ : state) {
    qel_render::model_near::resolve_model_vertices_into(resolved, scratch, body, {0.0f, 0.0f, 0.0f}, rows);
    benchmark::DoNotOptimize(resolved.admitted.data());
  }
  std::size_t admitted = 0;
  for (const auto flag : resolved.admitted) admitted += flag;
  state.counters["admitted"] = static_cast<double>(admitted);
}
BENCHMARK(BM_ResolveAndAdmit)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace model_draw_bench

QEL_BENCHMARK_MAIN();
