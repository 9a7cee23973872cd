// Four-choice persons in a store of 1,000 entities: 300 type-78 persons, each
// born by its birth on a flat landscape and wandering, among 700 idle
// entities. A frame of every person's full tick (the scheduler prefix, the
// wander and its mover frame, the sound, the basis, the wind, the ground,
// the surface pass and the motion) against 2 µs per person-frame, with the
// heap allocations per person-frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "testkit/four_choice_person.hpp"
#include "testkit/four_choice_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace native_type86_bench {

namespace {

namespace t86 = qel_game::native_type86;

constexpr std::uint32_t PERSONS = 300;
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t FIRST_ID = 10;

struct Crowd : testkit::FourChoiceWorld {
  std::vector<qel_game::Type86Owner> owners;
  std::string failure;

  Crowd() {
    try {
      for (std::uint32_t i = 0; i < PERSONS; ++i) {
        const auto x = static_cast<std::uint16_t>(0x1000 + 0x0C00 * (i % 20));
        const auto z = static_cast<std::uint16_t>(0x1000 + 0x0C00 * (i / 20));
        born(FIRST_ID + i, 78, x, z);
      }
      for (std::uint32_t i = PERSONS; i < ENTITIES; ++i) {
        store.append_live_entity(testkit::four_choice_neighbour(FIRST_ID + i, 0, 0x2000, 0x2000));
      }
      for (std::uint32_t i = 0; i < PERSONS; ++i) owners.push_back(owner(FIRST_ID + i));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
};

void BM_Type86PersonFrame(benchmark::State& state) {
  Crowd c;
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  std::string refused;
  auto frame = [&] {
    const t86::Type86TickContext context = c.context();
    for (qel_game::Type86Owner& owner : c.owners) {
      t86::Type86Tick ticked = t86::tick_type86(c.store, owner, context);
      if (!ticked.owner || ticked.outcome.kind == t86::Type86Outcome::Kind::Blocked) {
        if (refused.empty()) refused = ticked.outcome.reason ? t86::debug_text(*ticked.outcome.reason) : "a person was dropped";
        continue;
      }
      owner = std::move(*ticked.owner);
    }
    c.world.world_fx.events.clear();
  };
  frame();
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  bench::per_actor_frame_counters(state, frame, PERSONS, 2e-6);
  if (!refused.empty()) state.SkipWithError(refused.c_str());
}
BENCHMARK(BM_Type86PersonFrame);

}  // namespace

}  // namespace native_type86_bench

QEL_BENCHMARK_MAIN();
