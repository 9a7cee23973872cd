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

// Times `frame` (each of `actors` creatures once) after two frames that warm
// the caches, and reports the time per actor-frame against `target` seconds
// and the heap allocations per actor-frame.
template <class Frame>
void per_actor_frame_counters(benchmark::State& state, Frame& frame, std::uint64_t actors, double target) {
  frame();
  frame();
  std::uint64_t frames = 0;
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    frame();
    frames += actors;
  }
  // Read before the counters are set: each new counter is a node of their map.
  const std::uint64_t made = allocations.load() - before;
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_frame"] = frames == 0 ? 0.0 : static_cast<double>(made) / static_cast<double>(frames);
}
}  // namespace bench

#ifndef QEL_BENCH_MOMENTS
// Every form that the standard library's own allocations use is replaced, so
// that each memory block is given back by the form that made it (under
// AddressSanitizer, which checks that, too).
namespace bench {
inline void* counted_allocation(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace bench
void* operator new(std::size_t size) {
  if (void* p = bench::counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = bench::counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return bench::counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return bench::counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
