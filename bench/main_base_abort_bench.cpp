// The scheduler's fork: the paused scene's redraw forks the live scheduler
// every frame, so one fork of a full level's owners must stay well inside a
// gameplay frame (0.4 ms); the target is a quarter of it.
//
// The abort dispatch and the generic death. The dispatch of each of 1,000
// live actors (materialisers whose death has begun, finished quietly with
// their successor): target 2 µs per actor, no heap allocation per actor. The
// generic death of a Main Base on the level terrain (the terrain snapshot,
// its check and the base's standard death under a new owner): target 100 µs
// per victim.
//
// The whole abort transaction over 1,000 such actors on a lit level (the
// forks, the sweep, the terrain's darkening, the handoff and the commit):
// target 8 ms; the darkening of the level's 65,536 cells alone: 1 ms.
//
// The live hive mouths of one gameplay frame: eight open hives over a store
// of 1,000 swallowable bodies, none of them under a mouth (the walk every
// frame pays): target 0.05 ms.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qel_game/families/main_base_abort/generic_death.hpp"
#include "qel_game/families/main_base_abort/hive_mouth.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_transaction.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/lit_level_cache.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace main_base_abort_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;
using testkit::stub_owner;

constexpr std::uint32_t OWNERS = 1000;
// Packs a 6 into the upper 32 bits and the id into the lower 32, so token(1) is 0x600000001. The
// low half differs for each id, so no two owners of the crowd share a token.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{6} << 32 | id; }

// 1,000 owners of a mix of families, every twentieth parked behind a contact
// prefix and every fiftieth a delivered person's (both held on the heap).
sched::SpecializedActorTaskScheduler thousand_owners() {
  // Picked by id % 8, so id 1 takes the second entry and id 8 wraps round to the first. The list
  // length and the modulus must stay equal: a shorter list would be read past its end, and the
  // extra entries of a longer one would go unused.
  constexpr sched::SpecializedActorTaskFamily MIX[] = {Intro2Type26,    NativeType28,       SharedFish,
                                                       Intro2Type8,     MainBase,           RollingBoulder,
                                                       Intro2GunTurret, OrdinaryType9Wander};
  sched::SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id <= OWNERS; ++id) {
    auto owner = stub_owner(MIX[id % 8], id, token(id));
    // The test for 50 comes first, so a multiple of 100, which passes both tests, becomes a
    // delivered contact. Of the 1,000 owners 20 are delivered, 40 sit behind a contact prefix (50
    // multiples of 20 less the 10 multiples of 100) and 940 stay plain. Swapping the branches
    // would change this mix and with it the measured time.
    if (id % 50 == 0) {
      owner = sched::SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, id, token(id)),
                                                                        token(id), id);
    } else if (id % 20 == 0) {
      owner = sched::SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, id, token(id)),
                                                                      token(id), id);
    }
    s.owners.push_back(std::move(owner));
  }
  // Gives the scheduler some content besides its owners, so that it is not forked with this list
  // empty.
  s.reported_hive_diagnostics = {"hive 1 diagnostic", "hive 2 diagnostic"};
  return s;
}

