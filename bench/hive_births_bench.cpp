#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_formats/levels.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/population/hive_birth_host.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/hive_services.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/levels_writer.hpp"
#include "bench_main.hpp"

namespace hive_births_bench {

namespace {

namespace hbh = qel_game::entity::hive_birth_host;
namespace hive = qel_game::specialized_actor_task_production::hive;

constexpr std::uint32_t STORE_SIZE = 1000;
constexpr int BIRTHS = 1000;
// One child type of each route family that builds a body of its own: ground,
// fish, type 94, worker, flyer and the staged routes.
constexpr std::uint32_t CHILD_TYPES[] = {38, 25, 94, 8, 14, 57, 10, 18};

testkit::CollisionSpec steering_type(std::uint16_t model) {
  return testkit::single_choice_type(model, 12).component('D', std::vector<std::uint8_t>(12, 0));
}

// A level that can bear every child above, and a store of 1,000 actors.
testkit::InPlayWorld hive_world() {
  std::map<std::uint32_t, testkit::CollisionSpec> blueprints;
  for (std::uint32_t type : {8u, 18u, 25u, 38u, 94u}) blueprints[type] = steering_type(280);
  for (std::uint32_t type : {10u, 14u, 57u}) blueprints[type] = testkit::single_choice_type(280, 12);
  testkit::InPlayWorld w(130, blueprints, testkit::terrain_grid(testkit::hills_and_sea(7)));
  for (std::uint32_t id = 1; id <= STORE_SIZE; ++id) w.add_actor(id, 9);
  w.manager.next_entity_id = STORE_SIZE + 1;
  return w;
}

// 1,000 births through the host, each at another place, with the family
// doubles. The store is put back (untimed) before each round.
void BM_ConstructHiveChild(benchmark::State& state) {
  const testkit::InPlayWorld world = hive_world();
  testkit::InPlayWorld w = hive_world();
  qel_game::entity::FamilyServicesDouble families;
  std::int64_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.manager = world.manager;
    families.play_births.clear();
    families.play_adoptions.clear();
    families.play_metadata_checks.clear();
    families.flyer_provenances.clear();
    hbh::HiveBirthManagerHost host{.births = {},
                                   .construction = {.model_query = {},
                                                    .terrain = &*w.level().terrain,
                                                    .objects = std::nullopt,
                                                    .families = &families},
                                   .tick = 0,
                                   .wave_flag = true,
                                   .manager = w.manager,
                                   .world_fx = w.world_fx};
    host.births.reserve(BIRTHS);
    state.ResumeTiming();
    for (int birth = 0; birth < BIRTHS; ++birth) {
      const std::uint32_t xy = static_cast<std::uint16_t>(birth * 97) | std::uint32_t{0x0800} << 16;
      const auto born = host.construct_hive_child(
          {CHILD_TYPES[birth % std::size(CHILD_TYPES)], 1, xy, static_cast<std::uint16_t>(birth * 61), 0});
      refused += born && born->kind == hbh::HiveChildOutcome::Kind::Constructed ? 0 : 1;
      benchmark::DoNotOptimize(born);
    }
  }
  if (refused != 0) state.SkipWithError("a hive child was refused");
  state.counters["per_call"] =
      benchmark::Counter(BIRTHS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["target_per_call_us"] = 40.0;
}
BENCHMARK(BM_ConstructHiveChild)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same births as the hive's frame asks for them, through the shipped
// hive services: the level's construction world and sea-surface switch are
// looked up from the resource cache for each birth, and each child born
// becomes the owner of its family.
void BM_ConstructHiveChildThroughHiveServices(benchmark::State& state) {
  testkit::InPlayWorld w = hive_world();
  qel_game::level::LevelState described = w.level();
  described.level_desc = *qel_formats::levels::parse_level_descriptor(
      testkit::LevelDescWriter("hive level").sea(0, {0, 0}, {0, 0, 0}, {0, 1}).section().payload);
  w.cache.append_level(std::move(described));
  const qel_game::entity::EntityManager start = w.manager;
  qel_game::entity::FamilyServicesDouble families;
  hive::ShippedHiveServices services(&families);
  std::int64_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.manager = start;
    families.play_births.clear();
    families.play_adoptions.clear();
    families.play_metadata_checks.clear();
    families.flyer_provenances.clear();
    hive::HiveBirthManagerHost host{w.manager, w.cache, 0, w.world_fx, {}};
    host.births.reserve(BIRTHS);
    state.ResumeTiming();
    for (int birth = 0; birth < BIRTHS; ++birth) {
      const std::uint64_t raw = std::uint64_t{static_cast<std::uint16_t>(birth * 97)} | std::uint64_t{0x0800} << 16 |
                                std::uint64_t{static_cast<std::uint16_t>(birth * 61)} << 32;
      const auto born = services.construct_hive_child(
          host, static_cast<std::int32_t>(CHILD_TYPES[birth % std::size(CHILD_TYPES)]), raw, 0, 1);
      refused += born && born->code == hive::HiveChildOutcome::CHILD_CREATED ? 0 : 1;
      benchmark::DoNotOptimize(born);
    }
  }
  if (refused != 0) state.SkipWithError("a hive child was refused");
  state.counters["per_call"] =
      benchmark::Counter(BIRTHS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["target_per_call_us"] = 40.0;
}
BENCHMARK(BM_ConstructHiveChildThroughHiveServices)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The yardstick: one lookup of an id the store does not hold, which scans the
// whole store (1,500 entities, its mean size over a round above). Each birth
// does one such scan for its id and one for its owner.
void BM_StoreScanForAnAbsentId(benchmark::State& state) {
  testkit::InPlayWorld w = hive_world();
  for (std::uint32_t id = STORE_SIZE + 1; id <= STORE_SIZE + BIRTHS / 2; ++id) w.add_actor(id, 9);
  std::uint32_t absent = 2 * STORE_SIZE;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.manager.find_entity(absent));
    absent += 1;
  }
  state.counters["entities"] = static_cast<double>(w.manager.entities().size());
}
BENCHMARK(BM_StoreScanForAnAbsentId)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace hive_births_bench

QEL_BENCHMARK_MAIN();
