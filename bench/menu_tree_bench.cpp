// Building the menus' tree from the compiled-in document, as every new menu
// shell does (target: 2 ms). The yardstick is one copy of the document's
// bytes, the least any load must do.
//
//   build/bench_menu_tree
#include <benchmark/benchmark.h>

#include <string>

#include "qel_game/flow/menu_data.hpp"
#include "bench_main.hpp"

namespace menu_tree_bench {

namespace {

using qel_game::menu_data::MenuTree;

void BM_MenuTreeLoad(benchmark::State& state) {
  for (auto _ : state) {
    MenuTree tree = MenuTree::load();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["target_ms"] = 2.0;
}
BENCHMARK(BM_MenuTreeLoad)->Unit(benchmark::kMicrosecond);

void BM_DocumentCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(MenuTree::embedded_document());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DocumentCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace menu_tree_bench

QEL_BENCHMARK_MAIN();
