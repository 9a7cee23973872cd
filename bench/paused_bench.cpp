// Two presentation steps of a paused game, each against the work it must not
// be much dearer than:
// - one paused redraw of the frozen world (forks of the entity store, world
//   effects and scheduler, drawn and dropped) against one gameplay world draw
//   of the same scene, 1,000 actors over the level on a renderer that draws
//   nothing: at most 1.2×, so the forks must be cheap;
// - one display refresh between the 640 × 480 and 800 × 600 tiers of the
//   sample installation against reading and parsing its two overlay files:
//   at most 2×.
// The refresh runs on the sample installation: $QEL_SAMPLE_DIR, or
// build/sample as scripts/setup writes it.
//
//   taskset -c 3 build-rel/bench_paused
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "qel_formats/ovl.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/presentation/live_display.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/presentation/paused_gameplay.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "sample_dir.hpp"
#include "testkit/counting_renderer.hpp"
#include "testkit/resident_display.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"
#include "world_scene.hpp"

namespace {

using namespace qel_game;

// Upper limits for the ratio of medians that report prints. Missing one changes the printed
// verdict, not the exit code.
constexpr double REDRAW_TARGET = 1.2;
constexpr double REFRESH_TARGET = 2.0;
constexpr world_projection::WorldProjection PROJECTION{{320, 300, 640, 480, 320, 240}};

// Drops model bodies on arrival, so the times hold the work of preparing a draw and not that of
// rendering it.
class NullRenderer final : public testkit::CountingRenderer {
 public:
  void draw_model_body(const qel_render::ModelBodySubmission&) override {}
};

// The scene both benchmarks draw.
struct Scene {
  resource_cache::ResourceCache cache = bench::level_cache();
  model_color::ModelMaterialCache materials;
  qel_render::camera::Camera camera = world_projection::starting_camera(640, 480);
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_render::TerrainLightWindow light;
  world_entities::NoPlayerCraftHost host;
  model_tree::ModelTreeSubmissionBuffer buffer;
  native_model_frame::NativeWorldViewport viewport;
  NullRenderer renderer;

  // Each benchmark builds its own Scene from the same fixed inputs, so neither sees what the
  // other's draws have changed. The camera has to be in place first: both the actors and the
  // viewport origin are derived from it.
  Scene() {
    camera.position = {128.0f, 10.0f, 128.0f};
    PROJECTION.apply_to(camera, 640, 480);
    entities = bench::actors(camera, 256.0f);
    for (auto& e : entities.entities()) e.state_flags = {0x800, 0x800};
    fx.random.state = 12345;
    viewport.origin = {qel_formats::fixed_math::raw_from_world(camera.position[0]),
                       qel_formats::fixed_math::raw_from_world(camera.position[1]),
                       qel_formats::fixed_math::raw_from_world(camera.position[2])};
  }
};

// Runs `frame` once per iteration and returns the single times in milliseconds, which report needs
// for its medians. The library is given the same time in seconds, hence the division by 1000, and
// uses it because the benchmarks are registered with UseManualTime.
template <class F>
std::vector<double> timed_frames(benchmark::State& state, F&& frame) {
  std::vector<double> ms;
  // Three untimed calls first, so that work done only on first use stays out of the samples.
  for (int warm = 0; warm < 3; ++warm) frame();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(t);
    state.SetIterationTime(t / 1000.0);
  }
  return ms;
}

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Filled by the four benchmarks and read by main once they have run. The library may call a
// benchmark several times while it settles the iteration count; each call replaces the list, so
// the last run's samples are the ones reported.
std::vector<double> world_ms, redraw_ms, refresh_ms, read_ms;

