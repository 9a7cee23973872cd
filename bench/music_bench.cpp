// Extracting the soundtrack of a BIN/CUE image as WAV files (stage_music:
// each track copied in 32-sector chunks with its digest, flushed, then read
// back and checked; and extract_music, which also commits the tracks into an
// installation and validates it) against `dd` of the same track bytes into
// files, with and without flushing them. The image holds ten audio tracks of
// about a minute each, written into a temporary folder.
//
//   build/bench_music [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/install/cd_audio.hpp"
#include "testkit/bin_cue_disc.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
namespace install = qel_game::setup::install;

// A track is 4500 raw sectors; at 2352 bytes each that is 10,584,000 bytes, which the banner in
// main shifts down to 10 MiB.
constexpr std::uint64_t kTrackSectors = 75 * 60;  // one minute of CD audio
constexpr int kTracks = 10;

// The registered functions run only inside RunSpecifiedBenchmarks, so main fills the folder, the
// opened disc and the track table before that call.
fs::path g_dir;
qel_game::setup::disc::DiscImage g_disc;
testkit::BinCueDisc g_bin;
// Best times start at infinity so that any measured time is lower. A benchmark left out by a
// filter keeps infinity and prints as inf in the closing summary.
double g_best_stage = std::numeric_limits<double>::infinity();
double g_best_extract = std::numeric_limits<double>::infinity();
double g_best_dd = std::numeric_limits<double>::infinity();
double g_best_dd_synced = std::numeric_limits<double>::infinity();

void BM_StageMusic(benchmark::State& state) {
  const fs::path stage = g_dir / "stage";
  bench::each_iteration(
      state, g_best_stage,
      [&] {
        // The manifest and the step counter start afresh on every pass, otherwise the count check
        // below would see the entries of earlier passes.
        std::vector<qel_game::setup::validation::ManifestFile> entries;
        std::uint64_t step = 0;
        const auto warnings = install::stage_music(g_disc.audio_tracks, stage, entries, step, kTracks, {});
        // The call hands back warnings, so success is judged by the manifest: one entry for each
        // of the ten tracks.
        if (entries.size() != kTracks) state.SkipWithError("a track failed");
        benchmark::DoNotOptimize(warnings);
      },
      [&] { fs::remove_all(stage); });
}

void BM_ExtractMusic(benchmark::State& state) {
  const fs::path game = g_dir / "game";
  // Extraction commits into an existing installation, so one is written before the first pass, and
  // the second callable replaces it with a fresh one after each.
  testkit::InstallationWriter().write(game);
  bench::each_iteration(
      state, g_best_extract,
      [&] {
        const auto outcome = install::extract_music(g_disc, game, {});
        if (!outcome) state.SkipWithError(outcome.error().c_str());
      },
      [&] {
        fs::remove_all(game);
        testkit::InstallationWriter().write(game);
      });
}

void BM_Dd(benchmark::State& state, bool synced) {
  const fs::path out = g_dir / "dd";
  fs::create_directories(out);
  // Both branches name a global double, so the conditional passes on the chosen variable itself,
  // not a copy.
  bench::each_iteration(
      state, synced ? g_best_dd_synced : g_best_dd,
      [&] {
        for (std::size_t i = 0; i < g_bin.tracks.size(); ++i) {
          const auto& track = g_bin.tracks[i];
          // The iflag makes skip and count byte figures while bs stays at 32 sectors (32 * 2352 =
          // 75264). Counted in blocks, a track of 4500 sectors would not fit: it is 140 blocks and
          // 20 sectors. One process is started per track, and that cost is part of the pass.
          std::vector<std::string> argv = {
              "/usr/bin/dd",
              "if=" + g_bin.bin.string(),
              "of=" + (out / fmt::format("track{:02}.raw", i + 2)).string(),
              "bs=75264",
              "iflag=skip_bytes,count_bytes",
              fmt::format("skip={}", track.first_sector * testkit::kRawSector),
              fmt::format("count={}", (track.end_sector - track.first_sector) * testkit::kRawSector),
              "status=none"};
          // With conv=fsync, dd flushes its output file before it exits.
          if (synced) argv.push_back("conv=fsync");
          if (testkit::run_process(argv).exit_code != 0) state.SkipWithError("dd failed");
        }
      },
      [&] {
        fs::remove_all(out);
        // dd does not create missing folders.
        fs::create_directories(out);
      });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Declared in main so that the folder outlasts every benchmark; g_dir holds only its path.
  testkit::TempDir dir;
  g_dir = dir.path();
  std::vector<Bytes> audio;
  // The index seeds the noise, so the tracks differ in content.
  for (int i = 0; i < kTracks; ++i)
    audio.push_back(bench::noise(kTrackSectors * testkit::kRawSector, static_cast<std::uint32_t>(i)));
  g_bin = testkit::write_bin_cue(g_dir, "Kalto", testkit::game_disc(), testkit::RawMode::Mode2, audio, 150);
  // Frees about 106 MB of samples before anything is measured; the image on disk now holds them.
  audio.clear();
  auto disc = qel_game::setup::disc::DiscImage::open(g_bin.sheet);
  if (!disc) throw std::runtime_error(disc.error());
  g_disc = std::move(*disc);
  fmt::print("image: {} MiB BIN, {} audio tracks of {} MiB\n", fs::file_size(g_bin.bin) >> 20, kTracks,
             kTrackSectors * testkit::kRawSector >> 20);

  for (bool synced : {false, true}) {
    bench::register_timed(synced ? "dd_fsync" : "dd", 5, BM_Dd, synced);
  }
  bench::register_timed("stage_music", 5, BM_StageMusic);
  bench::register_timed("extract_music", 5, BM_ExtractMusic);
  benchmark::RunSpecifiedBenchmarks();
  fmt::print(
      "stage_music {:.0f} ms, extract_music {:.0f} ms; dd {:.0f} ms, dd conv=fsync {:.0f} ms: stage_music {:.2f}x dd, "
      "{:.2f}x dd conv=fsync; extract_music {:.2f}x dd conv=fsync\n",
      g_best_stage * 1e3, g_best_extract * 1e3, g_best_dd * 1e3, g_best_dd_synced * 1e3, g_best_stage / g_best_dd,
      g_best_stage / g_best_dd_synced, g_best_extract / g_best_dd_synced);
  benchmark::Shutdown();
  return 0;
}
