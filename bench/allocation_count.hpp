#pragma once

// Counts the program's heap allocations by replacing the global allocation
// functions. Include it in exactly one source of a benchmark program (each
// benchmark is a program of one source), then read `bench::allocations`. The
// program of every benchmark (bench_moments) replaces them once, in its main.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<std::uint64_t> allocations{0};
}

#ifndef QEL_BENCH_MOMENTS
void* operator new(std::size_t size) {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