void BM_GameplayWorldDraw(benchmark::State& state) {
  Scene s;
  entity_view_detail::ViewDetailOwnersDouble owners;
  world_ms = timed_frames(state, [&] {
    // The inputs are put together inside the timed part, with the same tick and frame time on each
    // call.
    GameplayWorldDrawInputs in{.aura_input = world_entities::AuraTaken{},
                               .resource_cache = s.cache,
                               .materials = s.materials,
                               .entities = s.entities,
                               .camera = s.camera,
                               .light_window = s.light,
                               .world_fx = s.fx,
                               .view_owners = owners,
                               .player = s.host,
                               .world_projection = PROJECTION,
                               .native_viewport = s.viewport,
                               .native_viewport_status = 0,
                               .tick = 100,
                               .frame_us = 20000};
    benchmark::DoNotOptimize(draw_gameplay_world(s.renderer, in, s.buffer));
  });
}

void BM_PausedRedraw(benchmark::State& state) {
  Scene s;
  paused_gameplay::FrozenGameplayView view;
  view.camera = s.camera;
  view.native_viewport = s.viewport;
  view.native_viewport_status = 0;
  view.world_projection = PROJECTION;
  view.tick = 100;
  view.frame_us = 20000;
  // Freezing happens once, before the timed frames, so only the redraws are measured and the cost
  // of entering the pause is not.
  const auto scene = paused_gameplay::PausedGameplayScene::freeze(s.entities, s.fx, s.scheduler, view);
  const paused_gameplay::GameplayOverlayFrame overlay;
  const paused_gameplay::PausedRedrawContext context{s.cache, s.materials, s.light, s.host, s.buffer, overlay};
  redraw_ms = timed_frames(state, [&] { scene.redraw(s.renderer, context); });
}

void BM_DisplayRefresh(benchmark::State& state) {
  testkit::ResidentDisplayState r;
  // After a skip refresh_ms stays empty, and report then leaves out the comparison.
  if (!r.open(sample_dir())) {
    state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  auto display = r.display();
  std::uint8_t tier = 0;
  refresh_ms = timed_frames(state, [&] {
    // Switches tier on each call, so no refresh asks for the tier already shown. The warm-up calls
    // take 1, 0, 1, and the first sample takes 0.
    tier = tier == 0 ? 1 : 0;
    // A failed refresh would give a meaningless time, so it ends the whole process before any
    // report.
    if (!display.refresh(tier)) std::abort();
  });
}

void BM_ReadTwoOverlays(benchmark::State& state) {
  const auto dir = sample_dir() / "Overlay";
  if (!std::filesystem::exists(dir)) {
    state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  std::uint32_t tier = 1;
  read_ms = timed_frames(state, [&] {
    // The overlay paths take tiers 1 and 2 where refresh takes 0 and 1. Alternating them here
    // reads the same kind of mix as the refreshes do.
    tier = tier == 1 ? 2 : 1;
    // Both files belong to one sample, since one refresh is weighed against reading the pair.
    for (std::uint32_t n : {2u, 3u}) {
      auto bytes = loader::read_file(session::overlay_path(sample_dir(), n, tier));
      benchmark::DoNotOptimize(qel_formats::ovl::OvlFile::parse(*bytes));
    }
  });
}

BENCHMARK(BM_GameplayWorldDraw)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PausedRedraw)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_DisplayRefresh)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ReadTwoOverlays)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Prints nothing when either list is empty, as when a filter left a benchmark out or it was
// skipped. With medians of 1.5 ms and 1.2 ms the ratio is 1.25, which misses a target of 1.2. The
// verdict uses the unrounded ratio, so 1.204 prints as 1.20x and still counts as not met.
void report(const char* what, const std::vector<double>& ms, const std::vector<double>& base, const char* base_what,
            double target) {
  if (ms.empty() || base.empty()) return;
  const double ratio = median(ms) / median(base);
  std::printf("%s: median %.3f ms against %s %.3f ms: %.2fx (target %.1fx: %s)\n", what, median(ms), base_what,
              median(base), ratio, target, ratio <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: it takes the library's own flags, such as a filter, out of the arguments.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The reports come after the run, because the benchmarks fill the lists they read.
  report("paused redraw", redraw_ms, world_ms, "a gameplay world draw", REDRAW_TARGET);
  report("display refresh", refresh_ms, read_ms, "reading its two overlays", REFRESH_TARGET);
  return 0;
}
