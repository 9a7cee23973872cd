#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_emitters.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/hive.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/hive.hpp"
#include "testkit/terrain_grid.hpp"
#include "bench_main.hpp"

namespace hive_bench {

namespace {

using qel_game::entity_emitters::AuthoredRadialEmitterController;
using qel_game::infection_listeners::InfectionTerrainSnapshot;
namespace hive = qel_game::specialized_actor_task_production::hive;

constexpr std::uint32_t FRAME = 20000;
constexpr std::uint32_t HIVE = 500;

// A level whose terrain is infected in a band of columns (x 96 to 159), with
// the sea below every cell.
qel_formats::terrain::TerrainGrid infected_level() {
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(2, -1000));
  for (std::size_t i = 0; i < grid.cells.size(); ++i) {
    const std::size_t x = i >> 8;
    if (x >= 96 && x < 160) grid.cells[i][2] = 0x10;
  }
  return grid;
}

// A dormant authored hive spreading ten attempts a frame, with one birth row,
// among 200 other actors (one of them the objective).
struct HiveLevel {
  qel_game::entity::EntityManager store;
  qel_game::resource_cache::ResourceCache cache{{}};
  qel_game::world_fx::WorldFx fx;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  std::int32_t hive_word = 0;
  testkit::HiveServicesDouble services;
  testkit::RecordingInfectionWriter writer;

  HiveLevel() {
    qel_game::level::LevelState level;
    level.terrain = infected_level();
    cache.append_level(std::move(level));
    for (std::uint32_t id = 1; id <= 200; ++id) {
      qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 12, 12);
      if (id == 150) {
        e.objective_flags = 0x8;
        e.state_flags = {0x1000000, 0x1004000};
      }
      store.append_live_entity(std::move(e));
    }
    qel_game::entity::Entity h = qel_game::entity::Entity::unresolved_port_entity(HIVE, 5, 67, 67);
    h.position = {128.0f, 2.0f, 128.0f};
    AuthoredRadialEmitterController component;
    component.authored = 1;
    component.authored_timer_on = 1;
    component.spread_period_micros = FRAME / 10;
    component.walk_limit = 8;
    component.trail_length_limit = 4;
    component.birth_runtime.emplace();
    // A row that has bred: its timer ran out and its one child lives, so each
    // frame it looks the child up and waits.
    component.birth_runtime->rows.resize(1);
    component.birth_runtime->rows[0].maximum_living_children = 1;
    component.birth_runtime->rows[0].living_children = {1};
    h.radial_emitter = std::move(component);
    store.append_live_entity(std::move(h));
    fx.random.state = 12345;
  }

  hive::HiveTickResult tick() {
    return hive::tick_hive_component(
        {store, HIVE, cache, fx, {&hive_word, {}}, notifications, FRAME, 10, false, 0, services, writer});
  }
};

// One hive's frame, its 256 × 256 infection snapshot included. Target: at
// most 0.05 ms. The yardstick is a copy of the level's cells (196,608 bytes).
void BM_TickHiveComponent(benchmark::State& state) {
  HiveLevel level;
  for (auto _ : state) {
    auto result = level.tick();
    benchmark::DoNotOptimize(result);
    level.services.finished.clear();
    level.writer.writes.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickHiveComponent);

void BM_CopyTerrainCells(benchmark::State& state) {
  const qel_formats::terrain::TerrainGrid grid = infected_level();
  std::vector<std::array<std::uint8_t, 3>> copy(grid.cells.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), grid.cells.data(), grid.cells.size() * sizeof(grid.cells[0]));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grid.cells.size() * 3));
}
BENCHMARK(BM_CopyTerrainCells);

// One advance of a dormant hive making 500 spread attempts on land that is
// infected everywhere: every attempt finds infected land, counts its block
// and walks to its limit without finding clean land, the costliest attempt
// there is (and the land stays as it is from frame to frame). Target: at most
// 0.02 ms.
void BM_AdvanceComponent500Attempts(benchmark::State& state) {
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(2, -1000));
  for (auto& cell : grid.cells) cell[2] = 0x10;
  InfectionTerrainSnapshot snapshot(grid);
  testkit::RecordingInfectionWriter writer;
  qel_game::infection_listeners::InfectionListeners listeners{writer, std::nullopt};
  qel_game::world_fx::WorldFx fx;
  fx.random.state = 12345;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  std::int32_t hive_word = 0;
  qel_game::entity_emitters::EmitterWorld world{snapshot, listeners, fx, notifications, hive_word};
  AuthoredRadialEmitterController c;
  c.authored = 1;
  c.spread_period_micros = FRAME / 500;
  c.walk_limit = 8;
  c.trail_length_limit = 4;
  const qel_game::entity_emitters::EmitterFrame frame{FRAME, HIVE, 0, false, true, 10, false};
  for (auto _ : state) {
    c.advance_component(frame, nullptr, world);
    benchmark::DoNotOptimize(fx.random.state);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_AdvanceComponent500Attempts);

}  // namespace

}  // namespace hive_bench

QEL_BENCHMARK_MAIN();
