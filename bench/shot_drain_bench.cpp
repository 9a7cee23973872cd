// The gun turrets' frame and the per-frame shot drain, over a store of 1,000
// entities: a turret's tick with its acquisitions (a scan of the whole store),
// and the drain of entities without shots.
// Targets: at most 2 µs per turret frame, acquisitions included; at most
// 0.4 µs per entity without shots; no allocation per tick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/intro2_gun_turret/live.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/gun_turret_fixture.hpp"

namespace shot_drain_bench {

namespace {

using qel_game::entity::Entity;
using qel_game::entity::EntityManager;
namespace turret = qel_game::intro2_gun_turret;

constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t FRAME_MICROS = 20'000;

// One published turret among 999 bodies it may pick as targets, spread round
// it; on an infected cell (state bit 13) and with `state_bits` besides.
EntityManager turret_store(std::uint32_t state_bits = 0) {
  EntityManager store = testkit::published_gun_turret_store((1u << 13) | state_bits);
  for (std::uint32_t i = 1; i < ENTITIES; ++i) {
    Entity c{};
    c.id = 100 + i;
    c.capability_flags = (i % 3 == 0) ? 1u : 0u;
    c.state_flags = {1u << 15, 0xFFFF'FFFFu};
    c.set_position_raw((0x5800u + (i * 37) % 9000) | std::uint64_t{(0xE400u + (i * 53) % 9000) & 0xFFFF} << 32);
    store.append_live_entity(std::move(c));
  }
  return store;
}

void BM_TurretTick(benchmark::State& state) {
  EntityManager store = turret_store();
  qel_game::world_fx::WorldFx fx;
  turret::FiringFeedback feedback;
  const turret::TurretTaskContext context{&feedback, FRAME_MICROS, FRAME_MICROS, 0, false};
  const auto tick = [&] {
    auto step = turret::tick_intro2_gun_turret_task(store, testkit::GUN_TURRET_ID, context, fx);
    benchmark::DoNotOptimize(step);
    // The frame's drain would take the shots; keep the queue from growing.
    auto& aim = store.find_entity(testkit::GUN_TURRET_ID)->gun_turret_aim;
    if (aim) aim->shots.clear();
  };
  for (auto _ : state) tick();
  bench::per_call_counters(state, 2.0, tick);
}
BENCHMARK(BM_TurretTick);

// The scheduler's whole tick of the turret: its checks, the frame prefix, the
// task with its acquisitions, the end of its frame and its motion, with the
// owner adopted again as each tick returns it.
void BM_TurretOwnerTick(benchmark::State& state) {
  // Its task enabled (bit 17), detailed (bit 25), its surface timer run (bit 29).
  EntityManager store = turret_store((1u << 17) | (1u << 25) | (1u << 29));
  qel_game::world_fx::WorldFx fx;
  turret::FiringFeedback feedback;
  const qel_formats::terrain::TerrainGrid terrain{};
  const turret::Intro2GunTurretTickContext context{&fx, &feedback, FRAME_MICROS, 0, false, &terrain};
  auto adopted = turret::adopt(store, testkit::GUN_TURRET_ID);
  if (!adopted) std::abort();
  qel_game::Intro2GunTurretOwner owner = *adopted;
  const auto tick = [&] {
    auto ticked = turret::tick_intro2_gun_turret(store, owner, context);
    if (ticked.kind == turret::Intro2GunTurretTickOutcome::Kind::Failed || !ticked.owner) std::abort();
    owner = *ticked.owner;
    auto& aim = store.find_entity(testkit::GUN_TURRET_ID)->gun_turret_aim;
    if (aim) aim->shots.clear();
  };
  for (auto _ : state) tick();
  bench::per_call_counters(state, 2.0, tick);
}
BENCHMARK(BM_TurretOwnerTick);

void BM_DrainWithoutShots(benchmark::State& state) {
  EntityManager store = turret_store();
  qel_game::world_fx::WorldFx fx;
  const qel_game::intro2_projectiles::DrainContext context{};
  std::vector<std::uint32_t> ids;
  for (const Entity& e : store.entities()) ids.push_back(e.id);
  const auto drain_all = [&] {
    for (std::uint32_t id : ids) {
      auto drained = qel_game::intro2_projectiles::drain_intro2_projectile_source(store, fx, context, id);
      benchmark::DoNotOptimize(drained);
    }
  };
  for (auto _ : state) drain_all();
  // Per entity: the figures above are for the whole store.
  state.counters["per_entity"] = benchmark::Counter(static_cast<double>(state.iterations()) * ENTITIES,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 0.4;
  const std::uint64_t before = bench::allocations.load();
  drain_all();
  state.counters["allocations_per_entity"] = static_cast<double>(bench::allocations.load() - before) / ENTITIES;
}
BENCHMARK(BM_DrainWithoutShots);

}  // namespace

}  // namespace shot_drain_bench

QEL_BENCHMARK_MAIN();
