// A frame of 100 wandering people in a store of 1,000 entities: each
// person's Wander owner is ticked once (the scheduler gate, the dispatcher
// pass with the people's mover, the basis publication and the motion step;
// every 5,000 ms the root chosen again). Target: 2 µs per person-frame, no
// heap allocation per frame in steady state.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ordinary_type9_wander_bench {

namespace {

namespace wander = qel_game::ordinary_type9_wander_production;

constexpr std::uint32_t PEOPLE = 100;
constexpr std::uint32_t ENTITIES = 1000;

void BM_WanderPeopleFrame(benchmark::State& state) {
  testkit::PersonWorld w;
  qel_game::entity::EntityManager store;
  store.type_metadata.assign(10, {});
  store.type_metadata[9] = w.metadata;
  store.lease_high_word = 7;
  qel_formats::world_random::WorldRandom random{42};
  std::vector<qel_game::OrdinaryType9WanderProductionOwner> owners;
  for (std::uint32_t id = 1; id <= PEOPLE; ++id) {
    const auto x = static_cast<std::uint16_t>(0x2000 + (id % 10) * 0x1000);
    const auto z = static_cast<std::uint16_t>(0x2000 + (id / 10) * 0x1000);
    auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(id, id, x, z), random);
    if (!built) {
      state.SkipWithError("a person was not born");
      return;
    }
    qel_game::entity::Entity e = std::move(built->entity);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    store.append_live_entity(std::move(e));
    qel_game::OrdinaryType9WanderProductionOwner owner;
    owner.frame_token = store.actor_lease(id);
    owner.entity_id = id;
    owners.push_back(owner);
  }
  for (std::uint32_t id = PEOPLE + 1; id <= ENTITIES; ++id) {
    auto other = qel_game::entity::Entity::unresolved_port_entity(id, 5, 1, 1);
    other.live = 1;
    // Every state bit resolved: a bystander whose bits are unknown stops
    // every reselection that meets it, and the people would stand blocked.
    other.state_flags = {0, 0xFFFF'FFFF};
    other.set_position_raw(std::uint64_t{id * 61u & 0xFFFFu} | std::uint64_t{id * 37u & 0xFFFFu} << 32);
    store.append_live_entity(std::move(other));
  }
  // The level's records and the world each person's frame tail plays into.
  testkit::PersonTailWorld tail(w.terrain);
  const wander::SchedulerFrameContext frame_context{20000, {}, &w.terrain, &tail.cache, &tail.fx};
  std::uint64_t moved = 0;
  std::uint64_t blocked = 0;
  auto frame = [&] {
    for (auto& owner : owners) {
      wander::OrdinaryType9WanderOwnerTick ticked =
          wander::tick_ordinary_type9_wander_owner_with_random_and_all_allocators(std::move(owner), store, frame_context,
                                                                                  random);
      if (!ticked.owner) return;
      moved += ticked.outcome.kind == wander::OrdinaryType9WanderProductionOutcome::Kind::PostBasisTailPending ? 1 : 0;
      blocked += ticked.outcome.kind == wander::OrdinaryType9WanderProductionOutcome::Kind::Blocked ? 1 : 0;
      owner = std::move(*ticked.owner);
    }
  };
  bench::per_actor_frame_counters(state, frame, PEOPLE, 2e-6);
  benchmark::DoNotOptimize(moved);
  state.counters["blocked"] = static_cast<double>(blocked);  // a blocked frame costs little: it must stay 0
  if (moved == 0) state.SkipWithError("no person ran its frame");
}
BENCHMARK(BM_WanderPeopleFrame);

}  // namespace

}  // namespace ordinary_type9_wander_bench

QEL_BENCHMARK_MAIN();
