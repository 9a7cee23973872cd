// The main loop's own cost per frame: the frame clock on a fixed step, the
// input phase over 20 events, the dispatch to a handler that does nothing and
// the frame end, against the 8 ms frame budget; and the allocations a frame
// makes once the first frame has sized the loop's lists (counted by replacing
// the global allocation functions in this program). A second benchmark runs
// the whole loop live for 126 frames and reports its wall time against its
// processor time: the pump sleeps between frames instead of spinning.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>

#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/run_game.hpp"
#include "qel_game/input/pad_layout.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "testkit/doubles/idle_dispatch.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/stub_renderer.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace main_loop_bench {


namespace {

using namespace qel_game;
using Input = WindowInput;
using qel_render::window::PadButton;

constexpr double FRAME_BUDGET_US = 8000.0;

// A window that delivers the same 20 records every frame: keys with their
// timestamps, pointer motion, mouse and pad buttons, a focus change.
class BusyWindow final : public LoopWindow {
 public:
  BusyWindow() {
    for (int i = 0; i < 4; ++i) {
      events_.push_back({Input::KeyDown{'a' + i}});
      events_.push_back({Input::KeyUp{'a' + i}});
      events_.push_back({Input::MouseMotion{i, -i}});
    }
    events_.push_back({Input::MouseDown{1}});
    events_.push_back({Input::MouseUp{1}});
    events_.push_back({Input::Pad{PadButton::South, true}});
    events_.push_back({Input::Pad{PadButton::East, true}});
    events_.push_back({Input::Pad{PadButton::South, false}});
    events_.push_back({Input::Pad{PadButton::East, false}});
    events_.push_back({Input::FocusLost{}});
    events_.push_back({Input::FocusGained{}});
    for (int i = 0; i < 8; ++i) timestamps_.push_back(100 + static_cast<std::uint32_t>(i));
  }
  PolledInput poll() override { return {events_, timestamps_, 96, 112}; }
  bool has_focus() const override { return true; }
  void set_pointer_mode(PointerMode) override {}
  void set_pad_small_motor(bool) override {}
  std::optional<ControllerSample> controller_sample() const override {
    return qel_render::window::PadSnapshot{.left_x = 1200};
  }

 private:
  std::vector<WindowInput> events_;
  std::vector<std::uint32_t> timestamps_;
};

// The remastered layout's bindings (the front end's table has eleven chords) and the vibration.
void with_pad(RunHooks& hooks) {
  hooks.pad_bindings = std::make_unique<pad_layout::PadBindings>(pad_layout::REMASTERED_LAYOUT);
  hooks.pad_vibration = std::make_unique<pad_vibration::PadVibration>();
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_EmptyFrameCycle(benchmark::State& state) {
  RunHooks hooks;
  with_pad(hooks);
  PlainTape tape(std::nullopt);
  BusyWindow window;
  std::unique_ptr<qel_render::Renderer> renderer = std::make_unique<testkit::StubRenderer>();
  const LoopServices services{tape, window, renderer, hooks, std::nullopt, true};
  FrameLoop loop(services, FrameClock(*hooks.clock, 8000), 0);
  testkit::IdleDispatch dispatch;
  (void)loop.frame(dispatch);  // the first frame sizes the lists

  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto step = loop.frame(dispatch);
    benchmark::DoNotOptimize(step);
    ++frames;
  }
  const double frame_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(frames);
  const std::uint64_t allocated = bench::allocations.load() - before;
  state.counters["allocations/frame"] = static_cast<double>(allocated) / static_cast<double>(frames);
  state.counters["budget_%"] = 100.0 * frame_us / FRAME_BUDGET_US;
}
BENCHMARK(BM_EmptyFrameCycle)->Unit(benchmark::kMicrosecond);

// The loop alone, live: 126 frames of the pump with the do-nothing handler
// take at least 125 × 8 ms of wall time and almost no processor time.
void BM_LivePacing126Frames(benchmark::State& state) {
  for (auto _ : state) {
    RunHooks hooks;
    with_pad(hooks);
    PlainTape tape(std::nullopt);
    BusyWindow window;
    std::unique_ptr<qel_render::Renderer> renderer = std::make_unique<testkit::StubRenderer>();
    const LoopServices services{tape, window, renderer, hooks, 126, true};
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    FrameLoop loop(services, FrameClock(*hooks.clock, std::nullopt), 0);
    testkit::IdleDispatch dispatch;
    while (!loop.frame(dispatch).value_or(LoopExit::Quit)) {
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
  }
}
BENCHMARK(BM_LivePacing126Frames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Live frames of the front end: 126 take at least 125 × 8 ms of wall time, and
// little more processor time than a run of one frame (the set-up).
void BM_LiveRun(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  testkit::TempDir data;
  testkit::PreloadWriter preload;
  for (int i = 0; i < 3; ++i) preload.overlay(testkit::OvlWriter().bytes());
  testkit::write_file(data / "PRELOAD.DAT", preload.bytes());
  for (auto _ : state) {
    RunRequest request;
    request.data_dir = data.path();
    request.renderer = "software";
    request.skip_intro = true;
    request.probe.hidden = true;
    request.probe.settings = data / "settings";
    request.probe.frames = static_cast<std::uint64_t>(state.range(0));
    request.registry.emplace(data / "registry.json");
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    auto result = run_game(std::move(request));
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (!result) state.SkipWithError(result.error().c_str());
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu/wall"] = cpu / wall;
  }
}
BENCHMARK(BM_LiveRun)->Arg(1)->Arg(126)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace main_loop_bench

QEL_BENCHMARK_MAIN();
