// The native ground creatures: the families 12, 30, 31 and 76 and the single
// types 18, 28, 40 and 122, each in a level of its own, 200 authored actors
// of one type on a flat landscape among 1,000 entities, each born by its
// type's constructor into its first behaviour: one scheduler tick of every
// actor through the type's entry in the shipped family table (the owner's
// checks, the whole frame with its steps and world step, the re-adoption),
// against 2 µs per actor-frame; the owner's checks alone, against 0.4 µs; the
// aim of 200 shooters of the families 12 and 30 and of type 18, each in
// pursuit of a target of its own straight ahead (the shots they queue drained
// away), against 2 µs; the capture pursuit's frame of 200 type-40 actors each
// after a person, against 2 µs; the aim of 200 shooters of the families 12
// and 30 that each fire one shot a tick, against 2 µs; a shot of the craft's
// on each of 200 type-12 actors, against 2 µs; one birth in a store of 2,000
// entities, against 50 µs; the standard deaths of a type-31 and of a type-40
// actor that leave eight children each, against 300 µs; and a particle's hit
// on a type-31 actor among 1,000 entities, against 2 µs. Every per-frame
// benchmark reports the heap allocations it made per actor-frame, which must
// be 0 in the steady state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type31/impact.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type40/death.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/families/native_type12/impact.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ground_families_bench {

namespace {

namespace ent = qel_game::entity;
namespace sat = qel_game::specialized_actor_task_production;
namespace nga = qel_game::native_ground_actor;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t ACTORS = 200;
constexpr std::size_t ENTITIES = 1000;      // the store a tick runs in
constexpr std::uint32_t FILLER_ID = 20000;  // beyond the actors' ids

// 200 authored actors of `type`, 8 units apart on the flat land, adopted, in
// a store of 1,000 entities.
struct GroundLevel : testkit::GroundTypeLevel {
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};

  explicit GroundLevel(std::uint32_t type) : testkit::GroundTypeLevel(type, ACTORS) {
    fill_with_copies(ENTITIES, FILLER_ID, ACTORS);
    context.world_fx = &world.world_fx;
    context.resource_cache = &world.cache;
  }

  // One scheduler tick of every owner; the successors tick next.
  void frame() { tick_owners(context); }
};

