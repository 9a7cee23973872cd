// Radial damage: the plan over 1,000 entities with 50 in range (budget
// 30 µs), one native checked hit (0.4 µs), the static part of a blast of
// radius 1,024 over a level whose cells all hold objects (20 µs) and the hive
// mouths' swallow test over 1,000 bodies (10 µs). The plan allocates per
// plan, never per target beyond its target list; the static part per blast;
// the checked hit and the swallows allocate nothing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

#include "allocation_count.hpp"
#include "qel_game/families/common/hive_runtime.hpp"
#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/families/common/radial.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "bench_main.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace radial_damage_bench {

namespace {

namespace radial = qel_game::entity::radial;
namespace ncd = qel_game::native_checked_damage;
namespace hr = qel_game::entity::hive_runtime;
using qel_game::entity::Entity;

void report(benchmark::State& state, std::uint64_t allocations_before, double budget_ns) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - allocations_before) / calls);
  state.counters["budget_ns"] = budget_ns;
}

std::array<std::uint32_t, 14> pass_through() {
  std::array<std::uint32_t, 14> profile{};
  for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
  return profile;
}

// 1,000 bodies; every 20th stands within the blast.
qel_game::entity::EntityManager level() {
  qel_game::entity::EntityManager store;
  for (std::uint32_t id = 1; id <= 1000; ++id) {
    Entity e;
    e.id = id;
    e.entity_type = 20;
    const bool near = id % 20 == 0;
    e.position = {near ? 10.0f + static_cast<float>(id % 7) * 0.25f : static_cast<float>(id % 200) + 40.0f, 0.0f,
                  near ? 10.0f : 100.0f};
    e.state_flags = {(1u << 15) | (1u << 11), 0xFFFF'FFFFu};
    e.damage_profile = pass_through();
    e.shield_state = decltype(e.shield_state)::known(0);
    e.health_state = decltype(e.health_state)::known(0x7FFF'FFFF);
    store.append_live_entity(e);
  }
  return store;
}

void BM_PlanDynamicRadialDamage(benchmark::State& state) {
  const auto store = level();
  qel_game::radial_damage::RadialDamageTemplate blast;
  blast.inner_radius_raw = 256;
  blast.outer_radius_raw = 1024;
  blast.packet = {{1, 0}, {100, 0}};
  const std::uint64_t origin = std::uint64_t{2560} | std::uint64_t{2560} << 32;
  const radial::PlayerHullState hull{};
  std::size_t targets = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto plan = radial::plan_dynamic_radial_damage(store.entities(), 0, std::nullopt, radial::HoldContextState::Empty,
                                                   hull, origin, blast);
    targets = plan->targets.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["targets"] = static_cast<double>(targets);
  report(state, before, 30'000);
}
BENCHMARK(BM_PlanDynamicRadialDamage);

struct AdmitAll final : ncd::DynamicRadialLiveCallbacks {
  bool before_native_actor_mutation(const qel_game::entity::EntityManager&, std::uint32_t) override { return true; }
};

void BM_NativeCheckedHit(benchmark::State& state) {
  auto store = level();
  qel_game::world_fx::WorldFx fx;
  AdmitAll callbacks;
  ncd::NativeActorDamageRequest request{};
  request.packet = {{1, 0}, {1, 0}};
  request.source_type = 9;
  request.target_id = 1000;
  const ncd::NativeActorDamageContext context{fx, nullptr, callbacks, 0};
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto result = ncd::apply_native_actor_checked_damage(store, request, context);
    benchmark::DoNotOptimize(result);
  }
  report(state, before, 400);
}
BENCHMARK(BM_NativeCheckedHit);

void BM_StaticPartOfA1024Blast(benchmark::State& state) {
  testkit::TerrainEffectsWorld world;
  // Every cell of the scan holds an object of a burning kind; after the
  // first blast their programs stand queued, so each later blast takes the
  // whole scan and every decision.
  for (std::uint8_t x = 6; x <= 14; ++x) {
    for (std::uint8_t z = 16; z <= 24; ++z) world.place(x, z, 5, 8);
  }
  qel_game::radial_damage::RadialDamageTemplate blast;
  blast.inner_radius_raw = 512;
  blast.outer_radius_raw = 1024;
  blast.packet = {{1, 4}, {10'000, 8'000}};
  const std::uint64_t centre = std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32;
  std::size_t hits = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto outcomes = qel_game::intro2_radial::apply_static_radial_damage(world.cache, world.scheduler, world.fx, centre,
                                                                        blast);
    hits = outcomes ? outcomes->size() : 0;
    benchmark::DoNotOptimize(outcomes);
  }
  state.counters["objects_hit"] = static_cast<double>(hits);
  report(state, before, 20'000);
}
BENCHMARK(BM_StaticPartOfA1024Blast);

void BM_HiveMouthSwallows(benchmark::State& state) {
  auto store = level();
  Entity& hive = store.entities()[0];
  hive.state_flags = {1u << 14, 0xFFFF'FFFFu};  // the one dying hive
  hive.hive = qel_game::entity::HiveRecord{.mouth_word = 0,
                                           .mouth_active = decltype(hive.hive->mouth_active)::known(true),
                                           .mouth_raw = {2560, 1000, 2560},
                                           .mouth_triggered = false,
                                           .component = {}};
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto swallowed = hr::apply_hive_mouth_swallows(store, false, 0);
    benchmark::DoNotOptimize(swallowed);
  }
  report(state, before, 10'000);
}
BENCHMARK(BM_HiveMouthSwallows);

}  // namespace

}  // namespace radial_damage_bench

QEL_BENCHMARK_MAIN();
