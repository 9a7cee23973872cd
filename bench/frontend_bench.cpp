// One front-end frame without its drawing: the idle timers, the camera drift,
// the menu shell's update over the shipped menu tree, the billboard and the
// menu scene's inputs, against the 8 ms frame budget (the target is under 1 %).
//
// Runs on the sample installation: $QEL_SAMPLE_DIR, or build/sample as
// scripts/setup writes it.
//
//   build/bench_frontend [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "qel_game/flow/game_state/game_state.hpp"
#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/frontend_idle.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/flow/menu_data.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_game/data/session.hpp"
#include "sample_dir.hpp"
#include "bench_main.hpp"

namespace frontend_bench {

namespace {

namespace fs = std::filesystem;
using namespace qel_game;

constexpr double FRAME_BUDGET_US = 8000.0;
constexpr std::uint32_t kFrameUs = 16667;
constexpr std::uint32_t kTier = 1;

void BM_FrontendFrame(benchmark::State& state) {
  auto session = session::GameSession::init(sample_dir());
  if (!session || !session->load_auxiliary_ovl(3, kTier)) {
    state.SkipWithError("the sample installation is missing: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  const auto& cache = session->cache();
  const qel_render::config::GameConfig config;
  const qel_render::config::DisplayModes modes{std::nullopt, {{640, 480}, {800, 600}, {1024, 768}}};
  const game_state::MenuCtx ctx{&cache, config, modes, nullptr};
  const menu_data::MenuTree tree = menu_data::MenuTree::load();
  auto shell = game_state::MenuShell::new_frontend(ctx, false, std::make_unique<menu_engine::MenuEngine>(tree, 0));
  game_state::test_tree::SoundRecorder sound;
  while (shell.phase != game_state::MenuShellPhase::Open) shell.update(kFrameUs, sound);

  frontend_scene::SceneResources resources;
  resources.billboard_images = frontend_scene::billboard_images(cache);
  const auto strings = cache.global_strings();
  resources.strings.assign(strings.begin(), strings.end());
  menu_billboard::BillboardAnim billboard;
  std::array<std::uint32_t, 2> timers{60000, 60000};
  frontend_idle::FrontendCameraDrift drift{{0x4d00, 0xfe0c, 0x3a00}, {120, -40, 75}};

  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The benchmark measures an idle front end that never leaves it.
    if (frontend_idle::advance_idle_timers(timers, kFrameUs, true, shell.engine->stack().size()) !=
        frontend_idle::IdleAction::None) {
      timers = {60000, 60000};
    }
    drift.advance(kFrameUs);
    const bool speaking_before = shell.card.talk_clock != 0;
    shell.update(kFrameUs, sound);
    const auto frame = billboard.prepare_frontend_render_frame(kFrameUs, shell.card.talk_clock != 0, speaking_before);
    const frontend_scene::SceneFrame scene(shell, resources, frontend_scene::billboard_snapshot(frame));
    benchmark::DoNotOptimize(&scene.input());
    benchmark::DoNotOptimize(drift);
    ++frames;
  }
  const double frame_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(frames);
  state.counters["frame_us"] = frame_us;
  state.counters["budget_%"] = 100.0 * frame_us / FRAME_BUDGET_US;
}
BENCHMARK(BM_FrontendFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace frontend_bench

QEL_BENCHMARK_MAIN();
