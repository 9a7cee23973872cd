// People running away: 100 fleeing people's owners ticked frame after frame
// in a 1,000-entity store (target 2 µs per person-frame, no heap allocation
// per tick once the frame lists have grown), and the Main-Base abort's fork
// of an owner whose frozen frame holds a 500-record list (target 20 µs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"
#include "testkit/person_world.hpp"

namespace run_away_owner_bench {

namespace {

namespace ra = qel_game::ordinary_type9_run_away_production;
namespace ecs = qel_game::entity_collision_state;
constexpr std::uint32_t PEOPLE = 100;
constexpr std::uint32_t ENTITIES = 1000;

// 100 people, each born beside an infecting creature so that its first root
// runs away, among bystanders that fill the store to 1,000 entities.
struct FleeingCrowd {
  testkit::PersonWorld w;
  qel_game::entity::EntityManager store;
  std::vector<qel_game::OrdinaryType9RunAwayProductionOwner> owners;

  FleeingCrowd() {
    w.metadata.run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    w.metadata.run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    std::vector<qel_game::entity::Entity> others;
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      const auto x = static_cast<std::uint16_t>(0x1000 + (i % 10) * 0x1400);
      const auto z = static_cast<std::uint16_t>(0x1000 + (i / 10) * 0x1400);
      testkit::PersonWorld near;
      near.metadata = w.metadata;
      near.add_other(2000 + i, 8, static_cast<std::uint16_t>(x + 0x0E00), static_cast<std::uint16_t>(z - 0x0E00));
      qel_formats::world_random::WorldRandom random{
          testkit::world_random_state_before(testkit::world_random_state_before(0))};
      auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(near.request(100 + i, 9, x, z), random);
      if (!built) continue;
      qel_game::entity::Entity person = std::move(built->entity);
      person.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
      person.state_flags.commit(0x4, 0x4);
      store.append_live_entity(std::move(person));
      others.push_back(std::move(near.live.back()));
    }
    for (qel_game::entity::Entity& e : others) store.append_live_entity(std::move(e));
    for (std::uint32_t id = 3000; store.entities().size() < ENTITIES; ++id) {
      testkit::PersonWorld filler;
      store.append_live_entity(std::move(filler.add_other(id, 0, static_cast<std::uint16_t>(id * 0x31),
                                                          static_cast<std::uint16_t>(id * 0x17))));
    }
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      if (store.find_entity(100 + i) == nullptr) continue;
      qel_game::OrdinaryType9RunAwayProductionOwner owner;
      owner.entity_id = 100 + i;
      owner.frame_token = store.actor_lease(100 + i);
      owners.push_back(std::move(owner));
    }
  }

  void frame(qel_formats::world_random::WorldRandom& random, std::uint64_t& ticks) {
    const ra::SchedulerFrameContext context{20000, {}, &w.terrain};
    for (auto& owner : owners) {
      ra::OrdinaryType9RunAwayOwnerTick ticked =
          ra::tick_ordinary_type9_run_away_owner_with_random_and_allocators(std::move(owner), store, context, random);
      if (ticked.owner) owner = std::move(*ticked.owner);
      ++ticks;
    }
  }
};

void BM_RunAwayOwnerTick100In1000(benchmark::State& state) {
  FleeingCrowd crowd;
  if (crowd.owners.size() != PEOPLE) state.SkipWithError("the crowd was not born");
  qel_formats::world_random::WorldRandom random{3};
  std::uint64_t warm = 0;
  crowd.frame(random, warm);  // the frame lists grow to the store's size
  std::uint64_t ticks = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations.load();
    crowd.frame(random, ticks);
    allocations += bench::allocations.load() - before;
  }
  state.counters["per_person_frame"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 2.0;
  state.counters["allocations_per_tick"] = ticks == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(ticks);
}
BENCHMARK(BM_RunAwayOwnerTick100In1000);

void BM_RunAwayOwnerFork500(benchmark::State& state) {
  qel_game::OrdinaryType9RunAwayProductionOwner owner;
  owner.entity_id = 100;
  owner.dispatcher_continuation.emplace();
  owner.dispatcher_continuation->snapshots.resize(500);
  for (std::uint32_t i = 0; i < 500; ++i) owner.dispatcher_continuation->snapshots[i].id = 100 + i;
  for (auto _ : state) benchmark::DoNotOptimize(owner.fork_for_main_base_abort_transaction());
  bench::per_call_counters(state, 20.0, [&] { benchmark::DoNotOptimize(owner.fork_for_main_base_abort_transaction()); });
}
BENCHMARK(BM_RunAwayOwnerFork500);

}  // namespace

}  // namespace run_away_owner_bench

QEL_BENCHMARK_MAIN();