void run_type(benchmark::State& state, std::uint32_t type) {
  GroundLevel level(type);
  if (level.owners.size() != ACTORS) {
    state.SkipWithError("not every actor was born and adopted");
    return;
  }
  level.frame();  // the sound queue and the particle pool reach their working size
  level.world.world_fx.events.clear();
  auto frame = [&] {
    level.frame();
    level.world.world_fx.events.clear();
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
}

void BM_Type12Tick200(benchmark::State& state) { run_type(state, 12); }
BENCHMARK(BM_Type12Tick200);
void BM_Type30Tick200(benchmark::State& state) { run_type(state, 30); }
BENCHMARK(BM_Type30Tick200);
void BM_Type31Tick200(benchmark::State& state) { run_type(state, 31); }
BENCHMARK(BM_Type31Tick200);
void BM_Type76Tick200(benchmark::State& state) { run_type(state, 76); }
BENCHMARK(BM_Type76Tick200);
void BM_Type18Tick200(benchmark::State& state) { run_type(state, 18); }
BENCHMARK(BM_Type18Tick200);
void BM_Type28Tick200(benchmark::State& state) { run_type(state, 28); }
BENCHMARK(BM_Type28Tick200);
void BM_Type40Tick200(benchmark::State& state) { run_type(state, 40); }
BENCHMARK(BM_Type40Tick200);
void BM_Type122Tick200(benchmark::State& state) { run_type(state, 122); }
BENCHMARK(BM_Type122Tick200);

// The owner's checks alone (the family's authentication of the actor in the
// store), every actor once a frame.
template <class Profile>
void run_checks(benchmark::State& state, std::uint32_t type) {
  GroundLevel level(type);
  if (level.owners.size() != ACTORS) {
    state.SkipWithError("not every actor was born and adopted");
    return;
  }
  std::vector<std::uint32_t> ids;
  for (const sat::SpecializedActorTaskOwner& owner : level.owners) ids.push_back(owner.entity_id());
  auto frame = [&] {
    for (const std::uint32_t id : ids) benchmark::DoNotOptimize(Profile::manager_authenticates(level.world.manager, id));
  };
  bench::per_actor_frame_counters(state, frame, ids.size(), 0.4e-6);
}

void BM_Type12Checks200(benchmark::State& state) { run_checks<qel_game::native_type12::Type12Profile>(state, 12); }
BENCHMARK(BM_Type12Checks200);
void BM_Type30Checks200(benchmark::State& state) { run_checks<qel_game::native_type30::Type30Profile>(state, 30); }
BENCHMARK(BM_Type30Checks200);
void BM_Type31Checks200(benchmark::State& state) { run_checks<qel_game::native_type31::Type31Profile>(state, 31); }
BENCHMARK(BM_Type31Checks200);
void BM_Type76Checks200(benchmark::State& state) { run_checks<qel_game::native_type76::Type76Profile>(state, 76); }
BENCHMARK(BM_Type76Checks200);

// The level's shooters, each chasing and aiming at a target of its own 2
// units ahead on x (facing +x, level, with `face_x`).
std::vector<std::uint32_t> place_shooters_with_targets(GroundLevel& level, bool face_x) {
  ent::EntityManager& store = level.world.manager;
  std::vector<std::uint32_t> shooters;
  for (const sat::SpecializedActorTaskOwner& owner : level.owners) shooters.push_back(owner.entity_id());
  for (const std::uint32_t id : shooters) {
    const std::uint32_t target_id = 1000 + id;
    ent::Entity& actor = *store.find_entity(id);
    const ent::RetailStateWord state_word = actor.state_flags;
    testkit::make_chaser(actor, {}, target_id, 0);
    actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    actor.state_flags = state_word;
    if (face_x) {
      actor.heading = 0.0f;
      actor.attitude = 0;
    }
    auto context = *actor.behavior_context.known_value();
    std::get<qel_game::entity_behavior::BehaviorStyle>(context->active_style.style).frame_address =
        nga::search::SEARCH_PURSUIT_FRAME_ADDRESS;
    actor.behavior_context =
        qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
            *context);
    const std::uint64_t raw = actor.position_raw();
    qel_game::wander_near_location::RawPositionWords ahead{};
    for (int k = 0; k < 3; ++k) ahead[k] = static_cast<std::uint16_t>(raw >> (16 * k));
    ahead[0] = static_cast<std::uint16_t>(ahead[0] + 0x200);
    store.append_live_entity(testkit::chase_target_entity(target_id, ahead));
  }
  return shooters;
}

// Every shooter of `Profile` chasing and aiming at a target of its own
// 2 units ahead on x; each frame one drawn aim tick of every shooter, its
// queued shots then dropped.
template <class Profile>
void run_aim(benchmark::State& state, std::uint32_t type) {
  GroundLevel level(type);
  ent::EntityManager& store = level.world.manager;
  const std::vector<std::uint32_t> shooters = place_shooters_with_targets(level, false);
  bool failed = false;
  auto frame = [&] {
    for (const std::uint32_t id : shooters) {
      failed = failed || !Profile::tick_aim(store, id, 20000, false, level.world.world_fx).has_value();
      if (auto& aim = store.find_entity(id)->native_aim) aim->shots.clear();
    }
    level.world.world_fx.events.clear();
  };
  frame();
  if (failed) {
    state.SkipWithError("a shooter's aim was refused");
    return;
  }
  bench::per_actor_frame_counters(state, frame, shooters.size(), 2e-6);
}

void BM_Type12Aim200(benchmark::State& state) { run_aim<qel_game::native_type12::Type12Profile>(state, 12); }
BENCHMARK(BM_Type12Aim200);
void BM_Type30Aim200(benchmark::State& state) { run_aim<qel_game::native_type30::Type30Profile>(state, 30); }
BENCHMARK(BM_Type30Aim200);
void BM_Type18Aim200(benchmark::State& state) {
  run_aim<qel_game::single_type_ground::SingleTypeProfile<18>>(state, 18);
}
BENCHMARK(BM_Type18Aim200);

