// The flyers' frame: 300 flyers of types 15, 39 and 87 among 1,000 entities,
// each ticked through its owner once per frame (the checks, the scheduler
// prefix, the shared retarget, one flyer-mover frame and the world step):
// target 0.4 µs per flyer-frame averaged over 600 frames, with no heap
// allocation once running. The pursuit: the same world with the player's
// craft among the flyers, so that those near it search, chase and aim
// (target 2 µs per flyer-frame, the search over the whole store included).
// Types 14 and 41: 300 flyers of each in the same world, flying their own
// graphs (target 0.4 µs per flyer-frame over 600 frames, no heap allocation);
// a type-14 flyer's flock search over the 1,000 entities (target 2 µs); and a
// particle's hit on a type-41 flyer, registered, pushing it and taking its
// health (target 2 µs, no heap allocation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/impact.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/families/intro2_flyers/tick.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/flyer_birth_world.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace flyer_bench {

namespace {

namespace flyers = qel_game::intro2_flyers;

constexpr std::size_t FLYERS = 300;
constexpr std::size_t ENTITIES = 1000;
constexpr std::uint32_t FLYER_BENCH_TYPES[] = {15, 39, 87};
constexpr std::uint32_t TYPE14_BENCH_TYPES[] = {14};
constexpr std::uint32_t TYPE41_BENCH_TYPES[] = {41};
constexpr std::uint32_t FLOCKING_CLASS = 13;
constexpr std::uint16_t FLYER_BENCH_FIRST_MODEL = 13;
constexpr std::uint16_t FLYER_BENCH_LAST_MODEL = 1291;
constexpr int FLYER_BENCH_FRAMES = 600;

// System overlay 3 with its models 13 to 1291 (the flyers' 270, 276, 277,
// 287 and 1291 among them), each an empty box.
qel_game::resource_cache::ResourceCache flyer_bench_cache() {
  qel_game::resource_cache::LevelState overlay;
  overlay.system_id = 3;
  overlay.models.emplace();
  for (std::uint16_t m = FLYER_BENCH_FIRST_MODEL; m <= FLYER_BENCH_LAST_MODEL; ++m) {
    overlay.models->entries.push_back(testkit::collision_model(testkit::CollisionProgramWriter().end().bytes(), {}));
  }
  // The game's type table: system overlay 2 with the bench world's records
  // (an actor in view reads its type there for its detailed sound).
  qel_game::resource_cache::LevelState types;
  types.system_id = 2;
  testkit::CollisionWriter records;
  for (std::uint16_t n = 0; n < 109; ++n) records.entry(qel_game::entity::test_world::authored_type(n));
  types.collision = *qel_formats::collision::parse_collision(records.section().payload);
  std::vector<qel_game::resource_cache::LevelState> preload;
  preload.push_back(std::move(types));
  preload.push_back(std::move(overlay));
  return qel_game::resource_cache::ResourceCache(std::move(preload));
}

struct FlyerBenchWorld {
  testkit::FlyerBirthWorld world;
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  qel_game::resource_cache::ResourceCache cache = flyer_bench_cache();
  qel_game::world_fx::WorldFx effects;
  std::vector<std::optional<qel_game::Intro2FlyerSchedulerOwner>> owners;

