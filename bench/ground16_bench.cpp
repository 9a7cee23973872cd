// The walking families 16/128, 58 and 94 among 1,000 entities: the birth of
// a type-16 actor (its checks, its two draws, its placement on the landscape,
// the evidence of the people and the player about it, its record and its
// first behaviour), against 30 µs; the forced behaviour reselection of a born
// type-16 actor that a hit asks for, against 2 µs. Each reports the heap
// allocations it made per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/families/intro2_type16/behavior.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "testkit/walker_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ground16_bench {

namespace {

namespace ent = qel_game::entity;
namespace t16 = qel_game::intro2_type16;

constexpr std::size_t ENTITIES = 1000;
constexpr std::uint32_t ACTOR = 3;

// A walkers' world of 1,000 entities: people and players spread over the
// land away from the actor, the player and a person beside it.
struct CrowdedWalkers : testkit::WalkerWorld {
  CrowdedWalkers() {
    stand(20, 1, 105.0f, 100.0f);
    stand(21, 0x400, 100.0f, 105.0f);
    for (std::uint32_t k = 0; store.entities().size() < ENTITIES - 1; ++k) {
      stand(1000 + k, k % 2 == 0 ? 0x400u : 0u, 20.0f + 4.0f * static_cast<float>(k % 40),
            200.0f + 4.0f * static_cast<float>(k / 40));
    }
  }
};

void BM_Type16BirthIn1000(benchmark::State& state) {
  CrowdedWalkers w;
  const ent::Entity body = w.walker(ACTOR, 16, 12);
  auto born_once = [&] {
    ent::Entity e = body;
    return t16::native::publish_authored_type16(w.input(e), w.random).has_value();
  };
  if (!born_once()) {
    state.SkipWithError("the birth was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(born_once());
  bench::per_call_counters(state, 30, born_once);
}
BENCHMARK(BM_Type16BirthIn1000);

void BM_Type16ReselectionIn1000(benchmark::State& state) {
  CrowdedWalkers w;
  ent::Entity e = w.walker(ACTOR, 16, 12);
  if (!t16::native::publish_authored_type16(w.input(e), w.random)) {
    state.SkipWithError("the birth was refused");
    return;
  }
  constexpr std::uint32_t CARGO_AND_DYING = 0x5000;
  e.state_flags.known_mask |= CARGO_AND_DYING;
  e.state_flags.value &= ~CARGO_AND_DYING;
  w.store.append_live_entity(std::move(e));
  auto reselect = [&] { return t16::behavior::reselect(w.store, ACTOR, 1100, w.random, true).has_value(); };
  if (!reselect()) {
    state.SkipWithError("the reselection was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(reselect());
  bench::per_call_counters(state, 2, reselect);
}
BENCHMARK(BM_Type16ReselectionIn1000);

}  // namespace

}  // namespace ground16_bench

QEL_BENCHMARK_MAIN();
