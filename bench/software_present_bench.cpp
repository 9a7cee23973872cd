// The software renderer showing a finished 640 x 480 frame (the level view of
// software_level_view.hpp) in a window of each common size: `present()`
// alone, from the back buffer to SDL's window surface (SDL's dummy video
// driver unless SDL_VIDEODRIVER says otherwise). The frame is fitted to the
// window's height at 4:3, so every size but 640 x 480 is a stretch. Each size
// reports its ratio to the 640 x 480 figure of the same run, which is measured
// first (mean, median and best), and, as the yardstick, a memcpy of the
// window's pixels at 4 bytes.
// `show_threads` is how many threads share a stretched frame: the processors
// the run may use (`taskset -c 0 bench_software_present` times one), at most 4.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_render/sw_backend.hpp"
#include "qel_render/sw_present.hpp"
#include "software_level_view.hpp"
#include "bench_main.hpp"

namespace software_present_bench {

namespace {

using qel_render::sw_backend::SoftwareRenderer;

struct WindowSize {
  std::uint32_t width;
  std::uint32_t height;
};
constexpr WindowSize SIZES[] = {{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}};

// The 640 x 480 figures, mean, median and best, in seconds.
double mean_at_640x480 = 0.0;
double median_at_640x480 = 0.0;
double best_at_640x480 = 0.0;

void present_into(benchmark::State& state, WindowSize size, SDL_Window* window) {
  auto made = SoftwareRenderer::create(qel_render::window::SdlWindow(window), size.width, size.height);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  SoftwareRenderer& renderer = **made;
  renderer.set_scaling_mode(qel_render::config::ImageScaling::FourThree, bench::LEVEL_VIEW_WIDTH,
                            bench::LEVEL_VIEW_HEIGHT);
  const bench::SoftwareLevelView view(renderer);
  view.draw(renderer, 0);
  renderer.present();  // makes the texture

  bench::IterationTimes times;
  std::vector<double> each;
  bench::each_iteration(
      state, times, [&] { renderer.present(); }, [&] { each.push_back(times.last); });
  std::sort(each.begin(), each.end());
  const double median = each.empty() ? 0.0 : each[each.size() / 2];
  if (size.width == 640 && size.height == 480) {
    mean_at_640x480 = times.mean();
    median_at_640x480 = median;
    best_at_640x480 = times.best;
  }
  if (mean_at_640x480 > 0.0) state.counters["vs_640x480"] = times.mean() / mean_at_640x480;
  // The middle present, which the rare ones a busy machine holds up leave
  // alone, and the fastest, which it disturbs least.
  state.counters["median_ms"] = median * 1000.0;
  if (median_at_640x480 > 0.0) state.counters["median_vs_640x480"] = median / median_at_640x480;
  state.counters["best_ms"] = times.best * 1000.0;
  if (best_at_640x480 > 0.0) state.counters["best_vs_640x480"] = times.best / best_at_640x480;

  std::vector<std::uint8_t> from(std::size_t{size.width} * size.height * 4, 1), to(from.size());
  double copy = 1.0;
  for (int i = 0; i < 20; ++i) {
    copy = std::min(copy, bench::timed([&] { std::memcpy(to.data(), from.data(), from.size()); }));
    benchmark::DoNotOptimize(to.data());
  }
  state.counters["memcpy_ms"] = copy * 1000.0;
  state.counters["show_threads"] = static_cast<double>(qel_render::sw_present::show_threads());
}

void BM_SoftwarePresent(benchmark::State& state, WindowSize size) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  // Shown: a hidden window is not presented to.
  SDL_Window* window = SDL_CreateWindow("QEL", 0, 0, static_cast<int>(size.width), static_cast<int>(size.height), 0);
  if (window == nullptr) {
    state.SkipWithError(SDL_GetError());
  } else {
    present_into(state, size, window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const bool registered = [] {
  for (const WindowSize size : SIZES) {
    const std::string name = "BM_SoftwarePresent/" + std::to_string(size.width) + "x" + std::to_string(size.height);
    benchmark::RegisterBenchmark(name.c_str(), BM_SoftwarePresent, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace software_present_bench

QEL_BENCHMARK_MAIN();
