#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/population/intro2_construction.hpp"
#include "qel_game/population/intro2_publications.hpp"
#include "testkit/intro2_test_level.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "bench_main.hpp"

namespace intro2_bench {

namespace {

using namespace qel_game::entity;

// The opening world is built once, while its loading card shows; it must stay
// well inside one 8 ms frame. Target: 5 ms.
constexpr double TARGET_US = 5000.0;

// The whole construction of the made-up 62-record opening world, generic
// construction included, with the families' publications stubbed.
void BM_ConstructIntro2(benchmark::State& state) {
  const auto level = intro2_test::intro2_level();
  const auto types = intro2_test::intro2_types();
  const auto terrain = test_world::land_with_bay();
  ShippedIntro2Publications families;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(4);
  const Intro2ConstructionContext context{{}, &terrain, objects, &families};
  qel_formats::world_random::WorldRandom random{7};
  std::uint8_t steering = 0;
  for (auto _ : state) {
    auto built = EntityManager::construct_intro2_with_process_counter(level, types, context, random,
                                                                      Intro2ProcessCounter{steering, 38, 0, 0});
    if (!built) state.SkipWithError(built.error().debug().c_str());
    benchmark::DoNotOptimize(built);
  }
  state.counters["target_us"] = TARGET_US;
}
BENCHMARK(BM_ConstructIntro2)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace intro2_bench

QEL_BENCHMARK_MAIN();
