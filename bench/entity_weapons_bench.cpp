// The player's weapons: one primary-weapon update over a 125 ms frame with a
// held trigger (budget 0.4 µs) and one mind-control lock search over 1,000
// entities (20 µs). Neither may allocate once its buffers stand.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/families/player_craft/primary_weapon.hpp"
#include "bench_main.hpp"

namespace entity_weapons_bench {

namespace {

namespace pw = qel_game::primary_weapon;
namespace pr = qel_game::possession_ray;

void report(benchmark::State& state, std::uint64_t allocations_before, double budget_ns) {
  const double calls = static_cast<double>(state.iterations());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - allocations_before) / calls);
  state.counters["budget_ns"] = budget_ns;
}

// The craft's gun held: three shots a frame on its 40 ms grid.
void BM_PrimaryWeaponHeldFrame(benchmark::State& state) {
  const pw::FireProfile gun{pw::Duration::from_millis(40), 4000, 2, 88, pw::SHOT_PARTICLE, true, 18, 5};
  pw::PrimaryWeapon weapon;
  std::vector<pw::PlayerShot> shots;
  shots.reserve(8);
  const pw::Duration frame = pw::Duration::from_micros(125'000);
  weapon.update_with_profile_into(shots, frame, true, false, {1, {}}, gun, false, 0);
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    weapon.update_with_profile_into(shots, frame, true, false, {1, {}}, gun, false, 0);
    benchmark::DoNotOptimize(shots.data());
  }
  report(state, before, 400);
}
BENCHMARK(BM_PrimaryWeaponHeldFrame);

// A search over 1,000 bodies scattered ahead of the craft, none of them inside
// the cone, so that every one is weighed and the search goes on.
void BM_MindControlSearch(benchmark::State& state) {
  std::vector<qel_game::entity::Entity> entities;
  for (std::uint32_t id = 1; id <= 1001; ++id) {
    auto e = qel_game::entity::Entity::unresolved_port_entity(id, 0, 46, 46);
    const float spread = static_cast<float>(id % 37) * 0.1f;
    e.position = {id == 1 ? 4.0f : 5.5f + spread, id == 1 ? 4.0f : 5.2f, 4.0f};
    e.state_flags = {1u << 15, 0xFFFF'FFFFu};
    e.capability_flags = id == 1 ? 0u : 0x8u;
    entities.push_back(e);
  }
  const pr::LockContext context{&entities[0], qel_game::native_entity_weapons::emitter_basis_q31(0)};
  pr::MindControlLock lock;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    lock.phase = pr::MindControlLockPhase::Searching;
    lock.elapsed_us = 500'000;
    auto result = lock.advance(context, entities, 16'000);
    benchmark::DoNotOptimize(result);
  }
  report(state, before, 20'000);
}
BENCHMARK(BM_MindControlSearch);

}  // namespace

}  // namespace entity_weapons_bench

QEL_BENCHMARK_MAIN();
