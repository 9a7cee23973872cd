#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/intro2_contacts.hpp"
#include "qel_game/families/common/intro2_effects.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/population/intro2_construction.hpp"
#include "qel_game/population/intro2_publications.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/intro2_publications.hpp"
#include "testkit/hit_world.hpp"
#include "testkit/intro2_test_level.hpp"
#include "testkit/meteor_world.hpp"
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
  Intro2PublicationsDouble families;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(4);
  const Intro2ConstructionContext context{{}, &terrain, objects, &families};
  qel_formats::world_random::WorldRandom random{7};
  std::uint8_t steering = 0;
  for (auto _ : state) {
    auto built = EntityManager::construct_intro2_with_process_counter(level, types, context, random,
                                                                      Intro2ProcessCounter{steering, 38, 0, 0});
    if (!built) state.SkipWithError(built.error().debug().c_str());
    benchmark::DoNotOptimize(built);
    families.calls.clear();
  }
  state.counters["target_us"] = TARGET_US;
}
BENCHMARK(BM_ConstructIntro2)->Unit(benchmark::kMicrosecond);

namespace meteors = qel_game::intro2_meteors;
namespace sched = qel_game::specialized_actor_task_production;

constexpr std::size_t SCENE_ACTORS = 80;
constexpr std::array<std::uint64_t, 4> METEOR_SPAWNS = {31, 33, 34, 35};
// Four meteor ticks and the contact pass over the scene must leave the
// frame almost all of its time. Target: 20 µs.
constexpr double METEOR_FRAME_TARGET_US = 20.0;

// The four meteors rolling on the ground among 76 other actors: each frame
// they tick, then meet the ground (a gentle touch) in the contact pass.
void BM_Intro2MeteorsAndContacts(benchmark::State& state) {
  testkit::MeteorWorld w;
  testkit::change_cache_model(w.cache, meteors::METEOR_MODEL, [](qel_formats::models::ModelEntry& model) {
    model.slots = {{0, 0, 0, 0}};
    model.collision_radius = 256;
    model.collision_program = testkit::CollisionProgramWriter().sphere(256, testkit::slot_id(0)).end().bytes();
  });
  std::vector<qel_game::Intro2MeteorOwner> owners;
  for (std::size_t i = 0; i < METEOR_SPAWNS.size(); ++i) {
    Entity e = testkit::MeteorWorld::constructed(METEOR_SPAWNS[i]);
    e.id = static_cast<std::uint32_t>(100 + i);
    auto owner = meteors::publish_intro2_meteor(e, w.store.type_metadata[meteors::METEOR_TYPE], w.fx.random);
    if (!owner) state.SkipWithError("a meteor did not publish");
    e.state_flags.value |=
        meteors::meteor_bit::BEHAVIOR_ENABLE | meteors::meteor_bit::ROLLS | meteors::meteor_bit::GROUND_TESTED;
    e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {0, 0};
    w.store.append_live_entity(std::move(e));
    owners.push_back(*owner);
  }
  for (std::size_t i = owners.size(); i < SCENE_ACTORS; ++i) {
    Entity e;
    e.id = static_cast<std::uint32_t>(200 + i);
    e.entity_type = 200;
    e.state_flags = {0, 0xFFFFFFFF};
    w.store.append_live_entity(std::move(e));
  }
  sched::SpecializedActorTaskScheduler tasks;
  const qel_game::intro2_contacts::Intro2ContactContext contacts{
      .store = w.store, .cache = w.cache, .fx = w.fx, .static_damage = w.scheduler, .scheduler = tasks, .tick = 1};
  auto& resolvers = qel_game::intro2_contacts::shipped_intro2_contact_resolvers();
  qel_game::intro2_contacts::Intro2ContactPass pass;
  const auto frame = [&] {
    for (const auto& owner : owners) {
      Entity& e = *w.store.find_entity(owner.entity_id);
      const RawPosition at = raw_position(e);
      e.set_position_raw(RawPosition{at.x, 420, at.z}.packed());
      set_velocity_raw(e, {200, -300, 200});
      auto* rolling = const_cast<ActorTaskRuntime*>(e.actor_task_state(ActorTaskSlot::Primary));
      rolling->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::BoulderRolling>()->elapsed_ms = 0;
      benchmark::DoNotOptimize(meteors::tick_intro2_meteor_with_random(
          w.store, owner, {.cache = w.cache, .fx = w.fx, .elapsed_micros = 20000}));
    }
    benchmark::DoNotOptimize(qel_game::intro2_contacts::resolve_intro2_contacts(contacts, resolvers, pass));
  };
  // The first frame gives the pass's lists their room.
  frame();
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) frame();
  state.counters["allocations_per_frame"] = benchmark::Counter(static_cast<double>(bench::allocations.load() - before) /
                                                               static_cast<double>(state.iterations()));
  state.counters["target_us"] = METEOR_FRAME_TARGET_US;
}
BENCHMARK(BM_Intro2MeteorsAndContacts)->Unit(benchmark::kMicrosecond);

