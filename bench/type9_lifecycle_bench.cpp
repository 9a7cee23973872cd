// The people's lifecycle: the birth of a person with its first root task in
// a level of 1,000 entities, the choice of a new root, the checks a person's
// owner runs every frame (its live owner and its task authority), and the
// live frame of a walking person settled through its transaction; then its
// end of life: the class-14 tick of 100 dying people among 1,000 entities
// (the frame timer, the exploding owner's step with its retarget and mover
// frame, landing, the dying surface and the motion commit; target 2 µs per
// person-frame, the exploding person's whole tick), the class-14 frame
// timer alone, the outer tail of 100 walking people (target 0.4 µs per
// person-frame), the late static contact of 100 standing people (target
// 0.4 µs per person-frame), a shot on a person among 1,000 entities with
// its checked damage (target 20 µs), and a shot on a wanderer its owner drives
// that makes it choose its root anew and take it (target 20 µs), each with
// its heap allocations per call.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_static_contact.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/person_world.hpp"
#include "testkit/static_contact_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type9_lifecycle_bench {

namespace {

namespace construction = qel_game::ordinary_type9_construction;
namespace reselection = qel_game::ordinary_type9_root_reselection;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t PERSON = 5000;

// 1,000 entities, none near enough to matter except, last in the list, a
// baddie, the player and a base: the scans walk the whole store.
testkit::PersonWorld crowded_world() {
  testkit::PersonWorld w;
  for (std::uint32_t i = 0; i < 997; ++i) {
    w.add_other(i + 1, (i % 3 == 0) ? 8 : 0, static_cast<std::uint16_t>(X + 0x4000 + i), Z, i + 1);
  }
  w.add_other(998, 8, X + 0x200, Z, 998);
  w.add_other(999, 1, X, Z + 0x300, 999);
  w.add_other(1000, 32, X - 0x200, Z, 1000);
  return w;
}

void BM_ConstructPersonWithFirstRoot(benchmark::State& state) {
  const testkit::PersonWorld w = crowded_world();
  const construction::OrdinaryType9ConstructionRequest request = w.request(PERSON, 1001, X, Z);
  qel_formats::world_random::WorldRandom random{42};
  for (auto _ : state) {
    auto built = construction::construct_ordinary_type9(request, random);
    benchmark::DoNotOptimize(built);
  }
  state.SetLabel("per person, 1,000-entity store");
}
BENCHMARK(BM_ConstructPersonWithFirstRoot);

void BM_PlanRootReselection(benchmark::State& state) {
  const testkit::PersonWorld w = crowded_world();
  std::vector<qel_game::intro2_type9::Candidate> candidates;
  for (const auto& e : w.live) candidates.push_back(qel_game::intro2_type9::candidate(e));
  candidates.resize(64);  // what a person sees about it in a frame
  const auto* wander = qel_game::entity_behavior::behavior_program(6);
  const auto context = qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
      qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*wander));
  const qel_game::intro2_type9::Candidate person{0, 0x1804, 0, 0, PERSON, 9, 0x6078801, 0xFFFFFFFF, X, Z};
  qel_formats::world_random::WorldRandom random{42};
  std::uint64_t draws = 0;
  for (auto _ : state) {
    auto plan = reselection::plan_ordinary_type9_root_reselection({person, context, w.metadata, candidates, 558},
                                                                  {random, draws});
    benchmark::DoNotOptimize(plan);
  }
  state.SetLabel("64 candidates");
}
BENCHMARK(BM_PlanRootReselection);

void BM_ValidateWanderLiveOwner(benchmark::State& state) {
  const testkit::PersonWorld w;
  qel_formats::world_random::WorldRandom random{11};
  auto built = construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
  if (!built || !built->live_owner) {
    state.SkipWithError("the wanderer was not born");
    return;
  }
  qel_game::entity::Entity e = built->entity;
  e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  e.state_flags.commit(0x4, 0x4);
  for (auto _ : state) {
    auto binding = qel_game::ordinary_type9_live::validate_selected_wander_live_owner(
        *built->live_owner, e, w.metadata, qel_game::ordinary_type9_live::ValidationMode::Adoption);
    benchmark::DoNotOptimize(binding);
  }
  state.SetLabel("per person-frame");
}
BENCHMARK(BM_ValidateWanderLiveOwner);

