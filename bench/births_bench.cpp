#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"
#include "bench_main.hpp"

namespace births_bench {

namespace {

namespace ewc = qel_game::entity::entity_weapon_construction;
using qel_game::entity::EntityWeaponKind;

constexpr std::uint32_t STORE_SIZE = 1000;
constexpr int SHOTS = 1000;

// A level with every weapon type and a store of 1,000 actors of this machine.
testkit::InPlayWorld weapon_world() {
  testkit::InPlayWorld w(70, testkit::in_play_weapon_types(1000, 500), testkit::terrain_grid(testkit::hills_and_sea(7)));
  for (std::uint32_t id = 1; id <= STORE_SIZE; ++id) w.add_actor(id, 9);
  w.manager.next_entity_id = STORE_SIZE + 1;
  return w;
}

// A frame's worth of shots many times over: each a weapon of the next kind,
// fired by one of the actors from its own place. The store is put back
// (untimed) before each round of 1,000.
void BM_ConstructEntityWeapon(benchmark::State& state) {
  const testkit::InPlayWorld world = weapon_world();
  testkit::InPlayWorld w = weapon_world();
  std::int64_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.manager = world.manager;
    state.ResumeTiming();
    for (int shot = 0; shot < SHOTS; ++shot) {
      ewc::EntityWeaponLaunch launch;
      launch.source_id = 1 + static_cast<std::uint32_t>(shot) % STORE_SIZE;
      launch.position_raw = {static_cast<std::int16_t>(shot * 97), 0x0800, static_cast<std::int16_t>(shot * 61)};
      launch.velocity_raw = {300, 400, -200};
      launch.heading_word = static_cast<std::uint16_t>(shot * 331);
      launch.kind = static_cast<EntityWeaponKind>(shot % 6);
      auto born = ewc::construct_entity_weapon(w.manager, launch, w.cache, w.world_fx, 0);
      refused += born ? 0 : 1;
      benchmark::DoNotOptimize(born);
    }
  }
  if (refused != 0) state.SkipWithError("a weapon was refused");
  state.counters["per_call"] =
      benchmark::Counter(SHOTS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["target_per_call_us"] = 1.0;
}
BENCHMARK(BM_ConstructEntityWeapon)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The yardsticks: looking up an id the store does not hold (each weapon looks
// up its own id so, and its shooter), in the store of 1,500 entities, its mean
// size over a round above; once through the store's id index and once by the
// scan of the whole store that the index spares.
testkit::InPlayWorld lookup_world() {
  testkit::InPlayWorld w = weapon_world();
  for (std::uint32_t id = STORE_SIZE + 1; id <= STORE_SIZE + SHOTS / 2; ++id) w.add_actor(id, 9);
  return w;
}

void BM_StoreLookupOfAnAbsentId(benchmark::State& state) {
  testkit::InPlayWorld w = lookup_world();
  std::uint32_t absent = 2 * STORE_SIZE;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.manager.find_entity(absent));
    absent += 1;
  }
  state.counters["entities"] = static_cast<double>(w.manager.entities().size());
}
BENCHMARK(BM_StoreLookupOfAnAbsentId)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StoreScanForAnAbsentId(benchmark::State& state) {
  testkit::InPlayWorld w = lookup_world();
  const std::span<const qel_game::entity::Entity> entities = w.manager.entities();
  std::uint32_t absent = 2 * STORE_SIZE;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::ranges::find_if(entities, [&](const qel_game::entity::Entity& e) { return e.id == absent; }));
    absent += 1;
  }
  state.counters["entities"] = static_cast<double>(entities.size());
}
BENCHMARK(BM_StoreScanForAnAbsentId)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A type-85 abort death: 25 meteors at once.
void BM_LaunchType85Meteors(benchmark::State& state) {
  const testkit::InPlayWorld world = weapon_world();
  testkit::InPlayWorld w = weapon_world();
  const std::uint64_t centre = qel_game::entity::RawPosition{0x4000, 0x0800, 0x4000}.packed();
  for (auto _ : state) {
    state.PauseTiming();
    w.manager = world.manager;
    state.ResumeTiming();
    w.manager.launch_type85_meteors(centre, w.cache, 0, w.world_fx);
    benchmark::DoNotOptimize(w.manager.pending_entity_weapon_births.data());
  }
  if (w.manager.pending_entity_weapon_births.size() != 25) state.SkipWithError("a meteor was not born");
  state.counters["target_us"] = 50.0;
}
BENCHMARK(BM_LaunchType85Meteors)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace births_bench

QEL_BENCHMARK_MAIN();
