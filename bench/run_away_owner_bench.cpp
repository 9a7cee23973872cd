// The Run Away owner of the people: 100 people in a 1,000-entity store, each
// born beside two infecting creatures, so that its first root runs away (a
// Shared Retarget walk and a Target Acquisition watch that scans the store
// for threats); every person's owner ticks once a frame. A person whose owner
// lets it go (its walk ended and the next root took it on) is put back as it
// was born and runs away again. Target 2 µs per person-frame, no heap
// allocation per frame in steady state. Then the owner's fork for a Main-Base
// abort with a 500-record candidate list, target 20 µs a fork.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_production.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"

namespace run_away_owner_bench {

namespace {

namespace rap = qel_game::ordinary_type9_run_away_production;
using qel_game::OrdinaryType9RunAwayProductionOwner;
using qel_game::entity::Entity;

constexpr std::uint32_t STORE_SIZE = 1000;
constexpr std::uint32_t PEOPLE = 100;
constexpr std::uint32_t FIRST_PERSON = 40;
constexpr std::uint32_t FIRST_CREATURE = 1000;
constexpr std::uint32_t FIRST_BYSTANDER = 5000;
constexpr std::uint32_t BADDIE = 8;  // the capability bits of an infecting creature
constexpr std::uint32_t FRAME_MICROS = 20000;

// Ten rows of ten people, each with its two creatures east of it, as the
// owner's tests place one person.
std::uint16_t person_x(std::uint32_t i) { return static_cast<std::uint16_t>(0x0800 + (i % 10) * 0x1800); }
std::uint16_t person_z(std::uint32_t i) { return static_cast<std::uint16_t>(0x0800 + (i / 10) * 0x1800); }

struct Crowd {
  testkit::PersonWorld w;
  qel_game::entity::EntityManager store;
  std::vector<OrdinaryType9RunAwayProductionOwner> owners;
  std::vector<OrdinaryType9RunAwayProductionOwner> fresh;
  std::vector<Entity> born;

  Crowd() {
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      const std::uint16_t x = person_x(i), z = person_z(i);
      w.add_other(FIRST_CREATURE + 2 * i, BADDIE, static_cast<std::uint16_t>(x + 0x0A00), z);
      w.add_other(FIRST_CREATURE + 2 * i + 1, BADDIE, static_cast<std::uint16_t>(x + 0x0600),
                  static_cast<std::uint16_t>(z - 0x0600));
    }
    // Their cry is sound 85, sounded once.
    namespace ecs = qel_game::entity_collision_state;
    w.metadata.run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
    w.metadata.run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      // The first generator state from which the person's choice is Run Away.
      for (std::uint32_t seed = 0;; ++seed) {
        if (seed == 4096) throw std::runtime_error("no person of the crowd runs away");
        qel_formats::world_random::WorldRandom random{seed};
        auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(
            w.request(FIRST_PERSON + i, 9, person_x(i), person_z(i)), random);
        if (!built || built->entity.type9_selected_runtime_kind !=
                          qel_game::entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished) {
          continue;
        }
        Entity e = std::move(built->entity);
        e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
        e.state_flags.commit(0x4, 0x4);
        born.push_back(e);
        store.append_live_entity(std::move(e));
        break;
      }
    }
    for (Entity& other : w.live) store.append_live_entity(std::move(other));
    testkit::fill_with_bystanders(store, STORE_SIZE, FIRST_BYSTANDER);
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      OrdinaryType9RunAwayProductionOwner owner;
      owner.entity_id = FIRST_PERSON + i;
      owner.frame_token = store.actor_lease(FIRST_PERSON + i);
      owners.push_back(owner);
    }
    fresh = owners;
  }
};

void BM_RunAwayPersonFrame(benchmark::State& state) {
  Crowd crowd;
  qel_formats::world_random::WorldRandom random{77};
  // The level's records and the world each person's frame tail plays into.
  testkit::PersonTailWorld tail(crowd.w.terrain);
  const rap::SchedulerFrameContext context{FRAME_MICROS, {}, &crowd.w.terrain, &tail.cache, &tail.fx};
  std::uint64_t put_back = 0;
  std::uint64_t blocked = 0;
  auto frame = [&] {
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      auto ticked = rap::tick_ordinary_type9_run_away_owner_with_random_and_allocators(std::move(crowd.owners[i]),
                                                                                      crowd.store, context, random);
      benchmark::DoNotOptimize(ticked.outcome);
      if (ticked.outcome.kind == rap::OrdinaryType9RunAwayProductionOutcome::Kind::Blocked) ++blocked;
      if (ticked.owner) {
        crowd.owners[i] = std::move(*ticked.owner);
        continue;
      }
      *crowd.store.find_entity(FIRST_PERSON + i) = crowd.born[i];
      crowd.owners[i] = crowd.fresh[i];
      ++put_back;
    }
  };
  bench::per_actor_frame_counters(state, frame, PEOPLE, 2e-6);
  state.counters["put_back"] = static_cast<double>(put_back);
  state.counters["blocked"] = static_cast<double>(blocked);  // a blocked frame costs little: it must stay 0
}
BENCHMARK(BM_RunAwayPersonFrame);

// The fork the Main-Base abort takes of an owner whose frozen frame lists 500
// candidates: a deep copy.
void BM_RunAwayOwnerForkOf500(benchmark::State& state) {
  OrdinaryType9RunAwayProductionOwner owner;
  owner.entity_id = FIRST_PERSON;
  owner.dispatcher_continuation.emplace();
  owner.dispatcher_continuation->snapshots.resize(500);
  for (std::uint32_t i = 0; i < 500; ++i) owner.dispatcher_continuation->snapshots[i].id = FIRST_CREATURE + i;
  for (auto _ : state) {
    OrdinaryType9RunAwayProductionOwner fork = owner.fork_for_main_base_abort_transaction();
    benchmark::DoNotOptimize(fork);
  }
  state.counters["target"] = 20e-6;
}
BENCHMARK(BM_RunAwayOwnerForkOf500);

}  // namespace

}  // namespace run_away_owner_bench

QEL_BENCHMARK_MAIN();
