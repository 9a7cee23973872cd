// `qel-game verify` over a synthetic installation of about 200 MB against
// `sha256sum` of the same 213 files, measured in the same run. Verify reads
// each file once and digests it as sha256sum does, so the ratio shows what
// the structural checks and the report cost on top of hashing.
//
//   build/bench_verify [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOverlayPayload = 940 * 1024;  // 212 overlays of ~0.94 MB: ~200 MB in all

fs::path g_root;
std::vector<std::string> g_files;
double g_best_verify = std::numeric_limits<double>::infinity();
double g_best_sha256sum = std::numeric_limits<double>::infinity();

fs::path sibling_program(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// Overlay payload bytes that never form a section marker (no byte is 'a').
// A moment's run: 16 KiB an overlay.
std::vector<std::uint8_t> payload(std::uint32_t seed) {
  const std::size_t bytes = bench::moment_run() ? 16 * 1024 : kOverlayPayload;
  return bench::noise(bytes, seed, 0, 0x5f);
}

void write_installation(const fs::path& root) {
  testkit::InstallationWriter writer;
  for (int group = 0; group < 4; ++group)
    for (int number = 0; number < 53; ++number) {
      auto bytes = payload(static_cast<std::uint32_t>(group * 53 + number));
      const auto size = static_cast<std::uint32_t>(bytes.size());
      writer.overlay(group, number, testkit::OvlWriter().section(3, size, std::move(bytes)).bytes());
    }
  writer.write(root);
  g_files.push_back((root / "PRELOAD.DAT").native());
  for (const auto& entry : fs::directory_iterator(root / "Overlay")) g_files.push_back(entry.path().native());
  std::sort(g_files.begin() + 1, g_files.end());
}

double timed(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = testkit::run_process(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
  return seconds;
}

void BM_QelVerify(benchmark::State& state) {
  const std::vector<std::string> argv = {sibling_program("qel-game").native(), "verify", g_root.native()};
  for (auto _ : state) {
    const double s = timed(argv);
    g_best_verify = std::min(g_best_verify, s);
    state.SetIterationTime(s);
  }
}

void BM_Sha256sum(benchmark::State& state) {
  std::vector<std::string> argv = {"/usr/bin/sha256sum"};
  argv.insert(argv.end(), g_files.begin(), g_files.end());
  for (auto _ : state) {
    const double s = timed(argv);
    g_best_sha256sum = std::min(g_best_sha256sum, s);
    state.SetIterationTime(s);
  }
}

BENCHMARK(BM_Sha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QelVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testkit::TempDir dir;
  g_root = dir / "Kalto";
  write_installation(g_root);
  std::uintmax_t total = 0;
  for (const auto& f : g_files) total += fs::file_size(f);
  fmt::print("installation: {} files, {:.1f} MB\n", g_files.size(), static_cast<double>(total) / 1e6);
  timed({"/usr/bin/sha256sum", g_files[0]});  // both runs start from the same warm page cache
  benchmark::RunSpecifiedBenchmarks();
  fmt::print("verify / sha256sum (best of each): {:.3f} s / {:.3f} s = {:.2f}x (target <= 1.30x)\n", g_best_verify,
             g_best_sha256sum, g_best_verify / g_best_sha256sum);
  benchmark::Shutdown();
  return 0;
}
