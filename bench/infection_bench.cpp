// The infection-spreading pair over one level's store of 1,000 entities, 500
// of them infecting creatures, in coarse and in detailed frames: the wander's
// own work (its visit, clock, retarget and write-back, with a mover that
// refuses at once) plus the terrain task's (its checks, clock, plan and the
// cell write or particle burst), against 0.4 µs per actor-frame beside the
// mover; then the planner alone, against 0.1 µs. Every benchmark reports the
// heap allocations it made per actor-frame, which must be 0 in the steady
// state. Then the level's own infection write with a terrain radar, against
// 1 µs a changed cell, and the harmful sea over 1,000 bodies in the water,
// against 0.1 µs a body.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_ground_actor/defecate.hpp"
#include "qel_game/hazards/harmful_sea.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "testkit/ground_walker.hpp"
#include "testkit/infection_actor.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace infection_bench {

namespace {

namespace nga = qel_game::native_ground_actor;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

constexpr std::size_t ENTITIES = 1000;
constexpr std::size_t INFECTING = 500;

// The level's road for infection writes, as cheap as it can be: it counts.
class CountingWriter final : public qel_game::infection_listeners::InfectionWriter {
 public:
  std::uint64_t writes = 0;
  std::expected<bool, std::string_view> write_infection(const qel_game::infection_listeners::InfectionCellWrite&) override {
    ++writes;
    return true;
  }
};

// The wander's profile: the mover refuses before it does anything, so what
// is timed is the step's own.
struct RefusingProfile : testkit::WalkerProfile<31> {
  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return false; }
};

// A store of 1,000: every other entity an infecting creature with both
// tasks, the others creatures that do not infect. Their ids run from 1.
struct Level {
  testkit::GroundWalker walker{31};
  testkit::InfectionActorWorld world;
  CountingWriter writer;
  qel_game::entity::EntityManager store;
  std::vector<std::uint32_t> infecting;

  Level() {
    qel_game::entity::Entity proto = world.actor();
    proto.position = walker.actor().position;
    proto.type30_runtime = walker.actor().type30_runtime;
    qel_game::DefecateMorbexWanderTaskState wander;
    wander.private_state = walker.w.target;
    proto.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexWander>(wander));
    for (std::size_t i = 0; i < ENTITIES; ++i) {
      qel_game::entity::Entity e = proto;
      e.id = static_cast<std::uint32_t>(i + 1);
      e.position.set(0, 16.0f + static_cast<float>(i % 200));
      e.position.set(2, 16.0f + static_cast<float>(i / 200) * 40.0f);
      if (i % 2 == 1) {
        e.entity_type = 30;
      } else {
        infecting.push_back(e.id);
      }
      store.append_live_entity(std::move(e));
    }
  }
  nga::NativeGroundFrameContext frame() {
    nga::NativeGroundFrameContext f = world.frame();
    f.terrain_writer = &writer;
    return f;
  }
};

// Times `frame` (every infecting creature once) after two frames that warm
// the caches; `between` runs untimed after each frame.
template <class Frame, class Between>
void measure(benchmark::State& state, Frame& frame, double target, Between between) {
  frame();
  frame();
  between();
  std::uint64_t frames = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    frame();
    frames += INFECTING;
    state.PauseTiming();
    between();
    state.ResumeTiming();
  }
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}

// `coarse` 1: every frame writes a cell; 0: detailed frames, whose chance
// throws a burst now and then (the particles die in the pool's own slots).
void run_pair(benchmark::State& state, std::uint8_t coarse) {
  Level level;
  const nga::NativeGroundStepInput input = level.walker.step_input();
  const nga::NativeGroundFrameContext context = level.frame();
  auto frame = [&] {
    for (const std::uint32_t id : level.infecting) {
      qel_game::entity::Entity& actor = *level.store.find_entity(id);
      benchmark::DoNotOptimize(nga::defecate::primary<RefusingProfile>(actor, input, level.world.fx));
      benchmark::DoNotOptimize(nga::defecate::tertiary<testkit::KitType31>(level.store, id, context,
                                                                           level.world.fx, coarse, 20000));
    }
  };
  // The bursts' particles leave the pool between frames, as the traversal would take them.
  measure(state, frame, 400e-9, [&] { level.world.fx.pool = {}; });
}

void BM_WanderAndEmissionCoarse500(benchmark::State& state) { run_pair(state, 1); }
BENCHMARK(BM_WanderAndEmissionCoarse500);
void BM_WanderAndEmissionDetailed500(benchmark::State& state) { run_pair(state, 0); }
BENCHMARK(BM_WanderAndEmissionDetailed500);

void run_plan(benchmark::State& state, std::uint8_t coarse) {
  Level level;
  auto frame = [&] {
    for (const std::uint32_t id : level.infecting) {
      benchmark::DoNotOptimize(nga::defecate::plan_callback(*level.store.find_entity(id), level.world.cache,
                                                            level.world.fx, coarse, 20000));
    }
  };
  measure(state, frame, 100e-9, [] {});
}

