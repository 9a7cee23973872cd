// A frame of 1,000 workers (type 8) in a store of 1,000 entities, on hilly
// ground: each worker's owner is ticked once, as the worker family's entry
// ticks it (the owner's checks, the Wander step's clock and retarget, one
// frame of the worker's mover, the ground and the master motion; every
// 5,001 ms the root's choice between a job and another wander, which finds
// no job here). Target: 2 µs per worker-frame, no heap allocation per tick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "testkit/person_world.hpp"
#include "testkit/person_worker.hpp"
#include "testkit/worker_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace worker_bench {

namespace {

namespace t8 = qel_game::type8_go_to_job_production;
namespace job = qel_game::job_nearby;
using Kind = t8::Type8GoToJobOutcome::Kind;

constexpr std::uint32_t WORKERS = 1000;
constexpr std::uint32_t WORKER_TYPE = 8;
constexpr std::uint32_t FRAME_MICROS = 20000;

void BM_WorkerFrame(benchmark::State& state) {
  testkit::PersonWorld w;
  qel_game::entity::EntityManager store;
  // The worker's type: the person body with the two rows a worker chooses
  // between, (13, 100, Go To Job) and (1, 1, Wander).
  qel_game::entity::EntityTypeRuntimeMetadata worker = w.metadata;
  worker.initializer->behavior_choices = {{13, 100, 54}, {1, 1, 6}};
  store.type_metadata.assign(10, {});
  store.type_metadata[WORKER_TYPE] = worker;
  store.type_metadata[9] = w.metadata;
  store.lease_high_word = 7;
  qel_formats::world_random::WorldRandom random{42};
  std::vector<qel_game::Type8GoToJobOwner> owners;
  for (std::uint32_t id = 1; id <= WORKERS; ++id) {
    // A 32 × 32 grid, 0x300 raw units apart: each worker's wander box
    // (±1,024 about its anchor) overlaps its neighbours'.
    const auto x = static_cast<std::uint16_t>(0x1000 + (id % 32) * 0x300);
    const auto z = static_cast<std::uint16_t>(0x1000 + (id / 32) * 0x300);
    auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(id, id, x, z), random);
    if (!built) {
      state.SkipWithError("a worker's body was not built");
      return;
    }
    testkit::PersonWorker made = testkit::person_worker(std::move(built->entity), t8::PHASE_RUNNING);
    store.append_live_entity(std::move(made.entity));
    owners.push_back(made.owner);
  }
  std::uint64_t moved = 0;
  std::uint64_t reselected = 0;
  std::optional<t8::Type8GoToJobOutcome> stopped;
  auto frame = [&] {
    for (auto& owner : owners) {
      t8::Type8GoToJobTick ticked =
          t8::tick_type8_go_to_job_scheduler_owner(std::move(owner), store, random, &w.terrain, FRAME_MICROS);
      if (!ticked.owner || ticked.owner->phase == t8::PHASE_STOPPED) {
        stopped = ticked.outcome;
        return;
      }
      moved += ticked.outcome.kind == Kind::WanderFrameCompleted ? 1 : 0;
      reselected += ticked.outcome.kind == Kind::RootTransitioned ? 1 : 0;
      owner = std::move(*ticked.owner);
    }
  };
  bench::per_actor_frame_counters(state, frame, WORKERS, 2e-6);
  benchmark::DoNotOptimize(moved);
  state.counters["wander_frames"] = static_cast<double>(moved);
  state.counters["root_choices"] = static_cast<double>(reselected);
  if (stopped) {
    // What stopped the first worker that stopped: the outcome's kind, and
    // its mover block's kind and code.
    const std::string why = "worker " + std::to_string(stopped->worker_id) + " stopped, outcome " +
                            std::to_string(static_cast<int>(stopped->kind)) + ", block " +
                            (stopped->block ? std::to_string(static_cast<int>(stopped->block->kind)) + "/" +
                                                  std::to_string(stopped->block->detail)
                                            : std::string("none"));
    state.SkipWithError(why.c_str());
  }
  if (moved == 0) state.SkipWithError("no worker ran its Wander frame");
}
BENCHMARK(BM_WorkerFrame)->Unit(benchmark::kMicrosecond);

// The same frame under the workers' own family: 1,000 type-8 workers born by
// their authored birth on flat ground with no factory, each owner ticked once
// through `tick_intro2_type8` (the owner's checks and re-adoption, the world
// checks, the scheduler prefix, the Wander step with the real mover, the
// body basis, wind, ground, surface pass and motion commit; every 5,001 ms
// the root chosen again). Target: 2 µs per worker-frame, no heap allocation
// per tick.
void BM_Intro2Type8Frame(benchmark::State& state) {
  testkit::WorkerWorld w;
  std::vector<qel_game::Intro2Type8Owner> owners;
  for (std::uint32_t id = 1; id <= WORKERS; ++id) {
    const auto x = static_cast<std::uint16_t>(0x1000 + (id % 32) * 0x300);
    const auto z = static_cast<std::uint16_t>(0x1000 + (id / 32) * 0x300);
    w.born(id, x, z);
    owners.push_back(w.owner(id));
  }
  const qel_game::intro2_type8::Intro2Type8FrameInputs inputs = w.inputs(FRAME_MICROS);
  using OutcomeKind = qel_game::intro2_type8::Intro2Type8WorldOutcome::Kind;
  std::uint64_t advanced = 0;
  std::optional<std::uint32_t> stopped;
  auto frame = [&] {
    for (auto& owner : owners) {
      qel_game::intro2_type8::Intro2Type8Tick ticked =
          qel_game::intro2_type8::tick_intro2_type8(w.store, std::move(owner), inputs);
      if (!ticked.owner || ticked.outcome.kind == OutcomeKind::Blocked) {
        stopped = ticked.outcome.entity_id;
        return;
      }
      advanced += ticked.outcome.kind == OutcomeKind::Advanced ? 1 : 0;
      owner = std::move(*ticked.owner);
    }
  };
  bench::per_actor_frame_counters(state, frame, WORKERS, 2e-6);
  state.counters["advanced_frames"] = static_cast<double>(advanced);
  if (stopped) state.SkipWithError(("worker " + std::to_string(*stopped) + " stopped").c_str());
  if (advanced == 0) state.SkipWithError("no worker ran its frame");
}
BENCHMARK(BM_Intro2Type8Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace worker_bench

QEL_BENCHMARK_MAIN();