// 500 people walking toward points ahead of them, each frame settled
// through its transaction. A frame's plan is what the person's previous
// frame computed, so commits alternate between blocked (the person stays)
// and acknowledged (it moves on): the work of a frame is the same.
void BM_LiveFrame(benchmark::State& state) {
  namespace abdi = qel_game::common_mover::actor_abdi;
  namespace tx = qel_game::common_mover::type9_transaction;
  namespace live = qel_game::ordinary_type9_live;
  const testkit::PersonWorld w;
  const abdi::ActorAbdiTopology topology = *abdi::ActorAbdiTopology::from_metadata(9, w.metadata);
  constexpr std::size_t PEOPLE = 500;
  struct Walker {
    abdi::ActorAbdiFrameState components;
    tx::OrdinaryType9AppliedState plan;
  };
  std::vector<Walker> walkers(PEOPLE);
  std::vector<abdi::ActorAbdiFrameInput> motions;
  motions.reserve(PEOPLE);
  qel_formats::world_random::WorldRandom random{42};
  for (std::size_t i = 0; i < PEOPLE; ++i) {
    Walker& p = walkers[i];
    p.components.sub_a_runtime = {qel_game::common_mover::target_prelude::sub_a_state::RESOLVED, 262, 1, 100};
    p.components.actor_animation = qel_game::ordinary_type9_person::fresh_person_animation();
    p.components.sub_d_frame_owner.cache.origin.kind =
        qel_game::common_mover::sub_d::GenericSubDClassifierOrigin::Kind::FreshLevel1FirstQueryReset;
    const auto x = static_cast<std::uint16_t>(0x2000 + i * 0x40);
    motions.push_back({.target = {.target_position_raw = {static_cast<std::int16_t>(x + 0x200), 0, 0x3E40},
                                  .direction = 1},
                       .topology = topology,
                       .terrain = w.terrain,
                       .position_raw = {static_cast<std::int16_t>(x), 0, 0x3E40},
                       .heading_raw = 0,
                       .drive_axis_q31 = {0x7FFFFFFF, 0, 0},
                       .lateral_axis_q31 = {0, 0, -0x7FFFFFFF},
                       .elapsed_micros = 20000});
  }
  const tx::OrdinaryType9FrameLease lease{{qel_game::actor_task_owner::ActorTaskSlot::Primary, 3}, PERSON};
  std::uint64_t committed = 0;
  auto frame = [&] {
    for (std::size_t i = 0; i < PEOPLE; ++i) {
      Walker& p = walkers[i];
      tx::OrdinaryType9Transaction transaction = tx::OrdinaryType9Transaction::awaiting_commit(1, lease, 1, p.plan);
      const auto out = live::run_selected_ordinary_type9_common_mover_with_animation_policy(
          {p.components, motions[i], lease, transaction}, live::LiveAnimationPolicy::Neutral, random);
      p.plan = out.computed;
      committed += out.committed() ? 1 : 0;
    }
  };
  bench::per_actor_frame_counters(state, frame, PEOPLE, 0.4e-6);
  benchmark::DoNotOptimize(committed);
  if (committed == 0) state.SkipWithError("no frame was committed");
}
BENCHMARK(BM_LiveFrame);

namespace c14 = qel_game::intro2_type9_class14;
namespace ot = qel_game::ordinary_type9_outer_tail;
namespace impact = qel_game::ordinary_type9_impact;

constexpr std::uint32_t LC_PEOPLE = 100;
constexpr std::uint32_t LC_ENTITIES = 1000;
constexpr std::uint32_t LC_FRAME_MICROS = 20000;

