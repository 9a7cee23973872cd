// The launcher window's costs: decoding the built-in banner at start-up
// (target: at most 80 ms, once), expanding one banner frame through the
// palette (at most 0.3 ms), the message-box text of a report with an issue
// for every overlay (at most 0.2 ms), and one timer tick that drains 10,000
// queued progress events into the status line (at most 5 ms).
//
//   build/bench_launcher [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qel_game/launcher/header_animation/header_animation.hpp"
#include "qel_game/launcher/launcher.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "testkit/launcher_doubles.hpp"

namespace {

using qel_game::launcher::header_animation::HeaderAnimation;
using qel_game::setup::validation::IssueSeverity;
using qel_game::setup::validation::ValidationReport;
namespace native = qel_game::launcher::native;

HeaderAnimation built_in_banner() {
  auto decoded = HeaderAnimation::decode();
  if (!decoded) std::abort();
  return std::move(*decoded);
}

void BM_DecodeBanner(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = HeaderAnimation::decode();
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeBanner)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExpandSelectedFrame(benchmark::State& state) {
  HeaderAnimation animation = built_in_banner();
  std::uint64_t frame = 0;
  for (auto _ : state) {
    // A frame of another row and column each time, as the clock moves on.
    animation.selected = frame = (frame + 17) % animation.manifest.frame_count;
    animation.expand_selected_frame();
    benchmark::DoNotOptimize(animation.pixels.data());
  }
}
BENCHMARK(BM_ExpandSelectedFrame)->Unit(benchmark::kMicrosecond);

void BM_PopupOf212Issues(benchmark::State& state) {
  ValidationReport report;
  report.root = "/games/kalto";
  report.checked_overlays = 0;
  report.music.directory = report.root / "cdaudio";
  for (int i = 0; i < 212; ++i)
    report.issues.push_back({report.root / "Overlay" / ("X" + std::to_string(i) + "XX.OVL"),
                             "Cannot read the overlay: No such file or directory", IssueSeverity::Error});
  for (auto _ : state) benchmark::DoNotOptimize(qel_game::launcher::popup_description(report));
}
BENCHMARK(BM_PopupOf212Issues)->Unit(benchmark::kMicrosecond);

void BM_PollTenThousandProgressEvents(benchmark::State& state) {
  testkit::ScriptedUi ui;
  qel_game::launcher::LauncherRequest request;
  request.executable = "/games/kalto/qel-game";
  request.executable_folder = "/games/kalto";
  native::WindowHost host(native::WindowState(
      request, built_in_banner(), ui, [] { return std::chrono::steady_clock::now(); },
      [](const std::filesystem::path&) { return ValidationReport{}; }));
  native::WindowState& window = host.state;
  window.main_window = *ui.create_window({"QEL", 660, 503, 0, &host.main_procedure});
  window.create_main_controls();
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint64_t i = 0; i < 10'000; ++i)
      window.events_sender.send({native::WorkerEvent::Progress{{"Copying overlays", "Overlay/0X1XX.OVL", i, 10'000}}});
    state.ResumeTiming();
    window.poll_worker();
  }
}
BENCHMARK(BM_PollTenThousandProgressEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
