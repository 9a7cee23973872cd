// The end of an actor's frame. The surface head and tail passes of every
// actor of a 1,000-entity store, each found by id through the store's index,
// all of them under water and running low (the tail draws and now and then
// makes a bubble or a gurgle), against 0.2 µs per actor-frame; the same for
// dying actors, which never gurgle. Then one
// person's outer-tail transaction from `start` to `Complete` with a driver
// that commits every after-state at once: a person on dry ground (four
// commits) and one running low under water (with its surface draws), against
// 0.4 µs. Every benchmark reports the heap allocations it made per frame,
// which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/type9_owner.hpp"
#include "qel_game/families/common/intro2_common_dying/surface.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/surface_head_profile.hpp"
#include "testkit/fake_terrain.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace actor_surface_bench {

namespace {

namespace ent = qel_game::entity;
namespace ecs = qel_game::entity_collision_state;
namespace surface = qel_game::intro2_common_dying::surface;
namespace owner = qel_game::common_mover::type9_owner;

constexpr std::size_t ACTORS = 1000;
constexpr std::uint32_t FIRST_ID = 100;

qel_formats::terrain::TerrainGrid surface_bench_sea() {
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  const std::uint32_t word = std::uint32_t{2000} << 8;  // the sea at 2000 raw
  for (int i = 0; i < 4; ++i) grid.header[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return grid;
}

// `state_value`: a living actor's state gurgles now and then, a dying one's
// only bubbles (the gurgles are the only allocations: the sound queue's).
void surface_passes_bench(benchmark::State& state, std::uint32_t state_value) {
  const qel_formats::terrain::TerrainGrid terrain = surface_bench_sea();
  ecs::EntityTypeRuntimeMetadata metadata;
  metadata.surface_effects = ecs::RetailRuntimeValue<ecs::SurfaceEffects>::known({40000000, 1});
  ent::EntityManager store;
  for (std::size_t i = 0; i < ACTORS; ++i) {
    ent::Entity e;
    e.id = FIRST_ID + static_cast<std::uint32_t>(i);
    e.entity_type = testkit::SURFACE_TEST_ACTOR_TYPE;
    e.state_flags = {state_value, 0xFFFFFFFF};
    e.position = {static_cast<float>(i % 200), 1.0f, static_cast<float>(i / 200) * 40.0f};
    // 60 % of the lifetime left: running low for the whole run.
    e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(24000000);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(i * 97), 0, 0);
    store.append_live_entity(std::move(e));
  }
  qel_game::world_fx::WorldFx fx;
  fx.random.state = 1;
  const auto birth = qel_game::world_fx::BirthContext::flat_water(7.8f);
  const surface::ActorSurfaceContext context{birth, metadata, terrain, 20000, 0, 165};
  const auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      const std::uint32_t id = FIRST_ID + static_cast<std::uint32_t>(i);
      const auto head = surface::run_actor_surface_head<testkit::SurfaceTestProfile>(store, id, context);
      benchmark::DoNotOptimize(surface::run_actor_surface_tail(store, id, surface::surface_tail_enabled(*head),
                                                               head->percent, context.model_extent_raw, birth,
                                                               context.wave_clock, fx));
    }
  };
  frame();  // the sound queue and the particle pool reach their working size
  fx.events.clear();
  std::uint64_t frames = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    frame();
    frames += ACTORS;
    state.PauseTiming();
    fx.events.clear();  // the audio pass takes them every frame
    state.ResumeTiming();
  }
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 200e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}
void BM_SurfaceHeadAndTail1000(benchmark::State& state) { surface_passes_bench(state, 0x80000001); }
BENCHMARK(BM_SurfaceHeadAndTail1000);
void BM_SurfaceHeadAndTailDying1000(benchmark::State& state) { surface_passes_bench(state, 0x80004001); }
BENCHMARK(BM_SurfaceHeadAndTailDying1000);

// Runs one transaction to its end; the person's state follows every commit.
std::uint64_t drive_outer_tail(owner::OrdinaryType9OwnerTransaction& t, qel_formats::world_random::WorldRandom& random) {
  std::uint64_t actions = 0;
  owner::OrdinaryType9OwnerState entity = t.acknowledged_state();
  for (;;) {
    owner::OrdinaryType9OwnerPoll poll = t.poll();
    auto* issue = std::get_if<owner::owner_poll::Issue>(&poll);
    if (issue == nullptr) return actions;
    ++actions;
    if (const auto* commit = std::get_if<owner::owner_action::Commit>(&*issue->action)) {
      entity = commit->after;
      (void)t.resume(issue->receipt, owner::owner_response::Committed{entity});
    } else if (std::holds_alternative<owner::owner_action::PlanSurface>(*issue->action)) {
      (void)t.resume_surface_plan(issue->receipt, random);
    } else if (std::holds_alternative<owner::owner_action::Lifecycle>(*issue->action)) {
      (void)t.resume(issue->receipt, owner::owner_response::LifecycleApplied{entity});
    } else {
      (void)t.resume(issue->receipt, owner::owner_response::Performed{entity});
    }
  }
}

void outer_tail_bench(benchmark::State& state, std::int16_t surface_height, std::uint32_t surface_runtime) {
  testkit::FakeTerrain terrain;
  const owner::OuterTailEnvironment environment{&terrain, 30, 10, 20000, 5000, 165, surface_height};
  owner::OrdinaryType9OwnerState person;
  person.state_flags = 0x40001;
  person.position_raw = {1000, 300, 2000};
  person.velocity_raw = {1000, 50, -400};
  person.heading_raw = 0x2000;
  person.surface_runtime = surface_runtime;
  qel_formats::world_random::WorldRandom random{1};
  std::uint64_t frames = 0, actions = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    auto started = owner::OrdinaryType9OwnerTransaction::start(7, person, environment);
    actions += drive_outer_tail(*started, random);
    benchmark::DoNotOptimize(started);
    ++frames;
  }
  state.counters["actions_per_frame"] = frames == 0 ? 0.0 : static_cast<double>(actions) / static_cast<double>(frames);
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}

void BM_OuterTailDry(benchmark::State& state) { outer_tail_bench(state, -500, 0); }
BENCHMARK(BM_OuterTailDry);

// 11 % left: the bubble draw is 1 in 2, then the sound draw.
void BM_OuterTailRunningLow(benchmark::State& state) { outer_tail_bench(state, 1000, 4430); }
BENCHMARK(BM_OuterTailRunningLow);

}  // namespace

}  // namespace actor_surface_bench

QEL_BENCHMARK_MAIN();
