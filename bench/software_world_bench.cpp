// The software renderer drawing a level view at 640 x 480 (see
// software_level_view.hpp). Reports the mean and the 99th percentile of a
// frame, of the ground pass alone (terrain queued and flushed) and, as the
// yardstick, of filling the frame with one colour.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_render/sw_backend.hpp"
#include "software_level_view.hpp"
#include "bench_main.hpp"

namespace software_world_bench {

namespace {

using qel_render::sw_backend::SoftwareRenderer;

struct World {
  std::unique_ptr<SoftwareRenderer> renderer;
  std::optional<bench::SoftwareLevelView> view;

  World() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    SDL_Window* window =
        SDL_CreateWindow("QEL", 0, 0, bench::LEVEL_VIEW_WIDTH, bench::LEVEL_VIEW_HEIGHT, SDL_WINDOW_HIDDEN);
    auto made = SoftwareRenderer::create(qel_render::window::SdlWindow(window), bench::LEVEL_VIEW_WIDTH,
                                         bench::LEVEL_VIEW_HEIGHT);
    if (!made) return;
    renderer = std::move(*made);
    view.emplace(*renderer);
  }
};

World& world() {
  static World w;
  return w;
}

// Mean and 99th percentile of the iterations' times, in milliseconds.
void report(benchmark::State& state, std::vector<double>& seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  double sum = 0.0;
  for (double s : seconds) sum += s;
  state.counters["mean_ms"] = 1000.0 * sum / static_cast<double>(seconds.size());
  state.counters["p99_ms"] = 1000.0 * seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
}

template <class Frame>
void frames(benchmark::State& state, const char* name, Frame&& frame) {
  World& w = world();
  if (!w.renderer) {
    state.SkipWithError("no software renderer");
    return;
  }
  std::vector<double> seconds;
  std::uint32_t n = 0;
  for (auto _ : state) {
    const double s = bench::timed([&] { frame(w, n++); });
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  report(state, seconds);
  // How many primitives a frame draws, counted on one more frame.
  std::vector<qel_render::software::TracedRecord> drawn;
  w.renderer->trace_dispatch(&drawn);
  frame(w, n);
  w.renderer->trace_dispatch(nullptr);
  state.counters["primitives"] = static_cast<double>(drawn.size());
  // The last frame, for a look at what was measured.
  if (const char* dir = std::getenv("QEL_GOLDEN_DIR")) {
    if (auto shot = w.renderer->capture_frame(true)) {
      (void)shot->write_png(std::string(dir) + "/" + name + ".png");
    }
  }
}

void BM_SoftwareLevelFrame(benchmark::State& state) {
  frames(state, "software_level_frame", [](World& w, std::uint32_t n) { w.view->draw(*w.renderer, n); });
}

void BM_SoftwareGroundPass(benchmark::State& state) {
  frames(state, "software_ground_pass", [](World& w, std::uint32_t n) {
    w.view->begin(*w.renderer, n);
    w.renderer->flush();
  });
}

// The yardstick: every pixel of the frame written once.
void BM_SoftwareClearOnly(benchmark::State& state) {
  frames(state, "software_clear", [](World& w, std::uint32_t) { w.renderer->clear(0.55f, 0.7f, 0.9f); });
}

BENCHMARK(BM_SoftwareLevelFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SoftwareGroundPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SoftwareClearOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

}  // namespace software_world_bench

QEL_BENCHMARK_MAIN();
