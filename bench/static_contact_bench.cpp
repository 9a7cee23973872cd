// The static contacts of the ground creatures, insects and flyers, each
// against its own target over a store of 1,000 entities, with the heap
// allocations of further calls counted apart from the timing: an entry that
// answers Ineligible (0.1 µs), a scan that misses over open terrain (2 µs),
// a contact applied with the families' callees doubled (2 µs), and one
// delivery to a static object (0.2 µs). Every contact pass runs these once
// per actor and frame.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "testkit/static_contact_world.hpp"

namespace static_contact_bench {

namespace {

using namespace qel_game;
using namespace qel_game::native_ground_actor::contact;

constexpr std::size_t STORE = 1000;

// The actor last of 1,000 entities, on cell (10, 20); the object, when
// there is one, on its cell.
struct World : testkit::StaticContactWorld {
  NativeContactWorld lent = world();
  NativeStaticContactHooks hooks{
      .manager_authenticates = [](const NativeContactWorld&, std::uint32_t, std::uint32_t) { return true; },
      .metadata_authenticates = [](const NativeContactWorld&, std::uint32_t,
                                   const entity::EntityTypeRuntimeMetadata&) { return true; },
      .before_mutation = [](NativeContactWorld&, std::uint32_t) { return true; },
      .entity_type = 31,
      .contact_policy = 0x39};

  explicit World(bool object) {
    for (std::uint32_t id = 100; id < 100 + STORE - 1; ++id) {
      entity::Entity other;
      other.id = id;
      other.entity_type = 2;
      store.append_live_entity(other);
    }
    if (object) place(10, 20, OBJECT, burning_kind());
    ground_actor(31, NO_STYLE_IDENTITY, 0x39);
  }
};

void BM_IneligibleInsect(benchmark::State& state) {
  World w(true);
  NativeContactWorld lent{.manager = w.store,
                          .cache = w.cache,
                          .fx = w.fx,
                          .static_damage = w.scheduler,
                          .scheduler = w.tasks,
                          .presentation_time = 40,
                          .families = shipped_static_contact_families()};
  const auto call = [&] {
    benchmark::DoNotOptimize(resolve_insect_static_contact_with_playing(lent, World::ACTOR, nullptr));
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 0.1, call);
}
BENCHMARK(BM_IneligibleInsect);

void BM_MissOverOpenTerrain(benchmark::State& state) {
  World w(false);
  const auto call = [&] {
    benchmark::DoNotOptimize(resolve_profile_static_contact(w.lent, World::ACTOR, w.hooks, nullptr));
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 2.0, call);
}
BENCHMARK(BM_MissOverOpenTerrain);

// At rest against an object that scales velocity: the contact changes
// nothing from one call to the next.
void BM_ApplyContact(benchmark::State& state) {
  World w(true);
  const StaticModelContact contact{.kind_index = 7,
                                   .penetration_raw = 64,
                                   .cell = {10, 20},
                                   .model_id = 20,
                                   .normal_q12 = {-4096, 0, 0},
                                   .response_raw = 2048,
                                   .attribute = World::OBJECT};
  const auto call = [&] {
    bool committed = false;
    benchmark::DoNotOptimize(apply_contact(w.lent, World::ACTOR, w.hooks, contact, nullptr, committed));
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 2.0, call);
}
BENCHMARK(BM_ApplyContact);

// A wrecking delivery to an object whose burn program already runs.
void BM_DeliverStatic(benchmark::State& state) {
  World w(false);
  const std::uint16_t cell = w.place(10, 20, World::OBJECT, 1);
  (void)w.scheduler.start_program(cell, 0x4C9978);
  const auto call = [&] { benchmark::DoNotOptimize(deliver_static(w.lent, cell, WRECKING_DAMAGE)); };
  for (auto _ : state) call();
  bench::per_call_counters(state, 0.2, call);
}
BENCHMARK(BM_DeliverStatic);

}  // namespace

}  // namespace static_contact_bench

QEL_BENCHMARK_MAIN();
