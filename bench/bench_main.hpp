#pragma once

// The end of a benchmark source: its program's main. In the program that
// holds every benchmark for a moment's run (bench_moments), the sources are
// compiled a batch at a time and that program brings the one main itself.

#include <benchmark/benchmark.h>

#ifdef QEL_BENCH_MOMENTS
#define QEL_BENCHMARK_MAIN() static_assert(true)
#else
#define QEL_BENCHMARK_MAIN() BENCHMARK_MAIN()
#endif
