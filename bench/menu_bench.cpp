// The menu shell's cost per frame with the save list open: MenuShell::update
// and a rebuild of the slot list's view (fifteen rows with their names and the
// rank titles of native saves), against the 8 ms frame budget.
//
// Runs on the sample installation's strings and saves: $QEL_SAMPLE_DIR, or
// build/sample as scripts/setup writes it.
//
//   build/bench_menu [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "qel_game/flow/game_state/game_state.hpp"
#include "testkit/menu_test_tree.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/data/session.hpp"
#include "sample_dir.hpp"
#include "testkit/process.hpp"
#include "bench_main.hpp"

namespace menu_bench {

namespace {

namespace fs = std::filesystem;
using namespace qel_game;
using game_state::MenuKey;

constexpr double FRAME_BUDGET_US = 8000.0;
constexpr std::uint32_t kFrameUs = 16667;
constexpr std::uint32_t kTier = 1;

void BM_SlotListFrame(benchmark::State& state) {
  auto session = session::GameSession::init(sample_dir());
  if (!session || !session->load_auxiliary_ovl(3, kTier)) {
    state.SkipWithError("the sample installation is missing: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  testkit::TempDir executable_dir;
  const auto saves = save::SaveManager::load_paths({executable_dir.path(), sample_dir(), std::nullopt});
  const qel_render::config::GameConfig config;
  const qel_render::config::DisplayModes modes{std::nullopt, {{640, 480}, {800, 600}, {1024, 768}}};
  const game_state::MenuCtx ctx{&session->cache(), config, modes, &saves.entries()};

  auto shell = game_state::MenuShell::new_single_player_menu(ctx, true, game_state::test_tree::engine());
  game_state::test_tree::SoundRecorder sound;
  while (shell.phase != game_state::MenuShellPhase::Open) shell.update(kFrameUs, sound);
  for (MenuKey key : {MenuKey::Down, MenuKey::Down, MenuKey::Accept}) shell.input(key, ctx);
  if (!shell.overlay.is_open() || shell.view.items.size() != 15) {
    state.SkipWithError("the save list did not open");
    return;
  }

  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    shell.update(kFrameUs, sound);
    shell.rebuild_view(ctx);
    benchmark::DoNotOptimize(shell.view);
    ++frames;
  }
  const double frame_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(frames);
  state.counters["frame_us"] = frame_us;
  state.counters["budget_%"] = 100.0 * frame_us / FRAME_BUDGET_US;
}
BENCHMARK(BM_SlotListFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace menu_bench

QEL_BENCHMARK_MAIN();
