// The terrain and water passes of the OpenGL backend (run under xvfb-run -a on
// a machine without a display), over the sample installation's first world,
// seen from off its coast: hills, beach and a wide stretch of sea.
//
// Mesh rebuilds are measured on the CPU alone (what a moving camera costs every
// frame) and as whole draw calls; the unchanged frame is a draw whose cached
// mesh still holds, which costs the walk over the cell attributes and the
// submission of the cached arrays.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "gl_bench_support.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "testkit/synthetic_level.hpp"
#include "bench_main.hpp"

namespace terrain_draw_bench {

namespace {

using qel_formats::terrain::TerrainGrid;
using qel_render::gl_backend::GlRenderer;
using qel_render::gl_backend::SurfaceViewInputs;
using qel_render::gl_backend::TerrainState;

constexpr std::array<float, 3> SKY = {0.55f, 0.7f, 0.9f};
constexpr std::array<float, 3> WATER = {0.12f, 0.32f, 0.52f};
// Fog that ends at 48 cells widens the drawn window from 52 × 30 cells to
// about 74 × 48.
constexpr float FOG_NEAR = 25.0f;
constexpr float FOG_FAR = 48.0f;

const std::vector<std::uint8_t> COLOR_TABLE = {0, 0, 194, 178, 128, 0, 0, 0, 150, 200, 90,  0,
                                               0, 0, 70,  150, 60,  0, 0, 0, 150, 130, 110, 0};

const TerrainGrid& sample_terrain() {
  static const TerrainGrid grid = [] {
    testkit::SyntheticLevel level;
    level.seed = 13 * 4 + 1;
    return *qel_formats::terrain::parse_terrain(level.terrain_section().payload);
  }();
  return grid;
}

qel_render::camera::Camera coast_view(float nudge = 0.0f) {
  qel_render::camera::Camera c;
  c.position = {90.0f + nudge, 9.0f, 24.0f};
  c.yaw = -1.75f;
  c.pitch = -0.3f;
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  c.near = 0.25f;
  c.far = 400.0f;
  return c;
}

SurfaceViewInputs view_inputs(bool fog) {
  const auto c = coast_view();
  SurfaceViewInputs v;
  v.camera_xz = {c.position[0], c.position[2]};
  v.forward = qel_render::camera::horizontal_forward(c);
  v.pitch_depth_bias = qel_render::camera::pitch_depth_bias(std::sin(c.pitch));
  v.half_extent = std::tan(c.fov_y * 0.5f) * c.aspect;
  v.fog_enabled = fog;
  v.fog_far = FOG_FAR;
  return v;
}

// The CPU side of a rebuild: the light copy, the infection step, the cache
// test with its hash walk and the mesh itself.
void BM_TerrainMeshRebuild(benchmark::State& state) {
  const bool fog = state.range(0) != 0;
  const TerrainGrid& grid = sample_terrain();
  TerrainState terrain;
  SurfaceViewInputs view = view_inputs(fog);
  for (auto _ : state) {
    terrain.invalidate();
    qel_render::gl_backend::prepare_terrain_mesh(terrain, {&grid, COLOR_TABLE, nullptr, false}, nullptr, 8000, view);
    benchmark::DoNotOptimize(terrain.terrain_vertices.data());
  }
  state.counters["cells"] = static_cast<double>(terrain.terrain_vertex_count / 6);
}
BENCHMARK(BM_TerrainMeshRebuild)->ArgName("fog")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The CPU side of an unchanged frame: the cache test finds the mesh still good.
void BM_TerrainUnchangedFrame(benchmark::State& state) {
  const TerrainGrid& grid = sample_terrain();
  TerrainState terrain;
  const SurfaceViewInputs view = view_inputs(false);
  qel_render::gl_backend::prepare_terrain_mesh(terrain, {&grid, COLOR_TABLE, nullptr, false}, nullptr, 8000, view);
  for (auto _ : state) {
    const bool rebuilt = qel_render::gl_backend::prepare_terrain_mesh(terrain, {&grid, COLOR_TABLE, nullptr, false},
                                                                      nullptr, 8000, view);
    benchmark::DoNotOptimize(rebuilt);
  }
}
BENCHMARK(BM_TerrainUnchangedFrame)->Unit(benchmark::kMillisecond);

// The water mesh, rebuilt every frame as the waves move.
void BM_WaterRebuild(benchmark::State& state) {
  const bool fog = state.range(0) != 0;
  const TerrainGrid& grid = sample_terrain();
  TerrainState terrain;
  const auto c = coast_view();
  qel_render::gl_backend::WaterMeshInputs inputs;
  inputs.terrain = &grid;
  inputs.color = WATER;
  inputs.camera_position = c.position;
  inputs.back = qel_render::camera::camera_rows(c).back;
  inputs.fog_enabled = fog;
  inputs.fog_near = FOG_NEAR;
  inputs.fog_far = FOG_FAR;
  inputs.fog_color = SKY;
  const SurfaceViewInputs view = view_inputs(fog);
  for (auto _ : state) {
    ++inputs.wave_clock;
    qel_render::gl_backend::build_water_mesh(terrain, inputs, view);
    benchmark::DoNotOptimize(terrain.water_vertices.data());
  }
  state.counters["quads"] = static_cast<double>(terrain.water_vertices.size() / (6 * 9));
}
BENCHMARK(BM_WaterRebuild)->ArgName("fog")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Whole draw calls on the OpenGL backend ----

void start_frame(GlRenderer& r, bool fog, float nudge) {
  r.set_fog(fog, FOG_NEAR, FOG_FAR, SKY);
  r.begin_scene(true);
  r.clear(SKY[0], SKY[1], SKY[2]);
  r.set_camera(coast_view(nudge));
}

// draw_terrain as a moving camera calls it: a rebuild and the submission.
void BM_DrawTerrainMoving(benchmark::State& state) {
  GlRenderer* r = bench::gl_renderer(state);
  if (r == nullptr) return;
  const bool fog = state.range(0) != 0;
  float nudge = 0.0f;
  for (auto _ : state) {
    nudge = nudge > 1.0f ? 0.0f : nudge + 0.01f;
    start_frame(*r, fog, nudge);
    r->draw_terrain(sample_terrain(), COLOR_TABLE, nullptr, nullptr, 8000);
  }
}
BENCHMARK(BM_DrawTerrainMoving)->ArgName("fog")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// draw_terrain in an unchanged frame: the cached mesh is submitted again.
void BM_DrawTerrainUnchanged(benchmark::State& state) {
  GlRenderer* r = bench::gl_renderer(state);
  if (r == nullptr) return;
  start_frame(*r, false, 0.0f);
  r->draw_terrain(sample_terrain(), COLOR_TABLE, nullptr, nullptr, 8000);
  for (auto _ : state) r->draw_terrain(sample_terrain(), COLOR_TABLE, nullptr, nullptr, 8000);
}
BENCHMARK(BM_DrawTerrainUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// draw_water every frame: the rebuild and the submission.
void BM_DrawWater(benchmark::State& state) {
  GlRenderer* r = bench::gl_renderer(state);
  if (r == nullptr) return;
  start_frame(*r, false, 0.0f);
  std::uint64_t clock = 0;
  for (auto _ : state) r->draw_water(sample_terrain(), 0.0f, WATER, ++clock, nullptr);
}
BENCHMARK(BM_DrawWater)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick of the unchanged frame: reading the 65,536 attribute bytes once.
void BM_ReadCellAttributes(benchmark::State& state) {
  const TerrainGrid& grid = sample_terrain();
  for (auto _ : state) {
    unsigned sum = 0;
    for (const auto& cell : grid.cells) sum += cell[2];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadCellAttributes)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace terrain_draw_bench

QEL_BENCHMARK_MAIN();
