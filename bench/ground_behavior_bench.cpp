// A ground creature's behaviour in a 1,000-entity store: a reselection of a
// profile whose list runs three selectors (people, player, buildings),
// against 2 µs; the secondary step of a guard (looking out for the kinds its
// publication gives it, over the store as it stands) and of an empty
// Secondary slot, against 0.4 µs per actor-frame; and the beacon scan of a
// follower, against 2 µs. Every benchmark reports the heap allocations it
// made per call, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "testkit/ground_behavior_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ground_behavior_bench {

namespace {

namespace nga = qel_game::native_ground_actor;
namespace ent = qel_game::entity;
using F = qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t ACTOR = 1;

// A profile whose publication accepts the drawn class and does nothing more.
template <std::uint32_t TYPE>
struct QuietProfile : testkit::KitGroundProfile<TYPE, nga::GroundCustodyKind::NoCustody, 0x39> {
  static bool publish_acquiring(ent::Entity&, const qel_game::entity_collision_state::EntityTypeRuntimeMetadata&,
                                const qel_game::entity_behavior::BehaviorProgram&,
                                const qel_game::entity_behavior::BehaviorContextRuntime&,
                                qel_formats::world_random::WorldRandom&) {
    return true;
  }
};

// The creature, then neighbours of every kind spread over the level, none
// near it (the player among them); a few beacons of score 0 within reach.
void populate(testkit::GroundBehaviorWorld& w, std::uint32_t type, std::uint32_t program_class) {
  w.creature(ACTOR, type, 100.0f, 100.0f, 0x800, program_class);
  const std::uint32_t kinds[] = {0x400, 0x8, 0x20, 0x100, 0x0};
  constexpr std::uint32_t PLAYER_AT = 500;
  for (std::uint32_t i = 1; i < ENTITIES; ++i) {
    const float x = static_cast<float>((i * 37) % 256);
    const float z = static_cast<float>((i * 91) % 256);
    const std::uint32_t kind = i == PLAYER_AT ? 0x1 : kinds[i % 5];
    ent::Entity& e = w.other(ACTOR + i, kind, x, z);
    if (kind == 0x100) e.beacon_score = 0;
    e.attached_entity_handle =
        qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  }
}

template <class Step>
void count(benchmark::State& state, Step&& step, double target, std::uint64_t calls_per_iteration = 1) {
  step();  // storage reaches its working size
  std::uint64_t calls = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    step();
    calls += calls_per_iteration;
  }
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_call"] =
      calls == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(calls);
}

void BM_ReselectThreeSelectors(benchmark::State& state) {
  testkit::GroundBehaviorWorld w;
  populate(w, 12, 33);
  qel_game::level::LevelState level;
  level.terrain = qel_formats::terrain::TerrainGrid{};
  level.anim_frames = std::vector<qel_formats::anim_frames::AnimFrameRecord>(8);
  qel_game::resource_cache::ResourceCache cache({});
  cache.append_level(std::move(level));
  qel_formats::world_random::WorldRandom random{1};
  count(state, [&] {
    benchmark::DoNotOptimize(nga::behavior::reselect<QuietProfile<12>>(w.store, ACTOR, 1000, random, &cache, false));
  }, 2e-6);
}
BENCHMARK(BM_ReselectThreeSelectors);

void BM_SecondaryGuard(benchmark::State& state) {
  testkit::GroundBehaviorWorld w;
  populate(w, 33, 32);
  // The kinds a guard's own publication gives its look-out (the player and 0x4).
  w.at(ACTOR).actor_common_axis.known_value()->raw_word_at_0x04 = 5;
  w.at(ACTOR).actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                           ActorTaskRuntime::make<F::GuardLocationAcquisition>());
  count(state, [&] {
    benchmark::DoNotOptimize(nga::behavior::secondary<QuietProfile<33>>(w.store, ACTOR, 0, w.world));
  }, 0.4e-6);
}
BENCHMARK(BM_SecondaryGuard);

void BM_SecondaryEmptySlot(benchmark::State& state) {
  testkit::GroundBehaviorWorld w;
  populate(w, 33, 6);
  count(state, [&] {
    benchmark::DoNotOptimize(nga::behavior::secondary<QuietProfile<33>>(w.store, ACTOR, 0, w.world));
  }, 0.4e-6);
}
BENCHMARK(BM_SecondaryEmptySlot);

void BM_SecondaryBeaconScan(benchmark::State& state) {
  testkit::GroundBehaviorWorld w;
  populate(w, 33, 33);
  w.at(ACTOR).actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::FollowBeaconAcquisition>(
                                    qel_game::FollowBeaconAcquisitionTaskState{0x2000, 0}));
  count(state, [&] {
    benchmark::DoNotOptimize(nga::behavior::secondary<QuietProfile<33>>(w.store, ACTOR, 0, w.world));
  }, 2e-6);
}
BENCHMARK(BM_SecondaryBeaconScan);

}  // namespace

}  // namespace ground_behavior_bench

QEL_BENCHMARK_MAIN();
