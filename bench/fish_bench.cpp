// The fish frame: 300 schooling fish among 1,000 entities, each ticked
// through its owner once per frame (the checks, the scheduler prefix, the
// retarget, one fish-mover frame and the world step): target 2 µs per
// fish-frame on average, with no heap allocation once running.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/shared_fish/live.hpp"
#include "testkit/swimmer_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace fish_bench {

namespace {

namespace live = qel_game::shared_fish::live;

constexpr std::size_t FISH = 300;
constexpr std::size_t OTHERS = 700;

std::vector<testkit::SwimmerPlace> fish_bench_school() {
  std::vector<testkit::SwimmerPlace> at;
  for (std::size_t i = 0; i < FISH; ++i) {
    at.push_back({22, static_cast<std::uint16_t>(0x1080 + (i % 15) * 256), static_cast<std::uint16_t>(0x0880 + (i / 15) * 2048)});
  }
  return at;
}

void BM_FishFrame(benchmark::State& state) {
  testkit::SwimmerWorld w(fish_bench_school(), OTHERS);
  std::vector<std::optional<qel_game::SharedFishOwner>> owners;
  for (std::size_t n = 0; n < w.swimmers.size(); ++n) owners.push_back(*live::adopt(w.manager, w.id(n)));
  std::uint32_t tick = 0;
  const auto frame = [&] {
    for (auto& owner : owners) {
      if (!owner) continue;
      live::SharedFishTick ticked = live::tick_shared_fish(w.manager, *owner, w.frame(20'000, tick));
      if (ticked.outcome.kind == live::SharedFishTickOutcome::Kind::Blocked || !ticked.owner) return false;
      owner = *ticked.owner;
    }
    // The frame drains what the ticks queued (their sounds), as the game's does.
    w.effects.events.clear();
    ++tick;
    return true;
  };
  for (int i = 0; i < 4; ++i) frame();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    if (!frame()) {
      state.SkipWithError("a fish stopped");
      return;
    }
    ++frames;
  }
  // Read before the counters are set: each new counter is a node of their map.
  const std::uint64_t made = bench::allocations.load() - before;
  const double fish_frames = static_cast<double>(frames * owners.size());
  state.counters["per_fish_frame"] = benchmark::Counter(fish_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["allocations_per_fish_frame"] = fish_frames == 0 ? 0.0 : static_cast<double>(made) / fish_frames;
}
BENCHMARK(BM_FishFrame);

}  // namespace

}  // namespace fish_bench

QEL_BENCHMARK_MAIN();
