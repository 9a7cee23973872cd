// Ground creatures in a 1,000-entity store, each found by id through the
// store's index: owner adoption followed by the mutation-boundary test (the
// boundary adopts again) for every actor, against 0.4 µs per actor; the
// effective-flags rule on one actor, against 20 ns; and the surface pass of
// every actor under water and running low (head and tail, the tail drawing
// and now and then making a bubble or a gurgle), against twice the head and
// tail's own 0.2 µs. Every benchmark reports the heap allocations it made
// per call, which must be 0; the surface pass's few are the gurgles' own,
// made by the world effects' sound queue.
//
// Then one creature's whole frame over 1,000 actors of a test profile, their
// task steps and acquisitions answered at once by a double: the full frame
// with its world step (detailed sound, attitude, gravity, surface pass,
// motion commit), against 2 µs per actor-frame; a Wait frame and a
// motion-only frame, against 0.4 µs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/ground_profile_kit.hpp"
#include "bench_main.hpp"

namespace native_ground_bench {

namespace {

namespace ent = qel_game::entity;
namespace ecs = qel_game::entity_collision_state;
namespace nga = qel_game::native_ground_actor;
using Profile = testkit::KitType33;
using F = qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;

constexpr std::size_t ACTORS = 1000;
constexpr std::uint32_t FIRST_ID = 100;

qel_formats::terrain::TerrainGrid ground_bench_sea() {
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  const std::uint32_t word = std::uint32_t{2000} << 8;  // the sea at 2000 raw
  for (int i = 0; i < 4; ++i) grid.header[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return grid;
}

// A store of authored type-33 actors wandering near their posts, below the sea.
struct GroundStore {
  testkit::GroundProfileKit kit;
  ent::EntityManager store;
  GroundStore() {
    store.lease_high_word = 7;
    qel_game::entity_behavior::BehaviorContextRuntime context;
    context.descriptor = qel_game::entity_behavior::BehaviorDescriptorIdentity::named(
        *qel_game::entity_behavior::behavior_program(qel_game::entity_behavior::behavior_class::WANDER_NEAR_LOCATION));
    qel_game::entity_behavior::BehaviorStyle style;
    style.class_id = 6;
    style.frame_address = 0x4C79C0;  // "Wander Near Location"
    context.active_style.style = style;
    for (std::size_t i = 0; i < ACTORS; ++i) {
      ent::Entity e;
      e.id = FIRST_ID + static_cast<std::uint32_t>(i);
      e.entity_type = Profile::ENTITY_TYPE;
      e.creation_kind = 1;
      e.authored_spawn_index = i;
      e.state_flags = {0x80000001, 0xFFFFFFFF};
      e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(Profile::ENVIRONMENT_FLAGS);
      e.position = {static_cast<float>(i % 200), 1.0f, static_cast<float>(i / 200) * 40.0f};
      // 60 % of the lifetime left: running low for the whole run.
      e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(24000000);
      e.body_basis = qel_game::hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(i * 97), 0, 0);
      e.behavior_context = ecs::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(context);
      e.actor_tasks.replace_prepared_with_retirement(
          qel_game::actor_task_owner::ActorTaskSlot::Primary,
          qel_game::actor_task_dispatcher::ActorTaskRuntime::make<F::OrdinaryType9Wander>());
      kit.state().records[e.id] = {nga::NativeGroundFamilyRecord::Kind::Authored, i, {}};
      store.append_live_entity(std::move(e));
    }
  }
};

void per_call_counters(benchmark::State& state, std::uint64_t calls, std::uint64_t allocations, double target) {
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_call"] =
      calls == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(calls);
}

void BM_AdoptAndBoundary1000(benchmark::State& state) {
  GroundStore w;
  std::uint64_t calls = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      const auto view =
          nga::live::NativeGroundActorOwner<Profile>::adopt(w.store, FIRST_ID + static_cast<std::uint32_t>(i));
      benchmark::DoNotOptimize(view->completed_mutation_boundary(w.store));
    }
    calls += ACTORS;
  }
  per_call_counters(state, calls, bench::allocations.load() - before, 400e-9);
}
BENCHMARK(BM_AdoptAndBoundary1000);

void BM_EffectiveFlags(benchmark::State& state) {
  GroundStore w;
  const ent::Entity& actor = *w.store.find_entity(FIRST_ID + 500);
  std::uint64_t calls = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nga::world::effective_flags<Profile>(actor));
    ++calls;
  }
  per_call_counters(state, calls, bench::allocations.load() - before, 20e-9);
}
BENCHMARK(BM_EffectiveFlags);