  explicit FlyerBenchWorld(bool with_craft = false, std::span<const std::uint32_t> types = FLYER_BENCH_TYPES) {
    qel_game::intro2_flyers::type41::state_type41_type(world.store.type_metadata);
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      if (id <= FLYERS) {
        const std::uint32_t type = types[id % types.size()];
        const float x = 8.0f + static_cast<float>(id % 20) * 12.0f;
        const float z = 8.0f + static_cast<float>(id / 20) * 16.0f;
        owners.push_back(flyers::adopt_published_flyer_owner(world.add_flying(type, id, {x, 40.0f, z})));
      } else {
        qel_game::entity::Entity other;
        other.id = id;
        other.position = {static_cast<float>(id % 250), 0.0f, static_cast<float>(id % 97)};
        // Alive, its state known, as a level's actors are: a searching
        // flyer looks at every one of them.
        other.state_flags = {0x0, 0xFFFFFFFFu};
        world.store.append_live_entity(std::move(other));
      }
    }
    // The world's event queue keeps its room from frame to frame: a running
    // game's has grown to what its busiest frame queues, two events a flyer.
    for (std::size_t i = 0; i < 2 * FLYERS; ++i) effects.events.emplace_back();
    effects.events.clear();
    if (with_craft) {
      // The craft the flyers about it find: the player's kind, in the middle of them.
      qel_game::entity::Entity craft;
      craft.id = ENTITIES + 1;
      craft.entity_type = 46;
      craft.capability_flags = 1;
      craft.position = {120.0f, 40.0f, 128.0f};
      craft.state_flags = {0x1, 0xFFFFFFFFu};
      world.store.append_live_entity(std::move(craft));
    }
  }

  // One frame of every flyer; false when one stopped.
  std::string why;  // what stopped a flyer, once one stops
  bool frame(std::uint32_t tick) {
    const flyers::FlyerTickInputs inputs{
        .resources = &cache, .terrain = &terrain, .frame_micros = 20'000, .current_tick = tick, .effects = &effects};
    for (auto& owner : owners) {
      if (!owner) return false;
      flyers::FlyerTickResult ticked =
          flyers::tick_intro2_flyer_scheduler_owner_with_random(world.store, *owner, inputs, effects.random);
      if (ticked.outcome.kind == flyers::FlyerTickOutcomeKind::Blocked || !ticked.successor) {
        why = ticked.outcome.block ? flyers::debug_text(*ticked.outcome.block)
                                   : "dropped (" + std::to_string(static_cast<int>(ticked.outcome.reason)) + ")";
        return false;
      }
      owner = std::move(ticked.successor);
    }
    // The frame drains what the ticks queued (their sounds), as the game's
    // does, and the drawn world's drain takes each flyer's queued shots,
    // keeping the queue's room.
    effects.events.clear();
    for (auto& e : world.store.entities()) {
      if (e.flyer_body && e.flyer_body->aim) e.flyer_body->aim->shot_queue.clear();
    }
    return true;
  }
};

void run_flyer_frames(benchmark::State& state, bool with_craft, double target,
                      std::span<const std::uint32_t> types = FLYER_BENCH_TYPES) {
  FlyerBenchWorld w(with_craft, types);
  std::uint32_t tick = 0;
  for (int i = 0; i < 4; ++i) w.frame(tick++);
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < FLYER_BENCH_FRAMES; ++i) {
      if (!w.frame(tick++)) {
        state.SkipWithError(("a flyer stopped: " + w.why).c_str());
        return;
      }
    }
    frames += FLYER_BENCH_FRAMES;
  }
  // Read before the counters are set: their map allocates.
  const std::uint64_t allocated = bench::allocations.load() - before;
  const double flyer_frames = static_cast<double>(frames * w.owners.size());
  state.counters["per_flyer_frame"] =
      benchmark::Counter(flyer_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_flyer_frame"] =
      flyer_frames == 0 ? 0.0 : static_cast<double>(allocated) / flyer_frames;
}
// The allocations and seconds of one run of `work` per iteration, as counters.
template <class Work>
void run_per_call(benchmark::State& state, double target, Work work) {
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t calls = 0;
  for (auto _ : state) {
    if (!work()) {
      state.SkipWithError("the step stopped");
      return;
    }
    ++calls;
  }
  const std::uint64_t allocated = bench::allocations.load() - before;
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_call"] =
      calls == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(calls);
}

