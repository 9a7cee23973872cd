#pragma once

// Counts the program's heap allocations by replacing the global allocation
// functions. Include it in exactly one source of a benchmark program (each
// benchmark is a program of one source), then read `bench::allocations`. The
// program of every benchmark (bench_moments) replaces them once, in its main.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<std::uint64_t> allocations{0};

// The time per call against `target_us`, and the heap allocations of 100
// further calls, per call.
template <class Call>
void per_call_counters(benchmark::State& state, double target_us, Call&& call) {
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = target_us;
  constexpr int CALLS = 100;
  const std::uint64_t before = allocations.load();
  for (int k = 0; k < CALLS; ++k) call();
  state.counters["allocations_per_call"] = static_cast<double>(allocations.load() - before) / CALLS;
}
}  // namespace bench

#ifndef QEL_BENCH_MOMENTS
void* operator new(std::size_t size) {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
