// One gameplay world frame, `draw_gameplay_world`, on a renderer that draws
// nothing: the pass a hidden or replayed run still runs every frame. The level
// holds 1,000 actors (the sample installation's cube, pyramid and wedge) spread
// evenly over the whole 256 × 256 world, a flat terrain with its sea, a level
// descriptor with its view distance and fog band, the world projection and the
// native viewport, so that the view-detail refresh, the view box, the frustum,
// the buffered bodies and their flush all run as in a game. A second run packs
// the same 1,000 actors into the 64 × 64 units around the camera (a crowd: many
// more of them drawn). Target for the level: at most 1 ms, an eighth of the
// 8 ms frame budget; the program prints both figures and how many actors each
// frame drew.
//
//   taskset -c 3 build-rel/bench_gameplay_world
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/counting_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"
#include "world_scene.hpp"

namespace {

using namespace qel_game;

constexpr int ACTORS = bench::WORLD_ACTORS;
constexpr double TARGET_MS = 1.0;
constexpr world_projection::WorldProjection PROJECTION{{320, 300, 640, 480, 320, 240}};

// Draws nothing and counts the bodies it is handed.
class NullRenderer final : public testkit::CountingRenderer {
 public:
  std::size_t model_bodies = 0;
  void draw_model_body(const qel_render::ModelBodySubmission&) override { ++model_bodies; }
};

struct Figures {
  std::vector<double> ms;
  std::size_t bodies = 0;
};
Figures level_figures;
Figures crowd_figures;

void run_frames(benchmark::State& state, float side, Figures& figures) {
  const auto cache = bench::level_cache();
  model_color::ModelMaterialCache materials;
  auto camera = world_projection::starting_camera(640, 480);
  camera.position = {128.0f, 10.0f, 128.0f};
  PROJECTION.apply_to(camera, 640, 480);
  entity::EntityManager entities = bench::actors(camera, side);
  world_fx::WorldFx fx;
  fx.random.state = 12345;
  qel_render::TerrainLightWindow light;
  entity_view_detail::ViewDetailOwnersDouble owners;
  world_entities::NoPlayerCraftHost host;
  model_tree::ModelTreeSubmissionBuffer buffer;
  NullRenderer renderer;
  native_model_frame::NativeWorldViewport viewport;
  viewport.origin = {qel_formats::fixed_math::raw_from_world(camera.position[0]),
                     qel_formats::fixed_math::raw_from_world(camera.position[1]),
                     qel_formats::fixed_math::raw_from_world(camera.position[2])};

  const auto frame = [&] {
    GameplayWorldDrawInputs in{.aura_input = world_entities::AuraTaken{},
                               .resource_cache = cache,
                               .materials = materials,
                               .entities = entities,
                               .camera = camera,
                               .light_window = light,
                               .world_fx = fx,
                               .view_owners = owners,
                               .player = host,
                               .world_projection = PROJECTION,
                               .native_viewport = viewport,
                               .native_viewport_status = 0,
                               .tick = 100,
                               .frame_us = 20000};
    return draw_gameplay_world(renderer, in, buffer);
  };
  for (int warm = 0; warm < 3; ++warm) frame();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(frame());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.ms.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  figures.bodies = renderer.model_bodies / (static_cast<std::size_t>(state.iterations()) + 3);
  state.counters["bodies_per_frame"] =
      static_cast<double>(renderer.model_bodies) / static_cast<double>(state.iterations() + 3);
}

void BM_GameplayWorldLevel(benchmark::State& state) { run_frames(state, 256.0f, level_figures); }
void BM_GameplayWorldCrowd(benchmark::State& state) { run_frames(state, 64.0f, crowd_figures); }
BENCHMARK(BM_GameplayWorldLevel)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GameplayWorldCrowd)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!level_figures.ms.empty()) {
    const double level = median(level_figures.ms);
    std::printf(
        "gameplay world frame, %d actors over the level (%zu bodies drawn): median %.3f ms of %zu frames "
        "(target %.1f ms: %s)\n",
        ACTORS, level_figures.bodies, level, level_figures.ms.size(), TARGET_MS,
        level <= TARGET_MS ? "met" : "NOT met");
  }
  if (!crowd_figures.ms.empty()) {
    std::printf(
        "gameplay world frame, %d actors within 32 units of the camera (%zu bodies drawn): median %.3f ms of %zu "
        "frames\n",
        ACTORS, crowd_figures.bodies, median(crowd_figures.ms), crowd_figures.ms.size());
  }
  return 0;
}
