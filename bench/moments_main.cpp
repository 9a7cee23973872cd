// The main of bench_moments, the program of every benchmark that brings no
// main of its own: CI runs each of them for a moment so that none rots, and
// one program compiled a batch of sources at a time builds in a fraction of
// the time of one program per source. The allocation counter is replaced here
// once for all of them.

#include <benchmark/benchmark.h>

#undef QEL_BENCH_MOMENTS
#include "allocation_count.hpp"

BENCHMARK_MAIN();
