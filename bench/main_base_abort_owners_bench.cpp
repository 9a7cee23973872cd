// The owners that play the Main Base's abort out.
//
// A sea-level changer's tick in a frame that does not end its task (the
// visit, the step of the sea, the receipt): target 0.4 µs, no heap
// allocation per tick.
//
// A burning factory's tick in a frame too short to reach a stage of its
// death clock (the checks, the Working Factory visit, the owner machine):
// target 0.4 µs, no heap allocation per tick.
//
// An exploding person's whole frame as the scheduler's table ticks it (the
// frame timer, the exploding step, the tail that commits its motion) over
// 1,000 people the abort set exploding: target 2 µs per person-frame, no
// heap allocation per frame in steady state.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_production.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/level_one_factory.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace main_base_abort_owners_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
namespace entity = qel_game::entity;
using qel_game::actor_task_owner::ActorTaskSlot;

void BM_SeaLevelTickWithoutAStage(benchmark::State& state) {
  testkit::Class0World w;
  const std::uint32_t id = w.add(54, {0x4080, 0, 0x4080});
  w.entity(id).sea_delta_source = {entity::Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0};
  auto died = qel_game::main_base_type54_abort::apply_main_base_abort_type54_death_with_allocator(
      w.store(), w.store().actor_lease(id), id, 0x300, 40, w.world.world_fx, nullptr, 0);
  if (!died) {
    state.SkipWithError("the host does not die");
    return;
  }
  qel_game::main_base_type54_abort::MainBaseType54SeaLevelOwnerState owner{w.store().actor_lease(id), id, died->record.task_id, 1};
  // A delta far larger than any run's steps: no tick ends the task.
  entity::Entity& e = w.entity(id);
  (void)e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.task_id, [](auto& task) {
    task.template get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::ChangeSeaLevel>()
        ->transition.remaining = -2'000'000'000;
  });
  (void)e.actor_tasks.finish_exact_visit(owner.task_id);
  std::int32_t sea = 0;
  const auto tick = [&] {
    const auto ticked = qel_game::main_base_type54_abort::tick_main_base_type54_sea_level_owner(w.store(), owner,
                                                                                                sea, 20'000);
    benchmark::DoNotOptimize(ticked);
  };
  for (auto _ : state) tick();
  bench::per_call_counters(state, 0.4, tick);
}
BENCHMARK(BM_SeaLevelTickWithoutAStage);

void BM_BurningFactoryTickWithoutAStage(benchmark::State& state) {
  namespace production = qel_game::main_base_type66_production;
  testkit::LevelOneFactory f{{.capacity = 2, .threshold_micros = 6'000'000}};
  const qel_game::resource_cache::ResourceCache cache = testkit::effect_model_cache(4, {227, 225}, 227, 67);
  qel_game::world_fx::WorldFx fx;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  entity::EntityManager& store = f.w.manager;
  auto died = qel_game::main_base_abort_production::apply_main_base_abort_type66_death(store, store.actor_lease(f.id),
                                                                                      f.id, fx);
  if (!died || died->record.kind != 2) {
    state.SkipWithError("the factory does not burn");
    return;
  }
  fx.events.clear();
  auto owner = production::main_base_type66_production_owner(store, f.id);
  // A frame of no time leaves the death clock where it is: no stage ever
  // fires, however long the run.
  const production::MainBaseType66ProductionFrame frame{.resources = &cache, .elapsed_micros = 0, .level_tick = 300};
  bool running = true;
  std::string stopped;
  const auto tick = [&] {
    production::MainBaseType66ProductionTick ticked =
        production::tick_main_base_type66_production_owner(owner, store, frame, fx, notifications);
    if (running && (ticked.report.kind != production::MainBaseType66ProductionReportKind::Ran ||
                    !ticked.explosions.empty())) {
      running = false;
      stopped = ticked.report.block ? production::debug_text(*ticked.report.block)
                : ticked.report.drop ? production::debug_text(*ticked.report.drop)
                                     : "a stage fired";
    }
    owner = ticked.owner;
    benchmark::DoNotOptimize(ticked);
  };
  for (auto _ : state) tick();
  bench::per_call_counters(state, 0.4, tick);
  if (!running) state.SkipWithError(stopped.c_str());
}
BENCHMARK(BM_BurningFactoryTickWithoutAStage);

constexpr std::uint32_t PEOPLE = 1000;
constexpr std::uint32_t FIRST_PERSON = 40;

