// The session half of the run set-up on the sample installation: the game
// session from PRELOAD.DAT, the menu overlay and the other auxiliary
// overlays, the HUD's and the menus' resources, the fonts, the world
// projection and the save manager. Target: under 25 frame budgets (200 ms).
//
// Runs on $QEL_SAMPLE_DIR, or build/sample as scripts/setup writes it.
//
//   build-rel/bench_setup
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench_support.hpp"
#include "qel_game/main/session_setup.hpp"
#include "qel_game/main/start_setup.hpp"
#include "sample_dir.hpp"
#include "testkit/process.hpp"
#include "bench_main.hpp"

namespace setup_bench {

namespace {

namespace fs = std::filesystem;
using namespace qel_game;

constexpr double TARGET_MS = 200.0;

void BM_SessionSetUp(benchmark::State& state) {
  if (!session::GameSession::init(sample_dir())) {
    state.SkipWithError("the sample installation is missing: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  testkit::TempDir executable_dir;
  qel_render::config::GameConfig config;
  config.detail = qel_render::config::ArtDetail::High;
  double best = std::numeric_limits<double>::infinity();
  bool complete = true;
  bench::each_iteration(
      state, best,
      [&] {
        auto session = session::GameSession::init(sample_dir());
        auto resources = session_setup::load_session_resources(*session, config, {1024, 768});
        start_setup::SaveRequest saves;
        saves.executable = executable_dir / "qel-game";
        saves.data_dir = sample_dir();
        auto manager = start_setup::set_up_saves(saves);
        complete = complete && resources && resources->hud && resources->fonts && manager;
        benchmark::DoNotOptimize(resources);
        benchmark::DoNotOptimize(manager);
      },
      [] {});
  if (!complete) state.SkipWithError("a resource of the sample did not load");
  state.counters["best_ms"] = best * 1000.0;
  state.counters["of_target"] = best * 1000.0 / TARGET_MS;
}
BENCHMARK(BM_SessionSetUp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace setup_bench

QEL_BENCHMARK_MAIN();
