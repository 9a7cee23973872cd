// The launcher window's costs: decoding the built-in banner at start-up
// (target: at most 80 ms, once), expanding one banner frame through the
// palette (at most 0.3 ms), the message-box text of a report with an issue
// for every overlay (at most 0.2 ms), and one timer tick that drains 10,000
// queued progress events into the status line (at most 5 ms); the chooser's
// listing of a folder of 10,000 entries (at most 20 ms), one frame of the
// chooser over it, drawing only the rows in sight (at most 2 ms), and filling
// the Options window's resolution list from 200 display modes (at most 50 µs).
//
//   build/bench_launcher [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qel_game/launcher/header_animation/header_animation.hpp"
#include "qel_game/launcher/launcher.hpp"
#include "qel_game/launcher/native/chooser.hpp"
#include "qel_game/launcher/native/chooser_view.hpp"
#include "qel_game/launcher/native/options_window.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "testkit/launcher_doubles.hpp"
#include "testkit/process.hpp"
#include "bench_main.hpp"

namespace launcher_bench {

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

// A folder of 10,000 entries: 1,000 folders and 9,000 files, a third of
// them disc images.
const std::filesystem::path& crowded_folder() {
  static testkit::TempDir dir;
  static const bool made = [] {
    for (int i = 0; i < 10'000; ++i) {
      const std::string name = "entry" + std::to_string(i);
      if (i % 10 == 0)
        std::filesystem::create_directory(dir / name);
      else
        testkit::write_file(dir / (name + (i % 3 == 0 ? ".bin" : ".txt")), {});
    }
    return true;
  }();
  (void)made;
  return dir.path();
}

void BM_ListTenThousandEntries(benchmark::State& state) {
  const auto& folder = crowded_folder();
  std::size_t shown = 0;
  for (auto _ : state) {
    auto listing = native::chooser::list_folder(folder, true, "*.bin;*.cue;*.iso");
    shown = listing.entries.size();
    benchmark::DoNotOptimize(listing);
  }
  state.counters["entries_shown"] = double(shown);
  state.counters["target_ms"] = 20;
}
BENCHMARK(BM_ListTenThousandEntries)->Unit(benchmark::kMillisecond);

// One frame of the chooser over the crowded folder, without a screen: the
// draw lists are built, nothing is rendered.
void BM_ChooserFrame(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(660, 503);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  native::chooser::Chooser chooser(native::disc_image_plan(crowded_folder() / "Kalto.bin"));
  native::chooser::ChooserView view;
  int rows = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("chooser", nullptr, ImGuiWindowFlags_NoDecoration);
    auto frame = native::chooser::draw_chooser(chooser, view, 640, 480);
    benchmark::DoNotOptimize(frame);
    ImGui::End();
    ImGui::Render();
    rows = view.rows_drawn;
  }
  ImGui::DestroyContext(context);
  state.counters["entries"] = double(chooser.listing().entries.size());
  state.counters["rows_drawn"] = rows;
  state.counters["target_ms"] = 2;
}
BENCHMARK(BM_ChooserFrame)->Unit(benchmark::kMillisecond);

void BM_FillResolutionsFrom200Modes(benchmark::State& state) {
  testkit::ScriptedUi ui;
  const auto window = *ui.create_window({"QEL Options", 560, 758, 0, nullptr});
  const auto list = ui.add_control(window, {qel_game::launcher::ControlKind::DropList, "", 201, {136, 68, 194, 280}});
  qel_render::config::DisplayModes modes;
  for (std::uint32_t i = 0; i < 200; ++i) modes.modes.push_back({640 + 8 * (i / 4), 480 + 6 * (i % 4)});
  modes.desktop = qel_render::config::Resolution{1920, 1080};
  qel_render::config::GameConfig settings;
  settings.width = 1024;
  settings.height = 768;
  for (auto _ : state) {
    native::options_window::fill_resolutions(ui, list, modes, settings);
    benchmark::ClobberMemory();
  }
  state.counters["items"] = double(ui.controls.at(list).items.size());
  state.counters["target_us"] = 50;
}
BENCHMARK(BM_FillResolutionsFrom200Modes)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace launcher_bench

QEL_BENCHMARK_MAIN();
