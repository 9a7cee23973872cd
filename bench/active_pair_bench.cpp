// The active-pair contacts: the native pair phase of a frame over 1,000
// entities with 20 of them touching the player craft, one touching pair
// through the pass, and the player's pair resolution.
// Targets: 0.4 µs per subject on average for the phase; 2 µs for a touching
// pair and for resolve_player_active_pair; no heap allocation per pair.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_actor_capture.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/doubles/active_pair_oracle.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace active_pair_bench {

namespace {

namespace ap = qel_game::active_pair;
using testkit::ActivePairWorld;

constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t TOUCHING = 20;

ap::ActivePairBody body(std::uint32_t id, std::int16_t x) {
  ap::ActivePairBody b;
  b.id = id;
  b.model = {.resolved = true, .active_slot = 0, .global_id = 41, .radius_raw = 256};
  b.state = {ap::pair_bit::CHECKED_DAMAGE, 0xFFFFFFFFu};
  b.runtime.health = ap::RetailRuntimeValue<std::int32_t>::known(1'000'000);
  b.runtime.pre_health_buffer = ap::RetailRuntimeValue<std::int32_t>::known(0);
  qel_game::damage::DamageProfile profile;
  profile.multipliers_q8.fill(256);
  b.runtime.damage_profile = ap::RetailRuntimeValue<qel_game::damage::DamageProfile>::known(profile);
  b.runtime.subject_scan_gate = ap::RetailRuntimeValue<std::uint32_t>::known(0);
  b.runtime.recent_relation = ap::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  b.runtime.relation_age_micros = ap::RetailRuntimeValue<std::uint32_t>::known(0);
  b.position_raw = {x, 0, 0};
  b.velocity_raw = {3000, 0, 0};
  b.mass_raw = 100;
  return b;
}

void BM_TouchingPairPass(benchmark::State& state) {
  testkit::ScriptedPairOracle oracle;
  oracle.contacts[2] = {.penetration_raw = 40, .normal_q12 = {-4096, 0, 0}};
  oracle.context.entity_facts[1] = {46, ap::PairDamageModifierState::known(std::nullopt)};
  oracle.context.entity_facts[2] = {8, ap::PairDamageModifierState::known(std::nullopt)};
  const ap::ActivePairBody subject = body(1, 100);
  const std::vector<ap::ActivePairBody> candidates{body(2, 400)};
  // The pass's lists are kept from call to call, as the craft's resolution
  // keeps them.
  ap::ActivePairPassResult pass;
  const auto call = [&] {
    oracle.calls.clear();
    oracle.context.vibrations.clear();
    oracle.context.hull_cues.clear();
    pass.subject = subject;
    pass.candidates.assign(candidates.begin(), candidates.end());
    auto ran = ap::resolve_active_pair_pass_in_place(pass, oracle);
    benchmark::DoNotOptimize(ran);
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 2.0, call);
}
BENCHMARK(BM_TouchingPairPass);

// The craft in the middle of a row of actors 1.5 units apart; each frame the
// world is put back as it was.
struct Row : ActivePairWorld {
  std::vector<qel_game::entity::Entity> initial;
  qel_game::player_hit::PlayerHullState hull0;
  Row() {
    craft(1000, 3000);
    admitted_actor(7, 1400);
    for (std::uint32_t id = 100; id < 100 + ENTITIES - 2; ++id) {
      // The first ones touch the craft's neighbourhood; the rest stand far off.
      const bool near = id - 100 < TOUCHING - 1;
      admitted_actor(id, static_cast<std::uint16_t>(near ? 1000 + 384 * (id - 99) : 30000 + 8 * id));
    }
    initial.assign(store.entities().begin(), store.entities().end());
    hull0 = hull;
  }
  // Only the craft and the actors touching it change.
  void reset() {
    std::copy(initial.begin(), initial.begin() + TOUCHING + 1, store.entities().begin());
    hull = hull0;
  }
  // The craft's pair with the actor 7 changes those two only.
  void reset_pair() {
    std::copy(initial.begin(), initial.begin() + 2, store.entities().begin());
    hull = hull0;
  }
};

// The craft and one actor.
struct Pair : ActivePairWorld {
  std::vector<qel_game::entity::Entity> initial;
  qel_game::player_hit::PlayerHullState hull0;
  Pair() {
    craft(1000, 3000);
    admitted_actor(7, 1400);
    initial.assign(store.entities().begin(), store.entities().end());
    hull0 = hull;
  }
  void reset() {
    std::copy(initial.begin(), initial.end(), store.entities().begin());
    hull = hull0;
  }
};

void BM_ResolvePlayerActivePairAlone(benchmark::State& state) {
  Pair w;
  auto world = w.pair_world();
  const auto call = [&] {
    w.reset();
    auto out = qel_game::player_active_contact::resolve_player_active_pair(w.store, world, 7);
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 2.0, call);
  // Each call first puts the two entities back, which is the bench's cost,
  // not the resolution's: timed on its own, it is taken off the figure.
  constexpr int CALLS = 20000;
  const auto per_call_ns = [&](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < CALLS; ++k) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / CALLS;
  };
  const double reset_ns = per_call_ns([&] {
    w.reset();
    benchmark::ClobberMemory();
  });
  state.counters["reset_ns"] = reset_ns;
  state.counters["resolve_ns"] = per_call_ns(call) - reset_ns;
}
BENCHMARK(BM_ResolvePlayerActivePairAlone);

void BM_ResolvePlayerActivePair(benchmark::State& state) {
  Row w;
  auto world = w.pair_world();
  for (auto _ : state) {
    w.reset_pair();
    auto out = qel_game::player_active_contact::resolve_player_active_pair(w.store, world, 7);
    benchmark::DoNotOptimize(out);
  }
  state.counters["target_us"] = 2.0;
}
BENCHMARK(BM_ResolvePlayerActivePair);

void BM_NativePairPhase1000(benchmark::State& state) {
  Row w;
  auto world = w.pair_world();
  qel_game::native_actor_capture::NativeCaptorPairContext context{w.store, w.cache, w.tasks, 40};
  std::vector<std::uint32_t> ids;
  for (const auto& e : w.store.entities()) ids.push_back(e.id);
  std::uint64_t subjects = 0;
  std::uint64_t frames = 0;
  const std::uint64_t allocations_before = bench::allocations.load();
  for (auto _ : state) {
    ++frames;
    w.reset();
    for (std::uint32_t id : ids) {
      auto out = qel_game::native_actor_capture::resolve_native_captor_active_contacts_with_playing(context, id,
                                                                                                   &world, 0);
      benchmark::DoNotOptimize(out);
    }
    subjects += ids.size();
  }
  // Read before the counters are set: each new counter is a node of their map.
  const std::uint64_t made = bench::allocations.load() - allocations_before;
  state.counters["allocations_per_touching_pair"] =
      frames == 0 ? 0.0 : static_cast<double>(made) / static_cast<double>(frames * TOUCHING);
  state.counters["per_subject"] =
      benchmark::Counter(static_cast<double>(subjects), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 0.4;
}
BENCHMARK(BM_NativePairPhase1000);

}  // namespace

}  // namespace active_pair_bench

QEL_BENCHMARK_MAIN();