// A flocking type-14 flyer among the 1,000 entities, none of them its mate:
// every search walks the whole store.
void BM_Type14FlockSearch(benchmark::State& state) {
  FlyerBenchWorld w(false, TYPE14_BENCH_TYPES);
  auto& flyer = *w.world.store.find_entity(1);
  const auto& metadata = w.world.store.type_metadata[14];
  const auto* program = qel_game::entity_behavior::behavior_program(FLOCKING_CLASS);
  const auto context = qel_game::entity_behavior::BehaviorContextRuntime::reselect_named_own_list(
      **flyer.behavior_context.known_value(), *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context || !flyers::publish_flyer_selection(flyer, *flyer.flyer_body, metadata, {*context, program->class_id},
                                                   w.world.random)) {
    state.SkipWithError("the flyer does not flock");
    return;
  }
  // Its mates are elsewhere in the store: only the other entities are met.
  for (auto& e : w.world.store.entities()) {
    if (e.id != 1 && e.entity_type == 14) e.entity_type = 15;
  }
  // The search runs one step in four: each call starts where the gate opens.
  std::uint32_t open = 1;
  while ((qel_formats::world_random::WorldRandom{open}.next() & 0x30000) != 0) ++open;
  run_per_call(state, 2e-6, [&] {
    w.effects.random.state = open;
    const auto found = flyers::type14::acquire_flock_target(w.world.store, 1, metadata, w.effects.random);
    return found.has_value() && !*found;
  });
}

// A type-41 flyer in its acquiring style (a hit leaves its behaviour as it
// is) takes a plain shot; its health is put back after each.
void BM_Type41FlyerHit(benchmark::State& state) {
  FlyerBenchWorld w(false, TYPE41_BENCH_TYPES);
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  auto& flyer = *w.world.store.find_entity(1);
  const auto& metadata = w.world.store.type_metadata[41];
  const auto* program =
      qel_game::entity_behavior::behavior_program(qel_game::entity_behavior::behavior_class::RUN_AWAY);
  const auto context = qel_game::entity_behavior::BehaviorContextRuntime::reselect_named_own_list(
      **flyer.behavior_context.known_value(), *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context || !flyers::publish_flyer_selection(flyer, *flyer.flyer_body, metadata, {*context, program->class_id},
                                                   w.world.random)) {
    state.SkipWithError("the flyer does not run away");
    return;
  }
  flyer.state_flags.value |= 1u << 15;  // it takes checked damage
  scheduler.register_intro2_flyer(*flyers::adopt_published_flyer_owner(flyer));
  qel_game::world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = 1;
  hit.flags = 1 | (46u << 8);
  hit.owner_id = ENTITIES;
  hit.source_class = 10;
  hit.velocity_raw = {256, 0, 0};
  hit.set_packet({{1, 0}, {10, 0}});
  namespace impact = flyers::intro2_flyer_impact;
  const qel_game::shared_actor_impact::PlayingActorHitContext hit_context{
      .cache = w.cache,
      .store = w.world.store,
      .fx = w.effects,
      .scheduler = scheduler,
      .publishers = testkit::refusing_death_publishers(),
      .stamp = 1000};
  run_per_call(state, 2e-6, [&] {
    const impact::NativeFlyerImpactOutcome outcome = impact::apply(hit_context, hit);
    flyer.health_state = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(400);
    w.effects.events.clear();
    return outcome.kind == impact::NativeFlyerImpactOutcome::Kind::Applied;
  });
}

void BM_FlyerFrame(benchmark::State& state) { run_flyer_frames(state, false, 0.4e-6); }
void BM_FlyerPursuit(benchmark::State& state) { run_flyer_frames(state, true, 2e-6); }
void BM_Type14Frame(benchmark::State& state) { run_flyer_frames(state, false, 0.4e-6, TYPE14_BENCH_TYPES); }
void BM_Type41Frame(benchmark::State& state) { run_flyer_frames(state, false, 0.4e-6, TYPE41_BENCH_TYPES); }
BENCHMARK(BM_FlyerFrame)->Iterations(1);
BENCHMARK(BM_FlyerPursuit)->Iterations(1);
BENCHMARK(BM_Type14Frame)->Iterations(1);
BENCHMARK(BM_Type41Frame)->Iterations(1);
BENCHMARK(BM_Type14FlockSearch);
BENCHMARK(BM_Type41FlyerHit);

}  // namespace

}  // namespace flyer_bench

QEL_BENCHMARK_MAIN();
