/*
 * Times the parsing of one in-memory container against a plain memcpy of the same bytes, giving
 * two byte rates to compare. Both benchmarks build the container before their loops, so that work
 * stays untimed.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qel_formats/ovl.hpp"
#include "testkit/ovl_writer.hpp"
#include "bench_main.hpp"

namespace ovl_bench {

namespace {

// A ~2 MB container whose payloads hold no marker bytes.
std::vector<std::uint8_t> big_container() {
  testkit::OvlWriter w;
  for (std::size_t k = 0; k < 15; ++k) {
    std::vector<std::uint8_t> payload(140 * 1024);
    // Values stay in 0 to 96, and k shifts the pattern: section 3 starts 3, 10, 17.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 7 + k) % 97);
    w.section(k, static_cast<std::uint32_t>(k), std::move(payload));
  }
  return w.bytes();
}

void BM_OvlParse(benchmark::State& state) {
  const auto bytes = big_container();
  for (auto _ : state) {
    auto file = qel_formats::ovl::OvlFile::parse(bytes);
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OvlParse);

void BM_Memcpy(benchmark::State& state) {
  const auto bytes = big_container();
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    // Makes the copied bytes count as observed, so the compiler can't drop the copy as dead.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy);

}  // namespace

}  // namespace ovl_bench

QEL_BENCHMARK_MAIN();
