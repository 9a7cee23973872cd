// The trash-furniture task and the tractor beam, per call: a plain tick at
// range 3840 with the mover aside (a profile that refuses after the search),
// against 2 µs; a search that finds nothing over all 128 rings, against
// 150 µs; and a searching beam's task step in a store of 1,000 entities
// (its guard search looks on one step in four), against 2 µs on average.
// Each reports its heap allocations per call, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/families/trash_furniture/find_furniture.hpp"
#include "qel_game/families/trash_furniture/publish.hpp"
#include "qel_game/families/trash_furniture/tick.hpp"
#include "testkit/ground_walker.hpp"
#include "testkit/tractor_beam_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace trash_furniture_bench {

namespace {

namespace tf = qel_game::trash_furniture;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

// The mover refuses at its first check: what is measured is the tick's own work.
struct MoverAside : testkit::WalkerProfile<107> {
  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return false; }
};

void BM_PlainTickRange3840(benchmark::State& state) {
  testkit::GroundWalker w(107);
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(32);
  qel_game::TrashFurnitureTaskState task = tf::trash_furniture_task_state(tf::TRASH_ANY_KIND, std::int16_t{384});
  task.target.target_position_raw = {0x4100, 384, 0x4000};
  w.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrashFurniture>(task));
  const tf::TrashFurnitureTickContext context{w.w.terrain, &objects, 3840, w.input()};
  const auto tick = [&] { return tf::tick_trash_furniture<MoverAside>(w.actor(), context, w.fx); };
  for (auto _ : state) benchmark::DoNotOptimize(tick());
  bench::per_call_counters(state, 2.0, tick);
}
BENCHMARK(BM_PlainTickRange3840);

void BM_NoHitSearch128Rings(benchmark::State& state) {
  const std::vector<qel_formats::terrain::TerrainCell> cells(qel_formats::terrain::CELL_COUNT);
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(32);
  const auto search = [&] { return tf::find_furniture(cells, &objects, 0x4000'0000'4000ull, 0x7FFFFFFF, -1); };
  for (auto _ : state) benchmark::DoNotOptimize(search());
  bench::per_call_counters(state, 150.0, search);
}
BENCHMARK(BM_NoHitSearch128Rings);

void BM_BeamTaskStep1000Entities(benchmark::State& state) {
  testkit::TractorBeamWorld w(1000);
  // Nothing within its reach: the beam searches for ever (its clock stands still at 0 µs).
  w.at(testkit::TractorBeamWorld::TARGET).position = {200.0f, 5.0f, 200.0f};
  w.at(testkit::TractorBeamWorld::SHOOTER).position = {200.0f, 5.0f, 180.0f};
  const qel_game::Type69Owner owner = w.owner();
  const auto step = [&] { return qel_game::native_type69::run_tasks(w.manager, owner, w.fx.random, w.fx, 0, true); };
  for (auto _ : state) benchmark::DoNotOptimize(step());
  bench::per_call_counters(state, 2.0, step);
}
BENCHMARK(BM_BeamTaskStep1000Entities);

}  // namespace

}  // namespace trash_furniture_bench

QEL_BENCHMARK_MAIN();