// One birth by the type's constructor among 2,000 entities: the level's
// 1,000 and more copies of its first actor, with spawn indices of
// their own (the constructor checks the level's order).
void run_birth(benchmark::State& state, std::uint32_t type) {
  GroundLevel level(type);
  ent::EntityManager& store = level.world.manager;
  const ent::Entity first = *store.find_entity(10);
  const std::uint64_t next_index = ACTORS + (ENTITIES - level.owners.size());
  for (std::uint32_t i = 0; store.entities().size() < 1999; ++i) {
    ent::Entity copy = first;
    copy.id = 5000 + i;
    copy.authored_spawn_index = next_index + i;
    copy.position = {1000.0f + 8.0f * static_cast<float>(i % 40), 0.0f, 1000.0f + 8.0f * static_cast<float>(i / 40)};
    store.append_live_entity(std::move(copy));
  }
  constexpr std::uint32_t LAST = 1999;
  const ent::Entity newborn = level.prepared(type, LAST);
  for (auto _ : state) {
    ent::Entity e = newborn;
    const bool born = testkit::GroundTypeLevel::publish_ground_actor(type, level.input_of(e, type, LAST),
                                                                     level.world.world_fx.random);
    benchmark::DoNotOptimize(born);
    if (!born) {
      state.SkipWithError("the birth was refused");
      break;
    }
  }
  state.counters["target_us"] = 50;
}

void BM_Type12BirthIn2000(benchmark::State& state) { run_birth(state, 12); }
BENCHMARK(BM_Type12BirthIn2000);
void BM_Type30BirthIn2000(benchmark::State& state) { run_birth(state, 30); }
BENCHMARK(BM_Type30BirthIn2000);
void BM_Type31BirthIn2000(benchmark::State& state) { run_birth(state, 31); }
BENCHMARK(BM_Type31BirthIn2000);
void BM_Type76BirthIn2000(benchmark::State& state) { run_birth(state, 76); }
BENCHMARK(BM_Type76BirthIn2000);

// Every type-40 actor in "Capture People" (variant 1) after a person of its
// own, two units away.
void BM_Type40CaptureTick200(benchmark::State& state) {
  GroundLevel level(40);
  ent::EntityManager& store = level.world.manager;
  namespace bc = qel_game::entity_behavior::behavior_class;
  const auto* program = qel_game::entity_behavior::audited_behavior_program(bc::CAPTURE_PEOPLE);
  std::vector<std::uint32_t> captors;
  for (const sat::SpecializedActorTaskOwner& owner : level.owners) captors.push_back(owner.entity_id());
  for (const std::uint32_t id : captors) {
    const std::uint32_t person_id = 1000 + id;
    ent::Entity& actor = *store.find_entity(id);
    actor.behavior_context = qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
        *qel_game::entity_behavior::BehaviorContextRuntime::named_audited(
            *program, 1, {},
            qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(person_id), {},
            *qel_game::entity_behavior::audited_behavior_style(bc::CAPTURE_PEOPLE, 1)));
    actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    qel_game::SharedTargetRouteTaskState pursuit;
    pursuit.private_state.tracked_entity_handle = person_id;
    pursuit.lifetime = qel_game::SharedTargetRouteLifetime::fixed(5000);
    actor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(pursuit));
    ent::Entity person = ent::Entity::unresolved_port_entity(person_id, 5, 9, 9);
    person.live = 1;
    person.position = {actor.position[0] + 2.0f, 0.0f, actor.position[2]};
    person.state_flags = {0x1, 0xFFFFFFFFu};
    store.append_live_entity(std::move(person));
  }
  const nga::NativeGroundStepInput input{.wave_clock = 5,
                                         .metadata = store.type_metadata[40],
                                         .terrain = *level.world.level().terrain,
                                         .step_micros = 20000,
                                         .elapsed_micros = 20000};
  auto frame = [&] {
    for (const std::uint32_t id : captors) {
      benchmark::DoNotOptimize(qel_game::native_type40::Type40Profile::tick_capture_primary(store, id, input, level.world.world_fx));
    }
    level.world.world_fx.events.clear();
  };
  frame();
  bench::per_actor_frame_counters(state, frame, captors.size(), 2e-6);
}
BENCHMARK(BM_Type40CaptureTick200);