// One round covers making a fork and destroying it, because the fork goes out of scope at the end
// of the loop body. The live scheduler is const and is built once, so each round forks the same
// state.
void BM_ForkSchedulerOf1000Owners(benchmark::State& state) {
  const auto live = thousand_owners();
  for (auto _ : state) {
    auto fork = live.fork_for_main_base_abort_transaction();
    benchmark::DoNotOptimize(fork.owners.data());
  }
  // Checked once after the timed loop, on one more fork: a fork that is fast but loses or alters
  // an owner fails the benchmark instead of reporting a good time.
  if (!(live.fork_for_main_base_abort_transaction().owners == live.owners)) state.SkipWithError("the fork differs");
  // Given in microseconds, like this benchmark's time column. The targets of the benchmarks
  // further down are in seconds, to match their inverted rates.
  state.counters["target_us"] = 100.0;
}
BENCHMARK(BM_ForkSchedulerOf1000Owners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The yardstick: copying the owner vector's bytes alone.
void BM_CopyBytesOf1000Owners(benchmark::State& state) {
  const auto live = thousand_owners();
  // Counts the owner objects themselves; whatever they hold on the heap lies outside this size and
  // is not copied. The result stays a plain byte buffer and must not be used as owners, since two
  // sets of objects would then claim the same heap blocks.
  const std::size_t bytes = live.owners.size() * sizeof(sched::SpecializedActorTaskOwner);
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), live.owners.data(), bytes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopyBytesOf1000Owners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

namespace mbap = qel_game::main_base_abort_production;
using qel_game::entity::Entity;
using qel_game::entity::EntityManager;

constexpr std::uint32_t ACTORS = OWNERS;

// Runs the dispatch over the whole crowd once per iteration. The store, scheduler, custody and
// counters are set up once and not reset between passes, so later passes meet whatever earlier
// ones left; dispatched_share tells whether they still end in Ok.
void BM_DispatchOrdinaryActor(benchmark::State& state) {
  EntityManager store;
  for (std::uint32_t id = 1; id <= ACTORS; ++id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 93, 93);
    // The first word carries the top bit alone, the second covers it together with LIVE_PAIR and
    // STANDARD_DEATH_BIT. The whole-abort benchmark below builds its actors with the same pair, so
    // change both places together or the two no longer time the same kind of actor.
    e.state_flags = {0x80000000u, mbap::LIVE_PAIR | 0x80000000u | mbap::STANDARD_DEATH_BIT};
    store.append_live_entity(std::move(e));
  }
  std::vector<mbap::MainBaseAbortActorObservation> actors;
  // Observed once before timing, so the cost of observing stays out of the result. Each id must
  // yield an observation, because the optional is dereferenced unchecked.
  for (std::uint32_t id = 1; id <= ACTORS; ++id) actors.push_back(*qel_game::entity::main_base_abort_actor_observation(store, id));
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::world_fx::WorldFx fx;
  mbap::GeometrySnapshot snapshot;
  mbap::MainBaseAbortRadialCustody custody;
  mbap::MainBaseAbortCounters counters;
  std::optional<mbap::MainBaseAbortActorLease> origin;
  std::uint64_t dispatched = 0;
  std::uint64_t actors_done = 0;
  // Taken after the set-up, so that building the store and the observations does not count as
  // allocation by the dispatch.
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    for (const mbap::MainBaseAbortActorObservation& actor : actors) {
      const mbap::MainBaseAbortDispatch d = mbap::dispatch_ordinary_actor({.actor = actor,
                                                                           .terminal_origin = origin,
                                                                           .store = store,
                                                                           .snapshot = snapshot,
                                                                           .custody = custody,
                                                                           .fx = fx,
                                                                           .scheduler = scheduler,
                                                                           .counters = counters});
      // Other outcomes are counted in actors_done but not here, so a share below 1 means that part
      // of the measured time went to actors that did not end in Ok.
      dispatched += std::holds_alternative<mbap::Ok>(d) ? 1 : 0;
    }
    actors_done += ACTORS;
  }
  // Read before the counters below, whose own entries allocate.
  const std::uint64_t allocated = bench::allocations.load() - before;
  // The inverted rate is the measured time divided by the count: 2,000,000 actors in 3 s give
  // 1.5e-6, directly comparable with the target of 2e-6. The time column, by contrast, shows a
  // whole pass of 1,000 actors.
  state.counters["per_actor"] = benchmark::Counter(static_cast<double>(actors_done),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["dispatched_share"] =
      actors_done == 0 ? 0.0 : static_cast<double>(dispatched) / static_cast<double>(actors_done);
  state.counters["allocations_per_actor"] =
      actors_done == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(actors_done);
}
BENCHMARK(BM_DispatchOrdinaryActor);