// A level with model 558 (or without, the system models stopping before it),
// `people` people (ids 1 up) and other entities up to 1,000.
struct LifecycleWorld {
  explicit LifecycleWorld(std::uint32_t people, std::size_t system_models = 600)
      : world(10, {}, testkit::PersonWorld::hills(), system_models) {
    testkit::PersonWorld w;
    qel_game::entity::EntityManager& store = world.manager;
    store.type_metadata[9] = w.metadata;
    qel_formats::world_random::WorldRandom random{42};
    for (std::uint32_t id = 1; id <= people; ++id) {
      const auto x = static_cast<std::uint16_t>(0x2000 + (id % 10) * 0x1000);
      const auto z = static_cast<std::uint16_t>(0x2000 + (id / 10) * 0x1000);
      auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(id, id, x, z), random);
      if (!built) return;
      built->entity.damage_profile = w.metadata.raw_block_at_0x18;
      store.append_live_entity(std::move(built->entity));
    }
    for (std::uint32_t id = people + 1; id <= LC_ENTITIES; ++id) {
      auto other = qel_game::entity::Entity::unresolved_port_entity(id, 5, 1, 1);
      other.live = 1;
      other.set_position_raw(std::uint64_t{id * 61u & 0xFFFFu} | std::uint64_t{id * 37u & 0xFFFFu} << 32);
      store.append_live_entity(std::move(other));
    }
    ready = true;
  }
  testkit::InPlayWorld world;
  bool ready = false;
};

void BM_Class14TickPerPerson(benchmark::State& state) {
  LifecycleWorld lw(LC_PEOPLE);
  qel_game::entity::EntityManager& store = lw.world.manager;
  // The person type's world effects, as the level's load states them.
  qel_game::intro2_type9_class14::state_person_type(store.type_metadata);
  std::vector<qel_game::Intro2Type9Class14Owner> owners;
  for (std::uint32_t id = 1; lw.ready && id <= LC_PEOPLE; ++id) {
    if (!qel_game::ordinary_type9_standard_death::publish_ordinary_type9_standard_death(
            store, id, false, 1, lw.world.world_fx, 1, nullptr)) {
      break;
    }
    const auto lease = ot::outer_tail_class14_exploding_task_lease(store.entities(), store.actor_lease(id), id);
    if (!lease) break;
    qel_game::Intro2Type9Class14Owner owner;
    owner.frame_token = owner.observed_frame_token = lease->frame_token;
    owner.entity_id = owner.observed_entity_id = id;
    owner.exploding_task_id = owner.observed_exploding_task_id = lease->exploding_task_id;
    owners.push_back(owner);
  }
  if (owners.size() != LC_PEOPLE) {
    state.SkipWithError("a person did not die");
    return;
  }
  const c14::Class14World world{lw.world.cache, lw.world.world_fx, LC_FRAME_MICROS, 0, 0};
  std::uint64_t advanced = 0;
  std::string why;
  auto frame = [&] {
    for (auto& owner : owners) {
      const c14::Class14TickOutcome o = c14::tick_intro2_type9_class14(owner, store, world);
      advanced += o.kind == c14::Class14TickOutcome::Kind::Advanced ? 1 : 0;
      if (o.kind != c14::Class14TickOutcome::Kind::Advanced && why.empty()) {
        why = std::to_string(static_cast<int>(o.kind)) + " " + o.label;
      }
      // Steady state: the death task never runs out.
      auto& tasks = store.find_entity(owner.entity_id)->actor_tasks;
      (void)tasks.begin_exact_visit_with(qel_game::actor_task_owner::ActorTaskSlot::Primary, owner.exploding_task_id,
                                         [](qel_game::actor_task_dispatcher::ActorTaskRuntime& runtime) {
                                           using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
                                           if (auto* death = runtime.get_if<ActorTaskRuntimeFamily::SharedRetarget>()) {
                                             death->elapsed_ms = 0;
                                           }
                                           return true;
                                         });
      (void)tasks.finish_exact_visit(owner.exploding_task_id);
    }
  };
  bench::per_actor_frame_counters(state, frame, LC_PEOPLE, 2e-6);
  benchmark::DoNotOptimize(advanced);
  if (advanced == 0) state.SkipWithError(("no dying person advanced: " + why).c_str());
}
BENCHMARK(BM_Class14TickPerPerson);