// The scene's effects with every particle slot busy: 20 shells striking 20
// of the 80 actors, 180 other particles drifting clear of them. Target: 0.2 ms.
constexpr double EFFECTS_TARGET_US = 200.0;
constexpr std::size_t STRUCK_ACTORS = 20;
// The shells' owner: the last actor, far from the ones they strike.
constexpr auto SHOOTER = static_cast<std::uint32_t>(SCENE_ACTORS);

void BM_Intro2Effects(benchmark::State& state) {
  testkit::HitWorld w;
  for (std::size_t i = 0; i < SCENE_ACTORS; ++i) {
    const float x = 20.0f + 2.0f * static_cast<float>(i);
    w.store.append_live_entity(testkit::HitWorld::body(static_cast<std::uint32_t>(i + 1), {x, 10, 100}));
  }
  for (std::size_t i = 0; i < qel_game::world_fx::POOL_SIZE; ++i) {
    const bool shell = i < STRUCK_ACTORS;
    const float x = 20.0f + 2.0f * static_cast<float>(i % SCENE_ACTORS);
    w.add(shell ? 4 : 40,
          shell ? qel_game::world_fx::WorldPoint{x, 10, 100} : qel_game::world_fx::WorldPoint{x, 60, 30}, {},
          shell ? SHOOTER : 0u);
  }
  const qel_game::world_fx::WorldFx prepared = w.fx;
  // Every frame starts from the same pool one tick after the last pass, so
  // that its shells have the same life left to strike with.
  const std::uint32_t tick = prepared.traversal_clock.previous_now + 1;
  sched::SpecializedActorTaskScheduler tasks;
  std::set<std::uint32_t> told;
  // Kept from frame to frame, as the program keeps them.
  qel_game::world_fx::KeptTargetSpheres spheres;
  const qel_game::intro2_effects::Intro2EffectsWorld scene{.resources = w.cache,
                                                           .entities = w.store,
                                                           .effects = w.fx,
                                                           .static_damage = w.scheduler,
                                                           .scheduler = tasks,
                                                           .world_radial = w.radial,
                                                           .reported_collisions = told,
                                                           .kept_spheres = &spheres};
  // Kept from frame to frame too: the update's room and its report.
  qel_game::intro2_effects::Intro2EffectsStorage storage;
  std::size_t hits = 0;
  std::size_t damaging = 0;
  std::uint64_t allocations = 0;
  // The first two frames give the update's lists their room: the second
  // builds its steps in the room the first one's leave.
  for (int warm = 0; warm < 2; ++warm) {
    w.fx = prepared;
    qel_game::intro2_effects::update_intro2_effects(scene, 20000, tick, storage);
  }
  for (auto _ : state) {
    state.PauseTiming();
    w.fx = prepared;
    w.radial.origins.clear();
    const std::uint64_t before = bench::allocations.load();
    state.ResumeTiming();
    const auto& report = qel_game::intro2_effects::update_intro2_effects(scene, 20000, tick, storage);
    state.PauseTiming();
    allocations += bench::allocations.load() - before;
    hits = report.impacts.size();
    damaging = static_cast<std::size_t>(std::ranges::count_if(report.traversal.entity_impacts, [](const auto& impact) {
      return impact.damage_tag != qel_game::world_fx::ParticleEntityImpact::NO_DAMAGE;
    }));
    benchmark::DoNotOptimize(report);
    state.ResumeTiming();
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["damaging_hits"] = static_cast<double>(damaging);
  state.counters["allocations_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["target_us"] = EFFECTS_TARGET_US;
}
BENCHMARK(BM_Intro2Effects)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace intro2_bench

QEL_BENCHMARK_MAIN();