// The same base dies in each iteration and is not restored in between, so completed_share has to
// be read along with the time: it shows whether the repeated deaths still went through.
void BM_GenericDeathOfAMainBase(benchmark::State& state) {
  testkit::MainBaseWorld w;
  Entity& base = *w.manager.find_entity(w.id);
  // Only the mask changes: the two bits become known while their values stay as the test world set
  // them.
  base.state_flags.known_mask |= 0x80000000u | qel_game::entity::state_bit::DEAD;
  qel_game::resource_cache::LevelState level;
  level.terrain = w.terrain;
  // The death takes a snapshot of the level terrain, so the level has to be in the cache before
  // the loop starts.
  w.cache.append_level(std::move(level));
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  scheduler.register_main_base(*qel_game::main_base_runtime::live::adopt(w.manager, w.id));
  std::uint64_t completed = 0;
  for (auto _ : state) {
    const auto died = mbap::run_generic_death(
        {.store = w.manager, .cache = w.cache, .fx = w.effects, .scheduler = scheduler}, w.id);
    completed += died.has_value() ? 1 : 0;
    state.PauseTiming();
    // Emptied with the clock stopped, so that the event list neither grows from one death to the
    // next nor adds its clearing to the time per victim.
    w.effects.events.clear();
    state.ResumeTiming();
  }
  state.counters["per_victim"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 100e-6;
  state.counters["completed_share"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GenericDeathOfAMainBase);

// A lit level with an object of kind 10 on every sixteenth cell.
qel_game::resource_cache::ResourceCache lit_level() {
  std::vector<std::pair<std::size_t, std::uint8_t>> objects;
  for (std::size_t i = 0; i < qel_formats::terrain::CELL_COUNT; i += 16) objects.emplace_back(i, 1);
  return testkit::lit_level_cache({10}, objects);
}

// The crowd is built once in live and each round aborts a fork of it, so one abort cannot use up
// the actors of the next. The cache, effects, scheduler, controller and origin are also made anew
// per round; only burns is carried through all rounds.
void BM_ExecuteCampaignAbortOf1000Actors(benchmark::State& state) {
  EntityManager live;
  live.lease_high_word = 1;
  for (std::uint32_t id = 1; id <= ACTORS; ++id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 93, 93);
    e.state_flags = {0x80000000u, mbap::LIVE_PAIR | 0x80000000u | mbap::STANDARD_DEATH_BIT};
    live.append_live_entity(std::move(e));
  }
  qel_game::static_damage::StaticDamageScheduler burns;
  std::uint64_t completed = 0;
  for (auto _ : state) {
    // The clock stands still while the round's inputs are made. This fork of the store is
    // preparation, separate from the forks the transaction makes itself, which are timed.
    state.PauseTiming();
    EntityManager store = live.fork_for_main_base_abort_transaction();
    auto cache = lit_level();
    qel_game::world_fx::WorldFx fx;
    sched::SpecializedActorTaskScheduler scheduler;
    mbap::MainBaseAbortControllerWords controller{.world_control_lease = 1};
    std::optional<mbap::MainBaseAbortActorLease> origin;
    state.ResumeTiming();
    const auto done = mbap::execute_campaign_abort({.transaction_id = 1,
                                                    .terminal_origin = origin,
                                                    .controller = controller,
                                                    .store = store,
                                                    .cache = cache,
                                                    .static_damage = burns,
                                                    .fx = fx,
                                                    .scheduler = scheduler});
    // An abort counts as completed only if it succeeded and visited the full crowd; one that
    // visited 999 actors adds nothing and lowers completed_share.
    completed += done.has_value() && done->visited.size() == ACTORS ? 1 : 0;
  }
  state.counters["per_abort"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 8e-3;
  state.counters["completed_share"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExecuteCampaignAbortOf1000Actors)->Unit(benchmark::kMillisecond);

void BM_AbortTerrainTransform(benchmark::State& state) {
  std::uint64_t darkened = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Darkening changes the level, so each round needs a newly lit one; a reused cache would have
    // later rounds work on cells that are already dark.
    auto cache = lit_level();
    // The same seed in each round gives the same sequence of draws, which keeps the rounds
    // comparable.
    qel_formats::world_random::WorldRandom random{1};
    state.ResumeTiming();
    const auto report = mbap::darken_main_base_abort_terrain(cache, random, false);
    // A failed transform adds zero, so it shows up as a lower darkened_cells, which is the average
    // per round and not a total.
    darkened += report ? report->darkened_light_cells : 0;
  }
  state.counters["per_transform"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 1e-3;
  state.counters["darkened_cells"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(darkened) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AbortTerrainTransform)->Unit(benchmark::kMicrosecond);

void BM_LiveHiveMouthsOfAFrame(benchmark::State& state) {
  constexpr std::uint32_t HIVES = 8;
  EntityManager store;
  for (std::uint32_t id = 1; id <= HIVES; ++id) {
    Entity hive = Entity::unresolved_port_entity(id, 5, 67, 67);
    hive.capability_flags |= 0x4000;
    hive.state_flags = {0, 0xFFFFFFFFu};
    // Puts the mouths on a diagonal, the first and third coordinates being equal: id 1 gives
    // 0x1000 and id 7 gives 0x7000. For id 8 the product 0x8000 does not fit a signed 16-bit value
    // and wraps to -32768.
    const auto at = static_cast<std::int16_t>(id * 0x1000);
    hive.hive = qel_game::entity::HiveRecord{.mouth_word = 0,
                                             .mouth_active = qel_game::entity::RetailRuntimeValue<bool>::known(true),
                                             .mouth_raw = {at, 0x1000, at},
                                             .mouth_triggered = false,
                                             .component = std::nullopt};
    store.append_live_entity(std::move(hive));
  }
  // Body ids continue after the hives, from 9 to 1,008, so they do not collide with them in the
  // shared store.
  for (std::uint32_t id = HIVES + 1; id <= HIVES + ACTORS; ++id) {
    Entity body = Entity::unresolved_port_entity(id, 5, 93, 93);
    body.state_flags = {0x8000, 0xFFFFFFFFu};
    // Above every mouth: close enough to be measured, never swallowed.
    body.position = std::array<float, 3>{static_cast<float>(id % 250), 40.0f, static_cast<float>(id % 230)};
    store.append_live_entity(std::move(body));
  }
  qel_game::resource_cache::ResourceCache cache({});
  qel_game::world_fx::WorldFx fx;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  std::uint64_t events = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    const auto mouths =
        qel_game::hive_mouth::apply_live_hive_mouths({.store = store, .cache = cache, .fx = fx, .scheduler = scheduler});
    events += mouths.events.size();
    benchmark::DoNotOptimize(mouths.changed);
  }
  // Read before any counter is assigned, as in the dispatch benchmark, so that the counters' own
  // entries are not charged to the frames.
  const std::uint64_t allocated = bench::allocations.load() - before;
  // A swallowed body would mean that the loop timed more than the idle walk and that later frames
  // might not see the same store. With no events the frames are alike, which is why the store
  // needs no rebuilding between them.
  if (events != 0) state.SkipWithError("a body was swallowed");
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 5e-5;
  state.counters["allocations_per_frame"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveHiveMouthsOfAFrame)->Unit(benchmark::kMicrosecond);


}  // namespace

}  // namespace main_base_abort_bench

QEL_BENCHMARK_MAIN();
