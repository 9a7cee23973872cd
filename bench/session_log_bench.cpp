// What recording a run costs:
// - reading back the replay of one hour played at 125 frames a second
//   (target: at most 50 ms);
// - the recorder's work in one frame: the frame's clock, its controller
//   state and the per-frame flush (target: at most 4 µs, 1% of the 0.4 ms
//   a frame may spend outside the game);
// - 100,000 printed lines through the output capture into a session log,
//   against writing the same lines straight to a file (target: at most 2x).
//
//   build-rel/bench_session_log
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/diagnostics/session_log/capture.hpp"
#include "qel_game/diagnostics/session_log/recorder.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
using qel_game::session_log::ReplayEntry;
using qel_game::session_log::SessionRecorder;
using qel_game::session_log::SessionReplay;
using E = ReplayEntry;
namespace pad = qel_render::window::pad;

constexpr std::uint64_t kFramesInAnHour = 125ull * 60 * 60;
constexpr int kLines = 100'000;

fs::path g_dir;
fs::path g_hour;
double g_best_capture = std::numeric_limits<double>::infinity();
double g_best_direct = std::numeric_limits<double>::infinity();

// An hour of play as the recorder writes it, at its busiest: the clock
// changes every frame (so no two frames share a line), the stick moves every
// fourth frame, the mouse every tenth, and a key goes down and up every two
// seconds.
void record_an_hour(const fs::path& file) {
  auto recorder = SessionRecorder::create(file, std::vector<std::string>{"qel-game", "--data-dir", "Kalto"}, {});
  if (!recorder) throw std::runtime_error("cannot write the replay");
  (void)recorder->line("display 1024x768");
  pad::PadSnapshot stick;
  for (std::uint64_t frame = 0; frame < kFramesInAnHour; ++frame) {
    (void)recorder->entry({E::Frame{8000 + (frame % 2) * 1000}});
    if (frame % 250 == 0) (void)recorder->entry({E::Key{97, true, 1200}});
    if (frame % 250 == 20) (void)recorder->entry({E::Key{97, false, 300}});
    if (frame % 10 == 0) (void)recorder->entry({E::MouseMotion{static_cast<std::int32_t>(frame % 640), 200}});
    stick.left_x = static_cast<std::int16_t>((frame / 4) * 37);
    stick.buttons[0] = (frame / 100) % 2 == 1;
    (void)recorder->entry({E::Controller{stick}});
    (void)recorder->flush();
  }
}

void BM_ReadOneHourReplay(benchmark::State& state) {
  std::size_t entries = 0;
  for (auto _ : state) {
    auto replay = SessionReplay::read(g_hour);
    if (!replay) state.SkipWithError(replay.error().c_str());
    entries = replay->entries.size();
    benchmark::DoNotOptimize(replay);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["MB"] = static_cast<double>(fs::file_size(g_hour)) / 1e6;
}

// One frame of a recorded run: the clock, the controller (unchanged in three
// frames of four), and the flush the tape makes at the end of every frame.
void BM_RecorderFrame(benchmark::State& state) {
  auto recorder = SessionRecorder::create(g_dir / "frames.replay", std::vector<std::string>{"qel-game"}, {});
  pad::PadSnapshot stick;
  std::uint64_t frame = 0;
  for (auto _ : state) {
    (void)recorder->entry({E::Frame{8000 + (frame % 2) * 1000}});
    stick.left_x = static_cast<std::int16_t>((frame / 4) * 37);
    (void)recorder->entry({E::Controller{stick}});
    (void)recorder->flush();
    ++frame;
  }
}

std::vector<std::string> printed_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(fmt::format("frame {:6}: entity {:4} moved to ({:.2f}, {:.2f}), health {}\n", i, i % 3000, i * 0.25,
                                i * 0.5, 100 - i % 100));
  }
  return lines;
}

void BM_CaptureIntoSessionLog(benchmark::State& state) {
  const auto lines = printed_lines();
  // The console the pumps copy to is the null device, as a yardstick file has none.
  std::fflush(stdout);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const double s = bench::timed([&] {
      auto log = qel_game::session_log::SessionLog::start(g_dir / "capture.log", std::vector<std::string>{"head"});
      if (!log) std::abort();
      for (const auto& line : lines) std::fputs(line.c_str(), stdout);
      release(*log);
    });
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    g_best_capture = std::min(g_best_capture, s);
    state.SetIterationTime(s);
  }
  close(null);
  close(saved_out);
  close(saved_err);
}

void BM_DirectFileWrite(benchmark::State& state) {
  const auto lines = printed_lines();
  for (auto _ : state) {
    const double s = bench::timed([&] {
      std::FILE* file = std::fopen((g_dir / "direct.log").c_str(), "wb");
      std::fputs("head\n\n", file);
      for (const auto& line : lines) std::fputs(line.c_str(), file);
      std::fclose(file);
    });
    g_best_direct = std::min(g_best_direct, s);
    state.SetIterationTime(s);
  }
}

BENCHMARK(BM_ReadOneHourReplay)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecorderFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFileWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CaptureIntoSessionLog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testkit::TempDir dir;
  g_dir = dir.path();
  g_hour = g_dir / "hour.replay";
  record_an_hour(g_hour);
  benchmark::RunSpecifiedBenchmarks();
  fmt::print(
      "{} lines: capture into a session log / direct file write (best of each): {:.2f} ms / {:.2f} ms = {:.2f}x "
      "(target <= 2x)\n",
      kLines, g_best_capture * 1e3, g_best_direct * 1e3, g_best_capture / g_best_direct);
  benchmark::Shutdown();
  return 0;
}