void BM_Class14SchedulerPrefix(benchmark::State& state) {
  LifecycleWorld lw(LC_PEOPLE);
  qel_game::entity::EntityManager& store = lw.world.manager;
  std::uint64_t fired = 0;
  auto frame = [&] {
    for (std::uint32_t id = 1; id <= LC_PEOPLE; ++id) {
      const auto p = ot::apply_class14_scheduler_prefix(store, store.actor_lease(id), id, LC_FRAME_MICROS,
                                                        lw.world.world_fx.random);
      fired += p.kind == ot::Class14SchedulerPrefix::Kind::Fired ? 1 : 0;
    }
  };
  bench::per_actor_frame_counters(state, frame, LC_PEOPLE, 0.4e-6);
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_Class14SchedulerPrefix);

// The outer tail of 100 walking people among 1,000 entities: each frame
// every person's tail starts and is driven to its end (the basis it
// published, the snap and drag, the surface timer, the master motion).
void BM_OuterTailPerPerson(benchmark::State& state) {
  LifecycleWorld lw(LC_PEOPLE, 558);
  qel_game::entity::EntityManager& store = lw.world.manager;
  for (std::uint32_t id = 1; lw.ready && id <= LC_PEOPLE; ++id) {
    qel_game::entity::Entity& e = *store.find_entity(id);
    e.state_flags.known_mask = 0xFFFF'FFFFu;
    e.state_flags.value = (e.state_flags.value & 0x7FFF'FFFFu) | 0x40004u;
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(
        qel_game::hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
        static_cast<std::uint16_t>(e.attitude >> 16));
    e.surface_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.mass = 10;
  }
  std::uint64_t completed = 0;
  std::string why;
  std::uint64_t token = 1;
  auto frame = [&] {
    for (std::uint32_t id = 1; id <= LC_PEOPLE; ++id) {
      // The root step publishes the basis of the person's angles each frame.
      qel_game::entity::Entity& e = *store.find_entity(id);
      e.body_basis = qel_game::hover::HoverBasis::from_angle_words(
          qel_game::hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
          static_cast<std::uint16_t>(e.attitude >> 16));
      e.state_flags.value |= 0x4u;
      const std::uint64_t lease = store.actor_lease(id);
      auto started = ot::start_outer_tail_transaction(store, lease, id, token++, lw.world.cache, LC_FRAME_MICROS);
      if (!started) {
        if (why.empty()) why = "start " + std::to_string(static_cast<int>(started.error()));
        continue;
      }
      const ot::OrdinaryType9OuterTailCustody done =
          ot::drive_outer_tail_transaction(store, lease, id, std::move(started->transaction), 1,
                                           started->animation_offset, nullptr, lw.world.world_fx);
      completed += done.tag == ot::OrdinaryType9OuterTailCustody::Tag::Completed ? 1 : 0;
      if (done.tag != ot::OrdinaryType9OuterTailCustody::Tag::Completed && why.empty()) {
        why = "custody " + std::to_string(static_cast<int>(done.tag));
      }
    }
  };
  bench::per_actor_frame_counters(state, frame, LC_PEOPLE, 0.4e-6);
  benchmark::DoNotOptimize(completed);
  if (completed == 0) state.SkipWithError(("no tail completed: " + why).c_str());
}
BENCHMARK(BM_OuterTailPerPerson);

// The late static contact of 100 people standing by, one a cell, on the
// static contacts' level: each is checked, scanned against the objects and
// its active contacts resolved; the objects stand away from them.
void BM_LateStaticContactPerPerson(benchmark::State& state) {
  namespace sc = qel_game::ordinary_type9_static_contact;
  testkit::StaticContactWorld w;
  w.sphere_model(qel_game::ordinary_type9_person::PERSON_MODEL, 200);
  w.place(60, 60, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  testkit::PersonWorld people;
  qel_formats::world_random::WorldRandom random{5};
  w.store = qel_game::entity::EntityManager{};
  w.store.lease_high_word = 7;
  w.store.type_metadata.resize(10);
  w.store.type_metadata[9] = people.metadata;
  for (std::uint32_t id = 1; id <= LC_PEOPLE; ++id) {
    const auto x = static_cast<std::uint16_t>((10 + id % 10) * 256 + 128);
    const auto z = static_cast<std::uint16_t>((20 + id / 10) * 256 + 128);
    auto built = construction::construct_ordinary_type9(people.request(id, 9, x, z), random);
    if (!built) {
      state.SkipWithError("a person was not built");
      return;
    }
    qel_game::entity::Entity e = std::move(built->entity);
    e.damage_profile = people.metadata.raw_block_at_0x18;
    e.set_position_raw(std::uint64_t{x} | std::uint64_t{320} << 16 | std::uint64_t{z} << 32);
    e.state_flags = {0x8000, 0xFFFF'FFFFu};
    e.scheduler_secondary_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.mass = 1;
    w.store.append_live_entity(std::move(e));
  }
  std::uint64_t scanned = 0;
  std::string why;
  auto frame = [&] {
    auto lent = w.world();
    qel_game::native_actor_capture::NativeCaptorPairContext pairs{.store = w.store, .cache = w.cache,
                                                                   .scheduler = w.tasks};
    sc::LateContactContext context{.world = lent, .pairs = pairs};
    for (std::uint32_t id = 1; id <= LC_PEOPLE; ++id) {
      const sc::LateContactResult result = sc::resolve_ordinary_type9_late_contact(context, id);
      const bool quiet = result.static_contact.kind == sc::LateStaticContactOutcome::Kind::NoStaticContact;
      scanned += quiet ? 1 : 0;
      if (!quiet && why.empty()) why = result.static_contact.debug();
    }
  };
  bench::per_actor_frame_counters(state, frame, LC_PEOPLE, 0.4e-6);
  benchmark::DoNotOptimize(scanned);
  if (scanned == 0) state.SkipWithError(("no person was scanned: " + why).c_str());
}
BENCHMARK(BM_LateStaticContactPerPerson);

void BM_ShotOnAPersonAmongAThousand(benchmark::State& state) {
  LifecycleWorld lw(1);
  if (!lw.ready) {
    state.SkipWithError("the person was not born");
    return;
  }
  qel_game::entity::EntityManager& store = lw.world.manager;
  // The others stand alive with their state known, as a level's actors do: a
  // hit that makes the person choose its root again looks at each of them.
  for (qel_game::entity::Entity& other : store.entities()) {
    if (other.id != 1) other.state_flags = {0x4, 0xFFFF'FFFFu};
  }
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::player_feedback::PlayerFeedbackRecord feedback;
  qel_game::world_fx::ParticleEntityImpact shot;
  shot.damage_tag = 1;
  shot.target = 1;
  shot.flags = 1 | 46u << 8;
  shot.owner_id = 2;
  shot.source_class = 1;
  shot.velocity_raw = {0x4000, 0, 0};
  shot.set_packet({{1, 0}, {1, 0}});
  std::uint64_t applied = 0;
  std::string why;
  auto call = [&] {
    qel_game::entity::Entity& person = *store.find_entity(1);
    person.health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(1500);
    person.velocity = {};
    lw.world.world_fx.events.clear();
    const impact::Type9HitOutcome o = impact::apply_native_type9_particle_hit(
        {.store = store, .fx = lw.world.world_fx, .scheduler = scheduler, .feedback = &feedback}, shot, 0x33);
    applied += std::holds_alternative<impact::Type9HitApplied>(o) ? 1 : 0;
    if (const auto* refused = std::get_if<impact::Type9HitRejected>(&o); refused != nullptr && why.empty()) {
      why = refused->label;
    } else if (std::holds_alternative<impact::Type9HitNotHandled>(o) && why.empty()) {
      why = "not handled";
    }
  };
  for (auto _ : state) call();
  bench::per_call_counters(state, 20.0, call);
  benchmark::DoNotOptimize(applied);
  if (applied == 0) state.SkipWithError(("no shot was applied: " + why).c_str());
}
BENCHMARK(BM_ShotOnAPersonAmongAThousand);

// A wanderer its owner drives, at the owner's hit boundary, among 1,000
// entities (near it a baddie, the player and a base; the rest far off), takes
// a light shot: its style makes it choose its root anew, the game's own
// applications put the chosen root on it and the scheduler's owner becomes
// that root's. Between hits the person and the owners are put back as they
// were, outside the timing; the world's random goes on, so the hits meet the
// roots the choice reaches.
void BM_ShotMakesAWandererChooseItsRootAnew(benchmark::State& state) {
  namespace sched = qel_game::specialized_actor_task_production;
  using Family = sched::SpecializedActorTaskFamily;
  constexpr std::uint32_t WANDERER = 40;
  qel_game::entity::EntityManager store = testkit::built_person_store(WANDERER, X, Z);
  const auto neighbour = [&](std::uint32_t id, std::uint32_t type, std::uint16_t x, std::uint16_t z) {
    auto e = qel_game::entity::Entity::unresolved_port_entity(id, type, 1, 1);
    e.live = 1;
    e.state_flags = {0x4, 0xFFFF'FFFFu};
    e.set_position_raw(std::uint64_t{x} | std::uint64_t{z} << 32);
    store.append_live_entity(std::move(e));
  };
  neighbour(WANDERER + 1, 8, X + 0x200, Z);
  neighbour(WANDERER + 2, 1, X, Z + 0x300);
  neighbour(WANDERER + 3, 32, X - 0x200, Z);
  testkit::fill_with_bystanders(store, 1000, WANDERER + 4);

  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  sched::OwnerRecord<Family::OrdinaryType9Wander> record{};
  record.frame_token = store.actor_lease(WANDERER);
  record.entity_id = WANDERER;
  record.lease_word = 1;
  record.outer_tail = qel_game::OrdinaryType9OuterTail::Idle;
  scheduler.owners.push_back(sched::SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(std::move(record)));
  qel_game::world_fx::WorldFx fx;
  fx.random.state = 99;
  qel_game::player_feedback::PlayerFeedbackRecord feedback;
  qel_game::world_fx::ParticleEntityImpact shot;
  shot.damage_tag = 1;
  shot.target = WANDERER;
  shot.flags = 1 | 46u << 8;
  shot.owner_id = WANDERER + 2;
  shot.source_class = 1;
  shot.velocity_raw = {0x4000, 0, 0};
  shot.set_packet({{1, 0}, {1, 0}});

  const qel_game::entity::Entity fresh = *store.find_entity(WANDERER);
  const auto owners = scheduler.owners;
  const auto reset = [&] {
    *store.find_entity(WANDERER) = fresh;
    scheduler.owners = owners;
    fx.events.clear();
    store.attract_attention_receipts.clear();
  };
  const auto hit = [&] {
    return impact::apply_native_type9_particle_hit(
        {.store = store, .fx = fx, .scheduler = scheduler, .feedback = &feedback}, shot, 0x33);
  };

  // Once: the hit really chooses a new root and hands the person to its owner.
  {
    const impact::Type9HitOutcome o = hit();
    const auto* applied = std::get_if<impact::Type9HitApplied>(&o);
    if (applied == nullptr || !applied->reselected) {
      const auto* refused = std::get_if<impact::Type9HitRejected>(&o);
      state.SkipWithError(("the wanderer did not take a new root: " +
                           (refused != nullptr ? refused->label : std::string(applied ? "kept" : "not handled")))
                              .c_str());
      return;
    }
    reset();
  }

  std::uint64_t reselected = 0;
  std::uint64_t made = 0;
  std::uint64_t hits = 0;
  std::chrono::nanoseconds timed{0};
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations.load();
    const auto start = std::chrono::steady_clock::now();
    const impact::Type9HitOutcome o = hit();
    const auto stop = std::chrono::steady_clock::now();
    made += bench::allocations.load() - before;
    timed += stop - start;
    ++hits;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    const auto* applied = std::get_if<impact::Type9HitApplied>(&o);
    reselected += applied != nullptr && applied->reselected ? 1 : 0;
    reset();
  }
  benchmark::DoNotOptimize(reselected);
  state.counters["per_hit_us"] = hits == 0 ? 0.0 : static_cast<double>(timed.count()) / 1000.0 / static_cast<double>(hits);
  state.counters["target_us"] = 20.0;
  state.counters["allocations_per_hit"] = hits == 0 ? 0.0 : static_cast<double>(made) / static_cast<double>(hits);
  state.counters["reselected_share"] = hits == 0 ? 0.0 : static_cast<double>(reselected) / static_cast<double>(hits);
}
BENCHMARK(BM_ShotMakesAWandererChooseItsRootAnew)->UseManualTime();

}  // namespace

}  // namespace type9_lifecycle_bench

QEL_BENCHMARK_MAIN();
