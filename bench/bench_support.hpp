#pragma once

// Helpers the benchmark programs share: input that does not compress or
// repeat, and iterations timed by hand (for work that includes other
// processes or the storage device).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A moment's run (QEL_BENCH_MOMENT set, as scripts/bench --moment does) only
// shows that a benchmark still runs: a benchmark may take a small input then.
inline bool moment_run() { return std::getenv("QEL_BENCH_MOMENT") != nullptr; }

// `bytes` of xorshift noise from `seed`, each byte masked with `keep_bits`
// and or-ed with `set_bits` (either way of keeping a byte from ever being 'a'
// rules out the overlays' section marker "abcd").
inline std::vector<std::uint8_t> noise(std::uint64_t bytes, std::uint32_t seed, std::uint8_t set_bits = 0,
                                       std::uint8_t keep_bits = 0xff) {
  std::vector<std::uint8_t> out(bytes);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>((x & keep_bits) | set_bits);
  }
  return out;
}

// Seconds `f` takes.
template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times `work`, reports it as the iteration's time and keeps
// the best in `best`; `after` then clears up, untimed.
template <class Work, class After>
void each_iteration(benchmark::State& state, double& best, Work&& work, After&& after) {
  for (auto _ : state) {
    const double s = timed(work);
    best = std::min(best, s);
    state.SetIterationTime(s);
    after();
  }
}

// The best and the mean of the iterations each_iteration timed.
struct IterationTimes {
  double best = std::numeric_limits<double>::infinity();
  double total = 0.0;
  std::uint64_t count = 0;
  double last = 0.0;  // the latest iteration's, for `after` to read
  double mean() const { return count == 0 ? best : total / static_cast<double>(count); }
};

// each_iteration keeping the mean as well as the best.
template <class Work, class After>
void each_iteration(benchmark::State& state, IterationTimes& times, Work&& work, After&& after) {
  for (auto _ : state) {
    const double s = timed(work);
    times.best = std::min(times.best, s);
    times.total += s;
    ++times.count;
    times.last = s;
    state.SetIterationTime(s);
    after();
  }
}

// Registers a benchmark whose iterations time themselves (each_iteration),
// reported in milliseconds. A moment's run (QEL_BENCH_MOMENT set, as
// scripts/bench --moment does) makes one iteration of each: it only shows
// that the program still runs.
template <class F, class... Args>
void register_timed(const std::string& name, int iterations, F&& function, Args&&... args) {
  const bool moment = moment_run();
  benchmark::RegisterBenchmark(name.c_str(), std::forward<F>(function), std::forward<Args>(args)...)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(moment ? 1 : iterations);
}

}  // namespace bench
