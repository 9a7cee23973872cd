// The Main Base's per-frame passes over a first world of 1,000 people that
// do not touch it: the conversion pass (each person's exact pair contact
// with the base), the materialiser contacts (1,000 bodies away from the
// base, each linked as a materialiser) and the factory's arrivals (1,000
// workers walking to it, none touching it yet). Target 0.4 µs per entity
// for each; the heap allocations per frame are printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/factory_production/factory_pair_live.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"
#include "testkit/main_base_conversion_world.hpp"
#include "testkit/factory_arrival_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace main_base_conversion_bench {

namespace {

namespace mbc = qel_game::main_base_conversion_live;

constexpr std::size_t ENTITIES = 1000;
constexpr std::uint32_t CONVERTIBLE = 0x800;

// The first world with its Main Base and 1,000 people well away from it:
// one built by the level construction, the others its copies under fresh ids.
testkit::ConversionWorld far_people() {
  testkit::ConversionWorld w({static_cast<std::uint16_t>(testkit::MAIN_BASE_X + 0x3000)});
  const qel_game::entity::Entity person = *w.store.find_entity(w.people.front());
  while (w.people.size() < ENTITIES) {
    qel_game::entity::Entity copy = person;
    copy.id = w.store.next_entity_id++;
    w.people.push_back(copy.id);
    w.store.append_live_entity(std::move(copy));
  }
  return w;
}

// Times `one` frame after frame, once it has run a first time.
template <class Frame>
void measure(benchmark::State& state, Frame one) {
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    one();
    ++frames;
  }
  const std::uint64_t allocations = bench::allocations.load() - before;
  state.counters["per_entity"] = benchmark::Counter(static_cast<double>(frames * ENTITIES),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_frame"] =
      frames == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(frames);
}

void BM_MainBaseConversionPass1000People(benchmark::State& state) {
  testkit::ConversionWorld w = far_people();
  if (w.people.size() != ENTITIES) {
    state.SkipWithError("the world does not hold its people");
    return;
  }
  std::uint32_t tick = 100;
  // The game hands each frame's pass back to the next one.
  mbc::MainBaseConversionPass spare;
  const auto one = [&] {
    mbc::MainBaseConversionInputs inputs = w.inputs(1, tick++);
    inputs.spare = &spare;
    auto pass = mbc::resolve_first_world_main_base_conversions(inputs, w.host);
    benchmark::DoNotOptimize(pass);
    const bool visited = pass && *pass && (*pass)->visits.size() == ENTITIES + 1;
    if (visited) spare = std::move(**pass);
    return visited;
  };
  if (!one()) {
    state.SkipWithError("the pass did not visit every entity");
    return;
  }
  measure(state, one);
}
BENCHMARK(BM_MainBaseConversionPass1000People);

void BM_MainBaseMaterialiserContacts1000Bodies(benchmark::State& state) {
  testkit::ConversionWorld w = far_people();
  for (const std::uint32_t id : w.people) {
    w.store.find_entity(id)->capability_flags &= ~CONVERTIBLE;
    qel_game::entity::MaterialiserLink link;
    link.materialiser_id = id;
    w.store.materialiser_links.push_back(link);
  }
  std::uint32_t tick = 100;
  const auto one = [&] {
    auto moved = mbc::resolve_main_base_materialiser_contacts(w.store, w.cache, tick++);
    benchmark::DoNotOptimize(moved);
    return moved && moved->empty();
  };
  if (!one()) {
    state.SkipWithError("a body away from the base was blocked or moved");
    return;
  }
  measure(state, one);
}
BENCHMARK(BM_MainBaseMaterialiserContacts1000Bodies);

void BM_FactoryPairArrivals1000Entities(benchmark::State& state) {
  testkit::ArrivalWorld w(1);
  const qel_game::entity::Entity worker = w.at(w.workers.front());
  // 1,000 workers walking to the factory, all still at the Main Base: each
  // one a candidate whose contact with the factory is looked at, none touching.
  while (w.workers.size() < ENTITIES) {
    qel_game::entity::Entity copy = worker;
    copy.id = w.store.next_entity_id++;
    w.workers.push_back(copy.id);
    w.store.append_live_entity(std::move(copy));
  }
  std::uint32_t tick = 100;
  const auto one = [&] {
    auto arrivals = qel_game::factory_pair_live::resolve_factory_pair_arrivals(w.store, w.cache, w.factory, tick++);
    benchmark::DoNotOptimize(arrivals);
    return arrivals && arrivals->empty();
  };
  if (!one()) {
    state.SkipWithError("the factory's arrivals were blocked or found a scientist touching it");
    return;
  }
  measure(state, one);
}
BENCHMARK(BM_FactoryPairArrivals1000Entities);

}  // namespace

}  // namespace main_base_conversion_bench

QEL_BENCHMARK_MAIN();
