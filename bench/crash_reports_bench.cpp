// Crash reports: the envelope of a 300-line crash log whose run kept a 1 MB
// replay (target: at most 100 ms), against zlib's gzip -9 of the same replay
// alone with its full search, which the envelope's compression bounds.
//
//   build/bench_crash_reports [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/diagnostics/crash_reports/envelope.hpp"
#include "qel_game/diagnostics/crash_reports/sender.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;

// Seconds per timed iteration, appended by the two benchmarks and read by main once the run is
// over. The library may call a benchmark several times while it settles the iteration count, so
// samples from those trial calls are in here too.
std::vector<double> g_envelope, g_gzip;

// Takes its own copy because nth_element reorders the values. An even count yields the upper of
// the two middle values: {1, 2, 3, 4} gives index 2, so 3. An empty list, as when a filter leaves
// a benchmark out, gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
  return v[v.size() / 2];
}

// A long live run's recording: a clock line per frame (each frame's time
// differs a little), now and then the mouse, a key or the pad.
std::string replay_text(std::size_t bytes) {
  std::string text = "qel-game session replay 1\nargs [\"qel-game\",\"--session-log\"]\ndisplay 640x480\n";
  // A fixed seed makes the text identical in every run, so timings stay comparable. It must not be
  // zero, since the shifts and xors below would then yield zero for ever.
  std::uint32_t x = 12345;
  while (text.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text += fmt::format("F {}\n", 16600 + x % 200);
    if (x % 9 == 0) text += fmt::format("m {} {}\n", x % 640, (x >> 10) % 480);
    if (x % 31 == 0) text += fmt::format("k {} {} 1073741906 Up\n", x % 2, x % 16000);
    if (x % 47 == 0) text += fmt::format("j pad {} {} 0 0 0 0 {:x}\n", x % 65536, (x >> 8) % 65536, x % 4096);
  }
  // The loop ends on whole lines and usually overshoots, so this cuts the text to exactly the
  // requested size, possibly in the middle of a line.
  text.resize(bytes);
  return text;
}

struct Fixture {
  // Must stay declared before folder, whose initialiser uses it: members are initialised in
  // declaration order.
  testkit::TempDir dir;
  fs::path folder = dir / "logs";
  std::string replay = replay_text(1 << 20);
  std::string log;

  Fixture() {
    fs::create_directories(folder / "replays");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the replay back.
    std::ofstream(folder / "replays" / "run-20240101-120000.replay", std::ios::binary) << replay;
    log =
        "Kalto port crash log\nWritten: 20240101-120000 (local)\n\nWhat failed:\n"
        "  The game panicked on thread 'main'.\n  panicked at qel-game/src/world.cpp:12:5:\n"
        "  a task slot must reference an owned wrapper\n\nThe run:\n"
        "  Executable: /opt/qel/qel-game (1 bytes, modified unix 5), qel-game 0.9.0\n"
        "  Replay: " +
        (folder / "replays" / "run-20240101-120000.replay").string() +
        " (qel-game --replay-session FILE reruns it)\n\nThe game, as last noted:\n  State playing, level 13.\n"
        "  No player.\n\n";
    log += "The last 300 lines it printed, oldest first:\n";
    for (int i = 0; i < 300; ++i)
      log += fmt::format("  [00:{:02}.{:03}] Loading overlay {} of the campaign\n", i / 60, i, i);
  }
};

// Points at main's local fixture. It has to be set before the benchmarks run, as both dereference
// it unchecked.
Fixture* g_fixture = nullptr;

void BM_CrashReportEnvelope(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  // Worked out once, outside the timed part, so the measurement covers building the envelope
  // alone.
  const std::string fingerprint = qel_game::crash_reports::fingerprint(f.log);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const double s = bench::timed([&] {
      bytes = qel_game::crash_reports::envelope("qel-crash-log-20240101-120000.txt", f.log, 1704110400, fingerprint,
                                                f.folder)
                  .size();
    });
    g_envelope.push_back(s);
    state.SetIterationTime(s);
  }
  state.counters["envelope_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CrashReportEnvelope)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZlibGzipOfTheReplay(benchmark::State& state) {
  const std::string& replay = g_fixture->replay;
  // Sized for the worst case, with 64 spare bytes for the gzip wrapper, which is larger than the
  // zlib one, so that a single deflate call with Z_FINISH can complete.
  std::vector<Bytef> out(compressBound(static_cast<uLong>(replay.size())) + 64);
  for (auto _ : state) {
    const double s = bench::timed([&] {
      z_stream stream{};
      // Adding 16 to the window bits selects gzip framing instead of zlib's. Setting up and
      // freeing the stream count towards the time.
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(replay.data()));
      stream.avail_in = static_cast<uInt>(replay.size());
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, Z_FINISH);
      deflateEnd(&stream);
      benchmark::DoNotOptimize(stream.total_out);
    });
    g_gzip.push_back(s);
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_ZlibGzipOfTheReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Built once, ahead of the run, so that writing the replay is never timed.
  Fixture fixture;
  g_fixture = &fixture;
  benchmark::RunSpecifiedBenchmarks();
  fmt::print(
      "envelope of a 300-line crash log with a 1 MB replay / zlib gzip -9 (full search) of the replay alone "
      "(medians): "
      "{:.2f} ms / {:.2f} ms = {:.2f}x (target: envelope <= 100 ms)\n",
      median(g_envelope) * 1e3, median(g_gzip) * 1e3, median(g_gzip) > 0 ? median(g_envelope) / median(g_gzip) : 0.0);
  benchmark::Shutdown();
  return 0;
}