// One standard death of the level's actor of `type` (31 or 40) in a store of
// 20 entities, so that it leaves eight children: the level is restored
// (untimed) before every death.
template <class Die>
void run_split_death(benchmark::State& state, std::uint32_t type, Die&& die) {
  testkit::GroundTypeLevel level(type, 1);
  ent::EntityManager& store = level.world.manager;
  for (ent::Entity& e : store.entities()) e.state_flags.known_mask = 0xFFFFFFFFu;
  for (std::uint32_t id = FILLER_ID; store.entities().size() < 20; ++id) {
    ent::Entity plain;
    plain.id = id;
    plain.live = 1;
    plain.state_flags = {0, 0xFFFFFFFFu};
    store.append_live_entity(std::move(plain));
  }
  const ent::EntityManager pristine = store;
  const qel_game::world_fx::WorldFx fx = level.world.world_fx;
  sat::SpecializedActorTaskScheduler scheduler;
  for (auto _ : state) {
    state.PauseTiming();
    store = pristine;
    level.world.world_fx = fx;
    scheduler.owners = level.owners;
    state.ResumeTiming();
    sat::SchedulerTaskCustody custody(scheduler);
    if (!die(level, custody)) {
      state.SkipWithError("the death did not publish");
      break;
    }
  }
  state.counters["target_us"] = 300;
}

void BM_Type31DeathWith8Children(benchmark::State& state) {
  run_split_death(state, 31, [](testkit::GroundTypeLevel& level, sat::SchedulerTaskCustody& custody) {
    const auto died = qel_game::native_type31::death::begin_type31_standard_death(
        level.world.manager, 10, {level.world.cache, level.world.world_fx, custody, 5});
    return std::holds_alternative<qel_game::single_type_ground::death::DeathPublished>(died) &&
           level.world.manager.entities().size() == 28;
  });
}
BENCHMARK(BM_Type31DeathWith8Children);
void BM_Type40DeathWith8Children(benchmark::State& state) {
  run_split_death(state, 40, [](testkit::GroundTypeLevel& level, sat::SchedulerTaskCustody& custody) {
    const auto died = qel_game::native_type40::death::begin_type40_standard_death(
        level.world.manager, 10, {level.world.cache, level.world.world_fx, custody, 5});
    return std::holds_alternative<qel_game::single_type_ground::death::DeathPublished>(died) &&
           level.world.manager.entities().size() == 28;
  });
}
BENCHMARK(BM_Type40DeathWith8Children);

// What the level's construction leaves on its actors and a hit reads: every
// state bit known, the type's impact mass, a damage profile that lets every
// channel's amount through unchanged and a running scheduler clock.
void prepare_for_hits(ent::EntityManager& store, std::uint32_t type) {
  for (ent::Entity& e : store.entities()) {
    e.state_flags.known_mask = 0xFFFFFFFFu;
    e.mass = store.type_metadata[type].mass;
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.scheduler_clock = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
  }
}

// A shot of 100 on a type-31 actor among 1,000 entities, its health restored
// after each.
void BM_Type31Hit(benchmark::State& state) {
  GroundLevel level(31);
  ent::EntityManager& store = level.world.manager;
  sat::SpecializedActorTaskScheduler scheduler;
  scheduler.owners = level.owners;
  qel_game::player_feedback::PlayerFeedbackRecord hints;
  prepare_for_hits(store, 31);
  const auto health = store.find_entity(10)->health_state;
  const qel_game::world_fx::ParticleEntityImpact shot = testkit::ground_hit_shot(10, 10);
  bool applied = true;
  auto frame = [&] {
    const qel_game::shared_actor_impact::PlayingActorHitContext context{
        .cache = level.world.cache,
        .store = store,
        .fx = level.world.world_fx,
        .scheduler = scheduler,
        .player_feedback = &hints,
        .publishers = testkit::refusing_death_publishers(),
        .stamp = 5};
    applied &= qel_game::native_type31::impact::apply_type31_family_particle_hit(context, shot).is_applied();
    store.find_entity(10)->health_state = health;
    level.world.world_fx.events.clear();
  };
  bench::per_actor_frame_counters(state, frame, 1, 2e-6);
  if (!applied) state.SkipWithError("the hit was refused");
}
BENCHMARK(BM_Type31Hit);

