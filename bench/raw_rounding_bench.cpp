// World-to-raw rounding, rounded by hand, against the library's rounding for
// every one of the 2^32 floats: too long a sweep for the tests, which check a
// table of the hard cases. Timed: roundings of ordinary coordinates
// (`items_per_second`); the sweep reports how many floats round otherwise
// (`mismatches`, which must be 0).

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "bench_main.hpp"
#include "bench_support.hpp"

namespace raw_rounding_bench {

namespace {

namespace fm = qel_formats::fixed_math;

std::int32_t library_rounding(float v) { return fm::saturating_f32_to_i32(std::round(v * 256.0f)); }

void BM_RawFromWorld(benchmark::State& state) {
  std::vector<float> values;
  for (std::uint32_t i = 0; i < 4096; ++i) values.push_back(static_cast<float>(i) * 0.0625f - 128.3f);
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (const float v : values) sum += fm::raw_from_world(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_RawFromWorld);

void BM_EveryFloatRoundsAsTheLibraryRounds(benchmark::State& state) {
  // A moment's run takes every 65,521st float.
  const std::uint64_t step = bench::moment_run() ? 65521 : 1;
  std::uint64_t mismatches = 0;
  for (auto _ : state) {
    mismatches = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += step) {
      const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      if (fm::raw_from_world(v) != library_rounding(v)) ++mismatches;
    }
  }
  state.counters["mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_EveryFloatRoundsAsTheLibraryRounds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

}  // namespace raw_rounding_bench

QEL_BENCHMARK_MAIN();
