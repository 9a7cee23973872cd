// An Attract Attention person's owner frame in a 1,000-entity store, the
// person firing every frame (its scheduler's single-step mode): the call, its
// end, the next root chosen and applied, the call again; target 2 µs per
// person-frame, no heap allocation per frame in steady state.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/attract_person.hpp"
#include "testkit/person_tail_models.hpp"

namespace attract_attention_owner_bench {

namespace {

namespace aap = qel_game::ordinary_type9_attract_attention_production;

constexpr std::uint32_t STORE_SIZE = 1000;
constexpr std::uint32_t FIRES_EVERY_FRAME = 1u << 25;

void BM_AttractPersonFrame(benchmark::State& state) {
  testkit::AttractPerson person = testkit::attract_person(false);
  qel_game::entity::EntityManager store;
  store.lease_high_word = 7;
  store.type_metadata.resize(10);
  store.type_metadata[9] = person.world.metadata;
  for (auto& other : person.world.live) store.append_live_entity(other);
  // Far-off bystanders fill the store up to its size, the person last.
  testkit::fill_with_bystanders(store, STORE_SIZE - 1, 2000);
  person.built.entity.damage_profile = person.world.metadata.raw_block_at_0x18;
  person.built.entity.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  person.built.entity.state_flags.known_mask |= FIRES_EVERY_FRAME;
  person.built.entity.state_flags.value |= FIRES_EVERY_FRAME;
  store.append_live_entity(person.built.entity);

  qel_game::OrdinaryType9AttractAttentionProductionOwner owner;
  owner.entity_id = testkit::ATTRACT_PERSON;
  owner.frame_token = store.actor_lease(testkit::ATTRACT_PERSON);
  owner.lease_word = 1;
  qel_formats::world_random::WorldRandom random{77};
  // The level's records the frame's tail reads: the person's model and its terrain.
  qel_game::resource_cache::ResourceCache cache{testkit::person_tail_models()};
  qel_game::level::LevelState level;
  level.name = "attract level";
  level.terrain = person.world.terrain;
  cache.append_level(std::move(level));
  qel_game::world_fx::WorldFx fx;
  const aap::AttractAttentionTickContext context{20000, 3, &person.world.terrain, nullptr, &fx, &cache, nullptr};
  // Once its call has ended and its next root is not Attract Attention, the
  // person is put back as it was built and calls again.
  const qel_game::entity::Entity built = *store.find_entity(testkit::ATTRACT_PERSON);
  const qel_game::OrdinaryType9AttractAttentionProductionOwner fresh = owner;
  auto frame = [&] {
    auto ticked = aap::tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(
        std::move(owner), store, context, random);
    benchmark::DoNotOptimize(ticked.outcome);
    // The sounds the frame queued, taken as the world's frame takes them
    // (the queue keeps its storage).
    fx.events.clear();
    if (ticked.owner) {
      owner = std::move(*ticked.owner);
      return;
    }
    *store.find_entity(testkit::ATTRACT_PERSON) = built;
    owner = fresh;
  };
  bench::per_actor_frame_counters(state, frame, 1, 2e-6);
}
BENCHMARK(BM_AttractPersonFrame);

}  // namespace

}  // namespace attract_attention_owner_bench

QEL_BENCHMARK_MAIN();