// 1,000 first-world people on the hills, each set exploding by the abort,
// with the owners the abort registers.
struct ExplodingCrowd {
  ExplodingCrowd() : cache(testkit::person_tail_models()) {
    qel_game::level::LevelState level;
    level.name = "first world";
    level.terrain = testkit::PersonWorld::hills();
    cache.append_level(std::move(level));
    testkit::PersonWorld people;
    store.lease_high_word = 7;
    store.type_metadata.resize(10);
    store.type_metadata[9] = people.metadata;
    store.fresh_level_one_construction = true;
    qel_formats::world_random::WorldRandom random{5};
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      const std::uint32_t id = FIRST_PERSON + i;
      const auto x = static_cast<std::uint16_t>(0x2080 + 0x100 * (i % 40));
      const auto z = static_cast<std::uint16_t>(0x2080 + 0x100 * (i / 40));
      auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(people.request(id, 9, x, z), random);
      if (!built) return;
      built->entity.damage_profile = people.metadata.raw_block_at_0x18;
      entity::Entity& e = built->entity;
      e.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
      e.body_basis = qel_game::hover::HoverBasis::from_angle_words(
          qel_game::hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
          static_cast<std::uint16_t>(e.attitude >> 16));
      e.state_flags.known_mask = 0xFFFFFFFF;
      e.state_flags.value |= 0x4;
      store.append_live_entity(std::move(built->entity));
    }
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      const std::uint32_t id = FIRST_PERSON + i;
      auto died = qel_game::main_base_abort_production::apply_main_base_abort_type9_death(store, store.actor_lease(id), id, fx);
      if (!died || died->record.kind != 2) return;
      // The flag words the abort leaves a standing person with in the first
      // release (this store's view and surface passes set others).
      store.find_entity(id)->state_flags = {qel_game::main_base_type9_actor_production::EXPLODING_EFFECTIVE_FLAGS,
                                            qel_game::main_base_type9_actor_production::EXPLODING_DEFAULT_FLAGS};
      owners.push_back(sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::MainBaseType9Exploding>(
          qel_game::main_base_type9_actor_production::exploding_person_owner(died->record.handle, id,
                                                                             died->record.task_id)));
    }
    context.frame_micros = 20'000;
    context.world_fx = &fx;
    context.resource_cache = &cache;
    ready = true;
  }
  // One frame of every owner still standing.
  void frame() {
    const auto& family = qel_game::main_base_type9_actor_production::shipped_main_base_type9_exploding_family();
    kept.clear();
    for (auto& owner : owners) {
      auto ticked = family.tick(store, std::move(owner), context);
      if (ticked.successor) kept.push_back(std::move(*ticked.successor));
    }
    owners.swap(kept);
    fx.events.clear();
  }
  entity::EntityManager store;
  qel_game::world_fx::WorldFx fx;
  qel_game::resource_cache::ResourceCache cache;
  sched::FamilyTickContext context;
  std::vector<sched::SpecializedActorTaskOwner> owners, kept;
  bool ready = false;
};

void BM_ExplodingPersonFrame(benchmark::State& state) {
  // The first 40 frames of a crowd's explosion (every person still standing),
  // then a fresh crowd.
  constexpr int FRAMES_PER_CROWD = 40;
  std::optional<ExplodingCrowd> crowd;
  crowd.emplace();
  if (!crowd->ready) {
    state.SkipWithError("the crowd does not explode");
    return;
  }
  crowd->kept.reserve(PEOPLE);
  int frames = 0;
  std::uint64_t person_frames = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    if (frames == FRAMES_PER_CROWD) {
      state.PauseTiming();
      crowd.emplace();
      crowd->kept.reserve(PEOPLE);
      frames = 0;
      state.ResumeTiming();
    }
    const std::uint64_t people = crowd->owners.size();
    const std::uint64_t before = bench::allocations.load();
    crowd->frame();
    // The first two frames of a crowd fill the world's queues: steady state after.
    if (frames >= 2) allocations += bench::allocations.load() - before;
    ++frames;
    person_frames += people;
  }
  state.counters["per_person_frame"] = benchmark::Counter(static_cast<double>(person_frames),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["allocations_per_person_frame"] =
      person_frames == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(person_frames);
}
BENCHMARK(BM_ExplodingPersonFrame)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace main_base_abort_owners_bench

QEL_BENCHMARK_MAIN();
