// The run-away steps over 1,000 creatures of one level: the acquisition of
// creatures that find no threat (the live list taken and searched each time),
// against 2 µs per acquisition, and the flee tick of creatures fleeing a far
// threat with a scripted frame machine that plays an empty frame (so what is
// measured is the tick, the callback and the mover step's own preparation),
// against 0.4 µs per actor-frame. Both report the heap allocations per
// actor-frame, which must be 0 in the steady state: the live list keeps its
// storage from one acquisition to the next.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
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
      e.position[0] = 16.0f + static_cast<float>(i % 200);
      e.position[2] = 16.0f + static_cast<float>(i / 200) * 40.0f;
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

}  // namespace

}  // namespace run_away_bench

QEL_BENCHMARK_MAIN();
