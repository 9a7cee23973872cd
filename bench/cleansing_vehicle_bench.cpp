// The cleansing vehicle's frame: a vehicle driving toward infected cells,
// ticked through its owner once per frame (the checks, the step throttle,
// the target choice, one common-mover frame, the spray chance and the world
// step): target 2 µs per vehicle-frame with no heap allocation once running.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "qel_game/families/cleansing_vehicle/live.hpp"
#include "testkit/cleansing_vehicle_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace cleansing_vehicle_bench {

namespace {

namespace cv = qel_game::cleansing_vehicle;

// Infected cells five cells east of the vehicle's spawn, which it keeps driving to.
std::vector<std::size_t> infected_ring() {
  const std::size_t cx = testkit::VEHICLE_X >> 8, cz = testkit::VEHICLE_Z >> 8;
  std::vector<std::size_t> cells;
  for (std::size_t z = cz - 2; z <= cz + 2; ++z) cells.push_back((cx + 5) * 256 + z);
  return cells;
}

void BM_CleansingVehicleTick(benchmark::State& state) {
  testkit::CleansingVehicleWorld w({{testkit::VEHICLE_X, testkit::VEHICLE_Z}}, infected_ring());
  std::optional<qel_game::CleansingVehicleOwner> owner = *cv::adopt(w.manager, w.id());
  std::uint64_t stepped = 0;
  const auto one = [&] {
    cv::live::VehicleTick ticked = cv::live::tick_cleansing_vehicle(w.manager, *owner, w.frame());
    if (ticked.outcome.kind == cv::live::VehicleFrameOutcome::Kind::Blocked || !ticked.owner) {
      return false;
    }
    owner = *ticked.owner;
    stepped += ticked.outcome.kind == cv::live::VehicleFrameOutcome::Kind::Stepped ? 1 : 0;
    // The frame drains what the tick queued (its sounds and sprays), as the game's does.
    w.effects.events.clear();
    return true;
  };
  for (int i = 0; i < 4; ++i) one();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    if (!one()) {
      state.SkipWithError("the vehicle stopped");
      return;
    }
    ++frames;
  }
  state.counters["per_vehicle_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["stepped_share"] = frames == 0 ? 0.0 : static_cast<double>(stepped) / static_cast<double>(frames);
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_CleansingVehicleTick);

}  // namespace

}  // namespace cleansing_vehicle_bench

QEL_BENCHMARK_MAIN();
