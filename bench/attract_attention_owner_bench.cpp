// Attract Attention people's owner frames in a 1,000-entity store, one
// person or a hundred, each firing every frame (its scheduler's single-step
// mode): the call, its end, the next root chosen and applied, the call
// again; target 2 µs per person-frame, no heap allocation per frame in
// steady state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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
  const auto people = static_cast<std::uint32_t>(state.range(0));
  testkit::AttractPerson person = testkit::attract_person(false);
  qel_game::entity::EntityManager store;
  store.lease_high_word = 7;
  store.type_metadata.resize(10);
  store.type_metadata[9] = person.world.metadata;
  for (auto& other : person.world.live) store.append_live_entity(other);
  // Far-off bystanders fill the store up to its size, the people last: the
  // built person, and copies of it standing where it stands.
  testkit::fill_with_bystanders(store, STORE_SIZE - people, 2000);
  person.built.entity.damage_profile = person.world.metadata.raw_block_at_0x18;
  person.built.entity.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  person.built.entity.state_flags.known_mask |= FIRES_EVERY_FRAME;
  person.built.entity.state_flags.value |= FIRES_EVERY_FRAME;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t k = 0; k < people; ++k) {
    qel_game::entity::Entity one = person.built.entity;
    if (k > 0) {
      one.id = 5000 + k;
      // Its construction's receipt names it.
      if (one.type9_native_receipt) one.type9_native_receipt->entity_id = one.id;
    }
    ids.push_back(one.id);
    store.append_live_entity(std::move(one));
  }

  qel_formats::world_random::WorldRandom random{77};
  // The level's records the frame's tail reads: the person's model and its terrain.
  qel_game::resource_cache::ResourceCache cache{testkit::person_tail_models()};
  qel_game::level::LevelState level;
  level.name = "attract level";
  level.terrain = person.world.terrain;
  cache.append_level(std::move(level));
  qel_game::world_fx::WorldFx fx;
  std::vector<qel_game::guard_location_owner::acquisition::GuardLocationEntityRef> candidate_storage;
  // Once a person's call has ended and its next root is not Attract
  // Attention, it is put back as it was built and calls again.
  std::vector<qel_game::entity::Entity> built;
  std::vector<qel_game::OrdinaryType9AttractAttentionProductionOwner> fresh, owners;
  for (const std::uint32_t id : ids) {
    built.push_back(*store.find_entity(id));
    qel_game::OrdinaryType9AttractAttentionProductionOwner owner;
    owner.entity_id = id;
    owner.frame_token = store.actor_lease(id);
    owner.lease_word = 1;
    fresh.push_back(owner);
  }
  owners = fresh;
  auto frame = [&] {
    for (std::size_t k = 0; k < owners.size(); ++k) {
      auto candidates = aap::attract_candidates_before_tick(store, ids[k], candidate_storage);
      const aap::AttractAttentionTickContext context{
          20000, 3, &person.world.terrain, nullptr, &fx, &cache, nullptr, candidates ? &*candidates : nullptr};
      auto ticked = aap::tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(
          std::move(owners[k]), store, context, random);
      benchmark::DoNotOptimize(ticked.outcome);
      if (ticked.owner) {
        owners[k] = std::move(*ticked.owner);
        continue;
      }
      *store.find_entity(ids[k]) = built[k];
      owners[k] = fresh[k];
    }
    // The sounds the frame queued, taken as the world's frame takes them
    // (the queue keeps its storage).
    fx.events.clear();
  };
  bench::per_actor_frame_counters(state, frame, people, 2e-6);
}
BENCHMARK(BM_AttractPersonFrame)->Arg(1)->Arg(100);

}  // namespace

}  // namespace attract_attention_owner_bench

QEL_BENCHMARK_MAIN();