// Every shooter of `Profile` facing +x (heading 0, level) and aiming at a
// target of its own 2 units ahead, each frame as long as its shot period
// from a spent cadence: every drawn aim tick fires exactly one shot, which
// is then dropped.
template <class Profile>
void run_aim_with_shot(benchmark::State& state, std::uint32_t type, std::uint32_t period_us) {
  GroundLevel level(type);
  ent::EntityManager& store = level.world.manager;
  const std::vector<std::uint32_t> shooters = place_shooters_with_targets(level, true);
  std::uint64_t shots = 0;
  bool failed = false;
  auto frame = [&] {
    for (const std::uint32_t id : shooters) {
      // A cadence one microsecond short of spent: a frame as long as the
      // shot period fires exactly one shot.
      *Profile::cadence_word(*store.find_entity(id)) = 1;
      failed = failed || !Profile::tick_aim(store, id, period_us, false, level.world.world_fx).has_value();
      ent::Entity& actor = *store.find_entity(id);
      if (auto& aim = actor.native_aim) {
        shots += aim->shots.size();
        aim->shots.clear();
      }
      // The task never grows old enough to end.
      actor.actor_tasks.state_mut(*actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
          ->get_if<ActorTaskRuntimeFamily::AimAndFire>()
          ->elapsed_ms = 0;
    }
    level.world.world_fx.events.clear();
  };
  frame();
  if (failed || shots != shooters.size()) {
    state.SkipWithError("a shooter's aim was refused or fired other than once");
    return;
  }
  bench::per_actor_frame_counters(state, frame, shooters.size(), 2e-6);
}

void BM_Type12AimWithShot200(benchmark::State& state) {
  run_aim_with_shot<qel_game::native_type12::Type12Profile>(state, 12, 200'000);
}
BENCHMARK(BM_Type12AimWithShot200);
void BM_Type30AimWithShot200(benchmark::State& state) {
  run_aim_with_shot<qel_game::native_type30::Type30Profile>(state, 30, 500'000);
}
BENCHMARK(BM_Type30AimWithShot200);

// A shot of the craft's on each of 200 type-12 actors through the family's
// hit: the knock-back and the checked damage, the health put back after
// each hit so that no actor dies.
void BM_Type12Hit200(benchmark::State& state) {
  GroundLevel level(12);
  ent::EntityManager& store = level.world.manager;
  sat::SpecializedActorTaskScheduler scheduler;
  qel_game::static_damage::StaticDamageScheduler static_damage;
  std::vector<std::uint32_t> actors;
  prepare_for_hits(store, 12);
  for (const sat::SpecializedActorTaskOwner& owner : level.owners) {
    auto adopted = qel_game::native_type12::adopt_type12_family(store, owner.entity_id());
    if (!adopted) {
      state.SkipWithError("an actor was not adopted");
      return;
    }
    scheduler.register_type12_family(std::move(*adopted));
    actors.push_back(owner.entity_id());
  }
  const qel_game::shared_actor_impact::PlayingActorHitContext context{
      .cache = level.world.cache,
      .store = store,
      .fx = level.world.world_fx,
      .scheduler = scheduler,
      .publishers = testkit::refusing_death_publishers(),
      .static_damage = &static_damage,
      .stamp = 0x1357};
  constexpr std::uint8_t PLAIN_CLASS = 10;
  bool failed = false;
  auto frame = [&] {
    for (const std::uint32_t id : actors) {
      const auto outcome = qel_game::native_type12::impact::apply_playing_type12_family_particle_hit(
          context, testkit::ground_hit_shot(id, PLAIN_CLASS));
      failed = failed || !outcome.is_applied();
      store.find_entity(id)->health_state =
          qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(10000);
    }
    level.world.world_fx.events.clear();
  };
  frame();
  if (failed) {
    state.SkipWithError("a hit was refused");
    return;
  }
  bench::per_actor_frame_counters(state, frame, actors.size(), 2e-6);
}
BENCHMARK(BM_Type12Hit200);

}  // namespace

}  // namespace ground_families_bench

QEL_BENCHMARK_MAIN();
