// Decoding a ~2 MB level overlay from memory, next to a plain memcpy of the same
// bytes. Target: decoding at 25% or more of memcpy's rate.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/data/loader.hpp"
#include "testkit/synthetic_level.hpp"

namespace {

// A level of about 2 MB: hundreds of models, a full landscape, a collision entry
// for each of 160 entity types, 300 spawn records, a few hundred sprites and
// some seconds of sound.
const std::vector<std::uint8_t>& overlay() {
  static const std::vector<std::uint8_t> bytes = [] {
    testkit::SyntheticLevel level;
    level.models = 400;
    level.model_slots = 64;
    level.collision_entries = 160;
    level.spawns = 300;
    level.sprites = 240;
    level.sprite_size = 32;
    level.sounds = 24;
    level.sound_samples = 4000;
    level.radar_width = level.radar_height = 128;
    return level.bytes();
  }();
  return bytes;
}

void set_rate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * overlay().size()));
}

// Decoding without the model entries' load-time materialisation, which is
// switched off through the loader's option; a whole load with it follows below.
constexpr qel_game::loader::LoadOptions kDecodeOnly{.materialize_models = false};

// Container and every section, as `load_level` does after reading the file:
// the container is handed over to the loader. Only the decoding is timed: the
// level is freed after the clock has stopped, as memcpy's figure does not
// count allocating or freeing its buffer either.
void BM_DecodeOverlay(benchmark::State& state) {
  std::optional<qel_core::QelResult<qel_game::level::LevelState>> level;
  double best = 1e9;
  bench::each_iteration(
      state, best,
      [&] {
        auto file = qel_formats::ovl::OvlFile::parse(overlay());
        level.emplace(qel_game::loader::load_ovl(std::move(*file), "bench", kDecodeOnly));
        benchmark::DoNotOptimize(level);
      },
      [&] { level.reset(); });
  set_rate(state);
}
BENCHMARK(BM_DecodeOverlay)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same with the level freed inside the timed loop.
void BM_DecodeAndFreeOverlay(benchmark::State& state) {
  for (auto _ : state) {
    auto file = qel_formats::ovl::OvlFile::parse(overlay());
    auto level = qel_game::loader::load_ovl(std::move(*file), "bench", kDecodeOnly);
    benchmark::DoNotOptimize(level);
  }
  set_rate(state);
}
BENCHMARK(BM_DecodeAndFreeOverlay)->Unit(benchmark::kMicrosecond);

// The container alone: the marker scan and a payload of its own for each section.
void BM_ParseOverlay(benchmark::State& state) {
  for (auto _ : state) {
    auto file = qel_formats::ovl::OvlFile::parse(overlay());
    benchmark::DoNotOptimize(file);
  }
  set_rate(state);
}
BENCHMARK(BM_ParseOverlay)->Unit(benchmark::kMicrosecond);

// The section decoders alone, from a parsed container that stays (so the sound
// and linkage tables copy their payloads).
void BM_LoadOvl(benchmark::State& state) {
  const auto file = qel_formats::ovl::OvlFile::parse(overlay()).value();
  for (auto _ : state) {
    auto level = qel_game::loader::load_ovl(file.sections, "bench", kDecodeOnly);
    benchmark::DoNotOptimize(level);
  }
  set_rate(state);
}
BENCHMARK(BM_LoadOvl)->Unit(benchmark::kMicrosecond);

// A whole load as the game does it, with every model entry materialised.
void BM_DecodeOverlayMaterialized(benchmark::State& state) {
  for (auto _ : state) {
    auto file = qel_formats::ovl::OvlFile::parse(overlay());
    auto level = qel_game::loader::load_ovl(std::move(*file), "bench");
    benchmark::DoNotOptimize(level);
  }
  set_rate(state);
}
BENCHMARK(BM_DecodeOverlayMaterialized)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> copy(overlay().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), overlay().data(), overlay().size());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then each decoder's rate as a share of memcpy's:
// the medians when the runs are repeated, else the single run's rates.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (it != run.counters.end() && (single || median)) rates_[run.run_name.str()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto memcpy_rate = rates_.find("BM_Memcpy");
    if (memcpy_rate == rates_.end() || memcpy_rate->second <= 0) return;
    fmt::print("\nOverlay: {:.2f} MB\n", static_cast<double>(overlay().size()) / 1e6);
    for (const auto& [name, rate] : rates_) {
      if (name == "BM_Memcpy") continue;
      fmt::print("{}: {:.0f} MB/s, {:.1f}% of memcpy ({:.0f} MB/s)\n", name, rate / 1e6,
                 100.0 * rate / memcpy_rate->second, memcpy_rate->second / 1e6);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
