// The run-away steps over 1,000 creatures of one level: the acquisition of
// creatures that find no threat (the whole store screened each time, none
// of it wanted),
// against 2 µs per acquisition, and the flee tick of creatures fleeing a far
// threat with a scripted frame machine that plays an empty frame (so what is
// measured is the tick, the callback and the mover step's own preparation),
// against 0.4 µs per actor-frame; and the flee ticks of the families with
// flee steps of their own over the same scripted frame: the type-17 actor
// against 0.4 µs, and the fish beside a fish mover that only touches its
// record, against 0.4 µs; and the type-41 flyer's flee step over a frame that
// steers and plans its flight (a planner double), against 2 µs. All report the heap allocations per actor-frame,
// which must be 0 in the steady state: the live list keeps its storage from
// one acquisition to the next.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type17/run_away.hpp"
#include "qel_game/families/shared_fish/run_away.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/flee_families_world.hpp"
#include "testkit/flee_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace run_away_bench {

namespace {

namespace nga = qel_game::native_ground_actor;
using Walker = testkit::WalkerProfile<107>;

constexpr std::size_t ACTORS = 1000;

// The prototype creature and 999 copies of it spread over the level, each
// with its own family record; every one acquiring, or every one fleeing the
// one threat far outside its box.
struct Herd {
  testkit::FleeWorld proto;
  std::vector<std::uint32_t> ids;

  explicit Herd(bool fleeing) {
    if (fleeing) {
      proto.threat(100.0f);
      proto.fleeing(testkit::FleeWorld::THREAT, 0, 0x100);
    }
    const qel_game::entity::Entity first = proto.actor();
    ids.push_back(first.id);
    for (std::size_t i = 1; i < ACTORS; ++i) {
      qel_game::entity::Entity e = first;
      e.id = static_cast<std::uint32_t>(1000 + i);
      e.position.set(0, 16.0f + static_cast<float>(i % 200));
      e.position.set(2, 16.0f + static_cast<float>(i / 200) * 40.0f);
      proto.g.kit.state().records[e.id] = proto.g.kit.state().records[testkit::GroundWalker::ID];
      proto.store.append_live_entity(std::move(e));
      ids.push_back(static_cast<std::uint32_t>(1000 + i));
    }
  }
};

void BM_RunAwayAcquisition1000(benchmark::State& state) {
  Herd herd(false);
  auto frame = [&] {
    for (const std::uint32_t id : herd.ids) {
      benchmark::DoNotOptimize(nga::run_away::acquire(herd.proto.store, id, herd.proto.metadata(), herd.proto.fx()));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
}
BENCHMARK(BM_RunAwayAcquisition1000);

void BM_RunAwayTick1000(benchmark::State& state) {
  Herd herd(true);
  testkit::ScriptedFrameMachine script;
  // Drawn: the flee makes no cry, which would queue a sound each time it sounds.
  const nga::NativeGroundStepInput input = herd.proto.step_input(20000, true);
  const nga::mover::GroundMoverProfile& profile = nga::mover::ground_mover_profile<Walker>();
  auto frame = [&] {
    for (const std::uint32_t id : herd.ids) {
      benchmark::DoNotOptimize(
          nga::run_away::tick_primary_with(profile, herd.proto.store, id, input, herd.proto.fx(), &script));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 400e-9);
}
BENCHMARK(BM_RunAwayTick1000);

// One fleeing actor of a family, ticked 1,000 times a frame: its far threat
// is fled directly each time, the task kept (nothing reselects it here).
void BM_RunAwayType17Tick1000(benchmark::State& state) {
  testkit::Type17FleeWorld w;
  w.add_threat(40.0f);
  w.flee(testkit::Type17FleeWorld::ACTOR, 0x100);
  testkit::ScriptedFrameMachine script;
  const auto context = w.context(&script);
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(qel_game::intro2_type17::run_away::tick_primary(
          w.store, testkit::Type17FleeWorld::ACTOR, context, w.record, w.fx));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 400e-9);
}
BENCHMARK(BM_RunAwayType17Tick1000);

void BM_RunAwayFishTick1000(benchmark::State& state) {
  testkit::FishFleeWorld w;
  w.add_threat(40.0f);
  w.flee(testkit::FishFleeWorld::FISH, 0x100);
  const auto context = w.context();
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(
          qel_game::shared_fish::run_away::tick_primary(w.store, testkit::FishFleeWorld::FISH, context, w.record, w.fx));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 400e-9);
}
BENCHMARK(BM_RunAwayFishTick1000);

void BM_RunAwayFlyerStep1000(benchmark::State& state) {
  namespace fm = qel_game::common_mover::frame_machine;
  testkit::FlyerFleeWorld w;
  testkit::ScriptedFrameMachine script({fm::action::InvokeSubD{.target_position_raw = {0x4000, 0x0800, 0x5000}},
                                        fm::action::InvokeComponent{.phase = fm::CommonMoverDispatchPhase::SubG}});
  const auto context = w.context(20000, &script);
  const nga::run_away::RunAwayThreatRecord threat{
      .state_word = {0x1, 0xFFFFFFFFu}, .position_raw = {0x1000, 0x0800, 0x4000}, .live = 1};
  qel_game::wander_near_location::WanderNearPrivateState route{.tracked_entity_handle = 40, .direction = 1};
  nga::run_away::RunAwayWorldCell cell(w.fx);
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(
          nga::run_away::run_flyer_flee_step(w.flyer(), w.state, cell, context, w.slot, route, threat, true));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
}
BENCHMARK(BM_RunAwayFlyerStep1000);

}  // namespace

}  // namespace run_away_bench

QEL_BENCHMARK_MAIN();
