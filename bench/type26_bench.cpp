// Types 26 and 53 on a flat landscape, each in a level of its own: 200
// authored actors of the type among 1,000 entities, each born by its type's
// constructor into its first behaviour; one scheduler tick of every actor
// through the type's entry in the shipped family table (the owner's checks,
// the whole frame with its steps and world step, the re-adoption), against
// 0.4 µs per actor-frame; and a reselection of a type-26 actor's behaviour
// (its furniture search, the draw and the new behaviour's publication),
// against 2 µs. Each reports the heap allocations it made per actor-frame or
// call, which must be 0 in the steady state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "testkit/ground_type_level.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type26_bench {

namespace {

namespace sat = qel_game::specialized_actor_task_production;
namespace nga = qel_game::native_ground_actor;

constexpr std::uint32_t ACTORS = 200;
constexpr std::size_t ENTITIES = 1000;
constexpr std::uint32_t FILLER_ID = 20000;

// The level's terrain writer, counting the cells it is handed.
class CountingInfectionWriter final : public qel_game::infection_listeners::InfectionWriter {
 public:
  std::expected<bool, std::string_view> write_infection(const qel_game::infection_listeners::InfectionCellWrite&) override {
    ++writes;
    return true;
  }
  std::uint64_t writes = 0;
};

// 200 authored actors of `type`, 8 units apart on the flat land, adopted, in
// a store of 1,000 entities (the rest copies of the first actor, unowned).
struct Level : testkit::GroundTypeLevel {
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
  CountingInfectionWriter infection;

  explicit Level(std::uint32_t type) : testkit::GroundTypeLevel(type, ACTORS) {
    fill_with_copies(ENTITIES, FILLER_ID, ACTORS);
    context.world_fx = &world.world_fx;
    context.resource_cache = &world.cache;
    context.infection_writer = &infection;
  }

  void frame() {
    tick_owners(context);
    world.world_fx.events.clear();
  }
};

void run_ticks(benchmark::State& state, std::uint32_t type) {
  Level level(type);
  if (level.owners.size() != ACTORS) {
    state.SkipWithError("not every actor was born and adopted");
    return;
  }
  auto frame = [&] { level.frame(); };
  bench::per_actor_frame_counters(state, frame, ACTORS, 0.4e-6);
}

void BM_Type26Tick200(benchmark::State& state) { run_ticks(state, 26); }
BENCHMARK(BM_Type26Tick200);
void BM_Type53Tick200(benchmark::State& state) { run_ticks(state, 53); }
BENCHMARK(BM_Type53Tick200);

void BM_Type26Reselection(benchmark::State& state) {
  Level level(26);
  if (level.owners.empty()) {
    state.SkipWithError("no actor was born");
    return;
  }
  const std::uint32_t id = level.owners.front().entity_id();
  bool refused = false;
  auto call = [&] {
    const auto r = nga::behavior::reselect<qel_game::single_type_ground::SingleTypeProfile<26>>(
        level.world.manager, id, 5, level.world.world_fx.random, &level.world.cache, true);
    refused = refused || r.has_value();
  };
  bench::per_actor_frame_counters(state, call, 1, 2e-6);
  if (refused) state.SkipWithError("a reselection was refused");
}
BENCHMARK(BM_Type26Reselection);

}  // namespace

}  // namespace type26_bench

QEL_BENCHMARK_MAIN();