void BM_SurfacePass1000(benchmark::State& state) {
  GroundStore w;
  const qel_formats::terrain::TerrainGrid terrain = ground_bench_sea();
  ecs::EntityTypeRuntimeMetadata metadata;
  metadata.surface_effects = ecs::RetailRuntimeValue<ecs::SurfaceEffects>::known({40000000, 1});
  qel_game::world_fx::WorldFx fx;
  fx.random.state = 1;
  const nga::ActorSurfaceEnvironment environment{.kind = nga::ActorSurfaceEnvironment::TERRAIN,
                                                 .collision = {},
                                                 .metadata = metadata,
                                                 .terrain = terrain,
                                                 .elapsed_micros = 20000,
                                                 .wave_clock = 0,
                                                 .model_height = 165};
  const qel_game::resource_cache::ResourceCache cache({});
  nga::NativeGroundTerminalSlot slot;
  const auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(nga::world::run_surface<Profile>(w.store, FIRST_ID + static_cast<std::uint32_t>(i),
                                                                environment, fx, slot, {}, cache));
    }
  };
  frame();  // the sound queue and the particle pool reach their working size
  fx.events.clear();
  std::uint64_t calls = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    frame();
    calls += ACTORS;
    state.PauseTiming();
    fx.events.clear();  // the audio pass takes them every frame
    state.ResumeTiming();
  }
  per_call_counters(state, calls, bench::allocations.load() - before, 400e-9);
}
BENCHMARK(BM_SurfacePass1000);

// --- the frame -------------------------------------------------------------------------------

namespace live = qel_game::native_ground_actor::live;

// Every step answers at once: no reselection, nothing moved.
class ImmediateSteps final : public live::NativeGroundFrameSteps {
 public:
  live::GroundPrimaryResult primary(live::GroundPrimaryStep, const live::GroundPrimaryCall&) override {
    return live::GroundPrimaryAnswer::reselect_flag(false);
  }
};

// 1,000 copies of the dying world's walker on its flat landscape, with the
// given state word; time elapses by `elapsed` a frame.
struct FramedLevel {
  testkit::GroundProfileKit kit;
  testkit::CommonDyingWorld w;
  ImmediateSteps steps;
  live::FrameProfileOps ops = live::frame_profile_ops<testkit::KitType30>();
  nga::NativeGroundFrameContext context{.resource_cache = w.world.cache, .world_fx = w.world.world_fx};
  std::vector<std::uint32_t> ids;

  FramedLevel(std::uint32_t state_value, std::uint32_t elapsed) {
    ops.effective_flags = [](const ent::Entity&) -> nga::world::EffectiveFlagsResult { return 0u; };
    ops.reselect = [](ent::EntityManager&, std::uint32_t, std::uint32_t, qel_game::world_fx::WorldFx&,
                      const qel_game::resource_cache::ResourceCache&) { return nga::behavior::StepResult{}; };
    ops.secondary = [](ent::EntityManager&, std::uint32_t, std::uint32_t, qel_game::world_fx::WorldFx&) {
      return nga::behavior::StepResult{};
    };
    context.elapsed_micros = elapsed;
    const_cast<qel_game::resource_cache::CacheLayer*>(w.world.cache.level_layer())->level.level_desc.emplace();
    w.actor().state_flags = {state_value, 0xFFFFFFFF};
    const ent::Entity prototype = w.actor();
    for (std::uint32_t i = 1; i < ACTORS; ++i) {
      ent::Entity e = prototype;
      e.id = FIRST_ID + i;
      e.position.set(0, static_cast<float>(i % 250));
      e.position.set(2, static_cast<float>(i / 250) * 50.0f);
      w.store().append_live_entity(std::move(e));
    }
    for (const ent::Entity& e : w.store().entities()) ids.push_back(e.id);
    w.world.world_fx.random.state = 1;
  }
  void frame() {
    for (const std::uint32_t id : ids) {
      bool prefix = false;
      nga::NativeGroundTerminalSlot slot;
      benchmark::DoNotOptimize(live::run_frame_with(ops, steps, w.store(), id, context, prefix, slot));
    }
  }
};

void frames_bench(benchmark::State& state, std::uint32_t state_value, std::uint32_t elapsed, double target) {
  FramedLevel level(state_value, elapsed);
  level.frame();  // the sound queue reaches its working size
  level.w.world.world_fx.events.clear();
  std::uint64_t calls = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    level.frame();
    calls += level.ids.size();
    state.PauseTiming();
    level.w.world.world_fx.events.clear();
    for (ent::Entity& e : level.w.store().entities()) {
      e.position.set(1, 1.5f);  // back on its feet, at rest, for the next frame
      e.velocity = {};
    }
    state.ResumeTiming();
  }
  per_call_counters(state, calls, bench::allocations.load() - before, target);
}

constexpr std::uint32_t LIVING_STATE = testkit::CommonDyingWorld::LIVING_STATE;

void BM_FrameWithWorldStep1000(benchmark::State& state) { frames_bench(state, LIVING_STATE, 20000, 2e-6); }
BENCHMARK(BM_FrameWithWorldStep1000);
// Bit 25 clear (random timing) and no time elapsing: every frame waits.
void BM_WaitFrame1000(benchmark::State& state) { frames_bench(state, LIVING_STATE & ~(1u << 25), 0, 400e-9); }
BENCHMARK(BM_WaitFrame1000);
// Bit 17 clear: the motion commit alone.
void BM_MotionOnlyFrame1000(benchmark::State& state) {
  frames_bench(state, LIVING_STATE & ~(1u << 17), 20000, 400e-9);
}
BENCHMARK(BM_MotionOnlyFrame1000);

}  // namespace

}  // namespace native_ground_bench

QEL_BENCHMARK_MAIN();