void BM_PlanCallbackCoarse500(benchmark::State& state) { run_plan(state, 1); }
BENCHMARK(BM_PlanCallbackCoarse500);
void BM_PlanCallbackDetailed500(benchmark::State& state) { run_plan(state, 0); }
BENCHMARK(BM_PlanCallbackDetailed500);

// Every cell of a 64 × 64 block, infected and cured in turn, each write a
// change: the terrain, the journal and the radar's pixel; a quarter of the
// cells hold an object of a kind that bursts nothing.
void BM_WriteInfectionWithRadar(benchmark::State& state) {
  testkit::TerrainEffectsWorld world;
  world.install_radar(3, 4);
  world.cache.set_network_cell_journal(std::vector<qel_game::resource_cache::NetworkCellChange>{});
  world.cache.network_cell_journal->reserve(1 << 20);
  for (std::uint8_t x = 0; x < 64; x += 2) {
    for (std::uint8_t z = 0; z < 64; z += 2) world.place(x, z, 5, 2);
  }
  std::uint8_t infect = 1;
  std::uint64_t writes = 0;
  const auto block = [&] {
    for (std::uint16_t x = 0; x < 64; ++x) {
      for (std::uint16_t z = 0; z < 64; ++z) {
        const qel_game::infection_listeners::InfectionCellWrite write{
            .cell = qel_game::infection_listeners::cell_key(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)),
            .infected = infect,
            .x_raw = static_cast<std::uint16_t>(x << 8),
            .z_raw = static_cast<std::uint16_t>(z << 8)};
        benchmark::DoNotOptimize(qel_game::infection_listeners::write_infection(world.cache, world.fx, write));
      }
    }
    infect ^= 1;
  };
  block();
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    block();
    writes += 64 * 64;
    state.PauseTiming();
    world.cache.network_cell_journal->clear();
    state.ResumeTiming();
  }
  state.counters["per_changed_cell"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 1e-6;
  state.counters["allocations_per_cell"] =
      writes == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(writes);
}
BENCHMARK(BM_WriteInfectionWithRadar);

// The checked damage of each body as cheap as it can be: the sea's own work is timed.
class TakingPaths final : public qel_game::attached_particle_damage::AttachedDamagePaths {
 public:
  using Result = qel_game::attached_particle_damage::AttachedDamageResult;
  using Request = qel_game::live_actor_checked_damage::LiveActorDamageRequest;
  Result player_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&,
                               const Request&) override {
    return {};
  }
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(qel_game::entity::EntityManager&,
                                                                    std::uint32_t) override {
    return std::nullopt;
  }
  Result native_actor_checked_damage(qel_game::entity::EntityManager&, qel_game::world_fx::WorldFx&, const Request&,
                                     bool) override {
    return qel_game::attached_particle_damage::AttachedDamageOutcome{};
  }
  void retire_shared_fish(qel_game::entity::EntityManager&, std::uint32_t) override {}
};

// 1,000 bodies in a harmful sea, half of them under water and half whose
// model reaches into it.
void BM_ApplyHarmfulSea1000(benchmark::State& state) {
  testkit::TerrainEffectsWorld level(-10, 640, 1, qel_game::harmful_sea::HARMFUL_SEA_KIND);
  qel_game::entity::EntityManager store;
  TakingPaths paths;
  testkit::RecordingDeathPublishers publishers;
  qel_game::attached_particle_damage::AttachedParticleDamageContext damage{
      .store = store, .fx = level.fx, .paths = paths, .publishers = publishers};
  for (std::uint32_t i = 0; i < ENTITIES; ++i) {
    qel_game::entity::Entity e;
    e.id = i + 1;
    e.entity_type = 30;
    e.position = {static_cast<float>(i % 200), 2.0f, static_cast<float>(i / 200)};
    e.state_flags = {i % 2 == 0 ? 0x208800u : 0x8800u, 0xFFFFFFFFu};
    e.model_slots = {100, 100, 100, 100};
    store.append_live_entity(std::move(e));
  }
  qel_game::harmful_sea::HarmfulSeaPass pass;
  qel_game::harmful_sea::HarmfulSeaContext context{.cache = level.cache, .damage = damage, .elapsed_micros = 20000};
  benchmark::DoNotOptimize(pass.apply(context));
  std::uint64_t bodies = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pass.apply(context).damaged.size());
    bodies += ENTITIES;
  }
  state.counters["per_body"] =
      benchmark::Counter(static_cast<double>(bodies), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 100e-9;
  state.counters["allocations_per_body"] =
      bodies == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(bodies);
}
BENCHMARK(BM_ApplyHarmfulSea1000);

}  // namespace

}  // namespace infection_bench

QEL_BENCHMARK_MAIN();
