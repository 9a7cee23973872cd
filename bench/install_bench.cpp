// Installing the game from a 650 MiB ISO image (install_from_image: every file
// read from the image, checked, staged, read back, flushed, moved in, hashed
// again, and the installation validated) against what a user would do by
// hand: `xorriso -osirrox on -extract` of the same image and `cp -r` of the
// extracted tree into the destination. Both are measured in the same run.
// The image is made by xorriso in a temporary folder from the game's files,
// grown to fill it: each overlay carries 2.5 MiB in a section no check looks
// into, and the two intro films 60 MiB each (a disc file may not exceed 128 MiB).
//
//   build/bench_install [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/setup/install/from_image.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using qel_game::setup::install::InstallRequest;

constexpr std::uint64_t kFilmBytes = 60ull << 20;
constexpr std::uint64_t kOverlayPayload = 5ull << 19;

// A moment's run: its image holds a 1 MiB film and 64 KiB overlay payloads.
std::uint64_t film_bytes() { return bench::moment_run() ? 1ull << 20 : kFilmBytes; }
std::uint64_t overlay_payload() { return bench::moment_run() ? 1ull << 16 : kOverlayPayload; }

fs::path g_dir;
double g_best_install = std::numeric_limits<double>::infinity();
double g_best_manual = std::numeric_limits<double>::infinity();
double g_best_manual_synced = std::numeric_limits<double>::infinity();

void run(const std::vector<std::string>& argv) {
  const auto r = testkit::run_process(argv);
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

void write_image(const fs::path& dir) {
  std::uint32_t seed = 0;
  for (auto& file : testkit::game_files()) {
    Bytes bytes = std::move(file.bytes);
    if (file.relative_path.starts_with("Overlay/")) {
      // High bits set: no section marker can appear in the payload.
      bytes = testkit::OvlWriter().section(3, 0, bench::noise(overlay_payload(), ++seed, 0x80)).bytes();
    } else if (file.relative_path.ends_with(".AVI")) {
      bytes = bench::noise(film_bytes(), ++seed);
    }
    testkit::write_file(dir / "tree" / "KALTO" / file.relative_path, bytes);
  }
  run({"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-o", (dir / "disc.iso").string(), (dir / "tree").string()});
  fs::remove_all(dir / "tree");
}

void BM_InstallFromImage(benchmark::State& state) {
  const fs::path dest = g_dir / "installed";
  bench::each_iteration(
      state, g_best_install,
      [&] {
        auto outcome =
            qel_game::setup::install::install_from_image(g_dir / "disc.iso", InstallRequest{dest, {}, {}, false}, {});
        if (!outcome) state.SkipWithError(outcome.error().c_str());
      },
      [&] { fs::remove_all(dest); });
}

// `synced`: then `sync -f` of the copy, since the installer brings its files
// to storage before it moves them in.
void BM_XorrisoExtractAndCopy(benchmark::State& state, bool synced) {
  const fs::path extracted = g_dir / "extracted";
  const fs::path dest = g_dir / "copied";
  bench::each_iteration(
      state, synced ? g_best_manual_synced : g_best_manual,
      [&] {
        run({"/usr/bin/xorriso", "-osirrox", "on", "-indev", (g_dir / "disc.iso").string(), "-extract", "/",
             extracted.string()});
        run({"/bin/cp", "-r", (extracted / "KALTO").string(), dest.string()});
        if (synced) run({"/bin/sync", "-f", dest.string()});
      },
      [&] {
        fs::remove_all(extracted);
        fs::remove_all(dest);
      });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testkit::TempDir dir;
  g_dir = dir.path();
  write_image(g_dir);
  fmt::print("image: {} MiB ISO by xorriso\n", fs::file_size(g_dir / "disc.iso") >> 20);
  bench::register_timed("xorriso_extract_and_cp", 5, BM_XorrisoExtractAndCopy, false);
  bench::register_timed("xorriso_extract_and_cp_synced", 5, BM_XorrisoExtractAndCopy, true);
  bench::register_timed("install_from_image", 5, BM_InstallFromImage);
  benchmark::RunSpecifiedBenchmarks();
  fmt::print(
      "install {:.0f} ms, xorriso extract + cp {:.0f} ms: {:.2f}x (target <= 1.50x); with sync {:.0f} ms: {:.2f}x\n",
      g_best_install * 1e3, g_best_manual * 1e3, g_best_install / g_best_manual, g_best_manual_synced * 1e3,
      g_best_install / g_best_manual_synced);
  benchmark::Shutdown();
  return 0;
}
