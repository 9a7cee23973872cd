// The player's weapons and the entity weapons: one primary-weapon update over
// a 125 ms frame with a held trigger (budget 0.4 µs), one mind-control lock
// search over 1,000 entities (20 µs), one weapon-frame of a rocket's three
// tasks (0.4 µs) and a guided missile's search over 1,000 candidates (2 µs).
// None may allocate once its buffers stand.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/families/native_entity_weapons/guided.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"
#include "qel_game/families/native_entity_weapons/tick.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/families/player_craft/primary_weapon.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"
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

// A rocket in flight over flat ground: each iteration is one frame of its
// three tasks (flight, proximity fuse, trail), with the visits finished as
// the weapon family finishes them.
void BM_TickEntityWeaponFrame(benchmark::State& state) {
  namespace nw = qel_game::native_entity_weapons;
  using qel_game::actor_task_owner::ActorTaskSlot;
  auto types = testkit::in_play_weapon_types(1000, testkit::ROCKET_SPEED_BASE);
  types[42] = testkit::rocket_type(22);
  testkit::InPlayWorld w(70, types, testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
  qel_game::entity::entity_weapon_construction::EntityWeaponLaunch launch;
  launch.kind = nw::EntityWeaponKind::Rocket;
  launch.position_raw = {0x1000, 0x0800, 0x2000};
  launch.velocity_raw = {1, 0, 0};
  const auto born = qel_game::entity::entity_weapon_construction::construct_entity_weapon(
      w.manager, launch, w.cache, w.world_fx, 0, qel_game::entity::shipped_family_services());
  if (!born) {
    state.SkipWithError("the rocket was not born");
    return;
  }
  nw::EntityWeaponScratch scratch;
  scratch.guard_candidates.reserve(16);
  const std::uint32_t id = born->entity_id;
  const auto frame = [&] {
    for (const ActorTaskSlot slot : qel_game::actor_task_owner::ACTOR_TASK_SLOTS) {
      qel_game::entity::Entity& e = *w.manager.find_entity(id);
      const auto task = e.actor_tasks.task_in_slot(slot);
      if (!task) continue;
      nw::EntityWeaponCallback call{.store = w.manager,
                                    .resource_cache = w.cache,
                                    .world_fx = w.world_fx,
                                    .entity_id = id,
                                    .slot = slot,
                                    .task_id = *task,
                                    .kind = nw::EntityWeaponKind::Rocket,
                                    .position_raw = e.position_raw(),
                                    .velocity_raw = e.velocity_raw(),
                                    .body_basis = e.body_basis.value_or(qel_game::hover::HoverBasis{}),
                                    .model_extent = 16,
                                    .elapsed_micros = 20'000,
                                    .state_bits = 0,
                                    .runtime = *e.entity_weapon,
                                    .guided = std::nullopt,
                                    .angle_words = 0};
      nw::EntityWeaponCallbackFlags flags;
      std::uint32_t particles = 0;
      auto ticked = nw::tick_entity_weapon(call, flags, particles, scratch);
      benchmark::DoNotOptimize(ticked);
      w.manager.find_entity(id)->actor_tasks.finish_exact_visit(*task);
    }
  };
  frame();
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) frame();
  report(state, before, 400);
}
BENCHMARK(BM_TickEntityWeaponFrame);

// A guided missile weighing 1,000 candidates, all within reach and ahead of
// it but most off to the side, so that every one is scored or turned away late.
void BM_GuidedMissileSearch(benchmark::State& state) {
  namespace nw = qel_game::native_entity_weapons;
  const qel_game::entity::RawPosition at{0x1000, 0x0800, 0x2000};
  std::vector<nw::GuidedMissileCandidate> candidates;
  for (std::uint32_t id = 2; id < 1002; ++id) {
    const qel_game::entity::RawPosition p{static_cast<std::uint16_t>(at.x + 600 + id % 3000),
                                          static_cast<std::int16_t>(at.y + static_cast<std::int32_t>(id % 7) * 50),
                                          static_cast<std::uint16_t>(at.z + (id % 11) * 400)};
    candidates.push_back({.id = id, .flags = 8, .state = 0x8000, .xy_raw = nw::pack_xy(p), .z_raw = p.z});
  }
  const qel_game::hover::HoverBasis basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  // The inputs pack the lockable candidates once a frame, as they list them.
  nw::GuidedMissileLockableBuffers buffers;
  const nw::GuidedMissileLockable lockable = nw::pack_guided_missile_lockable(1, candidates, buffers);
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto locked = nw::search_guided_missile_target(at, basis, lockable);
    benchmark::DoNotOptimize(locked);
  }
  report(state, before, 2'000);
}
BENCHMARK(BM_GuidedMissileSearch);

}  // namespace

}  // namespace entity_weapons_bench

QEL_BENCHMARK_MAIN();
