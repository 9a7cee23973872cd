// A walk to a job and a flight: the Go To Job set-up's scan over 300
// candidates (target 2 µs) and one Run Away root application on a whole
// person (target 2 µs, no heap allocation beyond the plan's candidate list).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "testkit/person_world.hpp"

namespace go_to_job_bench {

namespace {

namespace gj = qel_game::go_to_job;
namespace ra = qel_game::ordinary_type9_root_run_away_application;

void BM_PlanGoToJobSetup300(benchmark::State& state) {
  std::vector<gj::GoToJobCandidate> candidates;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Spread over the box and beyond it; every third offers work.
    const auto x = static_cast<std::uint16_t>(0x1000 + (i * 0x97) % 0x2000);
    const auto z = static_cast<std::uint16_t>(0x3000 + (i * 0x3B) % 0x2000);
    candidates.push_back({0, i % 3 == 0 ? qel_game::job_nearby::OFFERS_WORK : 0u, qel_game::job_nearby::CAPACITY_PRESENT,
                          static_cast<std::int32_t>(i % 4), 3, i + 100, {0x1, 0xFFFF'FFFFu}, {x, 0x0200, z}});
  }
  qel_game::entity_collision_state::CommonMoverComponentTopology topology;
  topology.sub_a = true;
  gj::GoToJobSetupRequest request;
  request.candidates = candidates;
  request.owner_capability_bits = qel_game::job_nearby::TAKES_OFFERED_WORK | qel_game::job_nearby::SEEKS_JOBS_WITH_ROOM;
  request.sub_a = {1, 0, 0, 250};
  request.owner_id = 7;
  request.owner_position_raw = {0x2000, 0x0200, 0x4000};
  request.owner_entity_type = 9;
  request.topology =
      qel_game::entity_collision_state::RetailRuntimeValue<qel_game::entity_collision_state::CommonMoverComponentTopology>::known(
          topology);
  request.box_radius = 0x0F00;
  for (auto _ : state) benchmark::DoNotOptimize(gj::plan_go_to_job_setup(request));
  bench::per_call_counters(state, 2.0, [&] { benchmark::DoNotOptimize(gj::plan_go_to_job_setup(request)); });
}
BENCHMARK(BM_PlanGoToJobSetup300);

// A wandering person with a baddie, the player and a base near, and the plan
// of its next root: Run Away.
struct Threatened {
  testkit::PersonWorld w;
  qel_game::entity::Entity person;
  std::vector<qel_game::intro2_type9::Candidate> near;
  Threatened() {
    qel_formats::world_random::WorldRandom random{11};
    auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(40, 9, 0x4E80, 0x3E40), random);
    person = std::move(built->entity);
    person.state_flags.commit(0x4, 0x4);
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(3, 8, 0x5C80, 0x3040)));
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(4, 1, 0x4D80, 0x4D3F)));
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(5, 32, 0x5180, 0x4140)));
  }
  ra::OrdinaryType9RootReselectionPlan plan() const {
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
    std::uint64_t count = 0;
    return *qel_game::ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {qel_game::intro2_type9::candidate(person), person.behavior_context, w.metadata, near, person.active_model},
        {draws, count});
  }
};

void BM_RootRunAwayApplication(benchmark::State& state) {
  const Threatened t;
  const ra::OrdinaryType9RootReselectionPlan planned = t.plan();
  const auto visits = qel_game::ordinary_type9_root_wander_application::task_visits_of(t.person.actor_tasks);
  const auto drive = **t.person.propulsion_runtime.known_value();
  const ra::OrdinaryType9RunAwayPredecessor predecessor{ra::OrdinaryType9RootPredecessorKind::Wander,
                                                         *t.person.actor_common_axis.known_value()};
  qel_formats::world_random::WorldRandom random{3};
  const auto apply = [&](qel_game::entity::Entity& person, ra::OrdinaryType9RootReselectionPlan plan) {
    auto outcome = ra::apply_ordinary_type9_root_run_away_from_predecessor(person, t.w.metadata, std::move(plan), visits,
                                                                           drive, predecessor, random);
    if (!outcome) state.SkipWithError("the application was refused");
    benchmark::DoNotOptimize(outcome);
  };
  // Each person and plan is copied before its timed batch: the copies are
  // not the application's.
  constexpr std::size_t BATCH = 64;
  std::vector<qel_game::entity::Entity> people(BATCH, t.person);
  std::vector<ra::OrdinaryType9RootReselectionPlan> plans(BATCH, planned);
  std::uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ranges::fill(people, t.person);
    std::ranges::fill(plans, planned);
    state.ResumeTiming();
    for (std::size_t k = 0; k < BATCH; ++k) apply(people[k], std::move(plans[k]));
    calls += BATCH;
  }
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 2.0;
  std::ranges::fill(people, t.person);
  std::ranges::fill(plans, planned);
  const std::uint64_t before = bench::allocations.load();
  for (std::size_t k = 0; k < BATCH; ++k) apply(people[k], std::move(plans[k]));
  state.counters["allocations_per_call"] = static_cast<double>(bench::allocations.load() - before) / BATCH;
}
BENCHMARK(BM_RootRunAwayApplication);

// A level of 1,000 entities: 100 people walking to a base far off, 100
// workers wandering around their anchors and 799 bystanders. One timed
// iteration ticks all 200 owners for one 20 ms frame (target 2 us per
// actor-frame, no allocation per tick once the frame lists have grown). The
// walks' and wanders' clocks are set back between batches, outside the
// timing, so that every frame is a moving one.
struct BusyLevel {
  testkit::PersonWorld w;
  qel_game::entity::EntityManager store;
  std::vector<qel_game::OrdinaryType9GoToJobProductionOwner> people;
  std::vector<qel_game::Type8GoToJobOwner> workers;
  qel_formats::world_random::WorldRandom random{3};

  BusyLevel() {
    namespace gj_app = qel_game::ordinary_type9_root_go_to_job_application;
    namespace wander_app = qel_game::ordinary_type9_root_wander_application;
    store.type_metadata.assign(10, {});
    store.type_metadata[9] = w.metadata;
    qel_game::entity::EntityTypeRuntimeMetadata worker_type = w.metadata;
    worker_type.initializer->behavior_choices = {{13, 100, 54}, {1, 1, 6}};
    store.type_metadata[8] = worker_type;
    store.lease_high_word = 7;
    constexpr std::uint32_t BASE = 1;
    qel_game::entity::Entity base = w.add_other(BASE, 32, 0x7000, 0x7000);
    std::vector<qel_game::entity::Entity> bodies;
    for (std::uint32_t i = 0; i < 200; ++i) {
      const std::uint32_t id = 100 + i;
      const auto x = static_cast<std::uint16_t>(0x2000 + (i % 20) * 0x0100);
      const auto z = static_cast<std::uint16_t>(0x2000 + (i / 20) * 0x0100);
      qel_formats::world_random::WorldRandom born{11 + i};
      auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(w.request(id, 9, x, z), born);
      if (!built) throw std::runtime_error("a body was not built");
      qel_game::entity::Entity e = std::move(built->entity);
      e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
      e.state_flags.commit(0x4, 0x4);
      if (i < 100) {
        std::vector<qel_game::intro2_type9::Candidate> near{qel_game::intro2_type9::candidate(base)};
        qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
        std::uint64_t count = 0;
        auto plan = qel_game::ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
            {qel_game::intro2_type9::candidate(e), e.behavior_context, w.metadata, near, e.active_model}, {draws, count});
        if (!plan) throw std::runtime_error("no plan");
        const auto evidence = qel_game::ordinary_type9_go_to_job_initializer::evidence_of_candidates(plan->candidates);
        auto applied = gj_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
            e, w.metadata, std::move(*plan), wander_app::task_visits_of(e.actor_tasks), *e.actor_common_axis.known_value(),
            **e.propulsion_runtime.known_value(), evidence, wander_app::OrdinaryType9RootPredecessorKind::Wander, born);
        if (!applied) throw std::runtime_error("no walk");
      } else {
        e.entity_type = 8;
        e.state_flags = {e.state_flags.value & ~0x5000u, e.state_flags.known_mask | 0x088C5000u};
        e.sub_d_allocation = qel_game::entity::SubDAllocation{};
        e.birth_position = qel_game::entity::raw_position(e);
        qel_game::Type8GoToJobOwner owner;
        owner.behavior_context = **e.behavior_context.known_value();
        owner.primary_task_id = *e.actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Primary);
        owner.entity_id = id;
        owner.birth_position = *e.birth_position;
        workers.push_back(owner);
      }
      bodies.push_back(std::move(e));
    }
    store.append_live_entity(std::move(base));
    for (std::uint32_t i = 0; i < 799; ++i) {
      store.append_live_entity(std::move(w.add_other(1000 + i, 0, static_cast<std::uint16_t>(i * 0x51),
                                                     static_cast<std::uint16_t>(0x9000 + i * 0x17))));
    }
    for (auto& e : bodies) store.append_live_entity(std::move(e));
    for (std::uint32_t i = 0; i < 100; ++i) {
      qel_game::OrdinaryType9GoToJobProductionOwner owner;
      owner.frame_token = store.actor_lease(100 + i);
      owner.entity_id = 100 + i;
      people.push_back(owner);
    }
  }
  // Every walk and wander starts its clock again.
  void rewind() {
    for (qel_game::entity::Entity& e : store.entities()) {
      if (e.id < 100 || e.id >= 300) continue;
      auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Primary));
      if (auto* walk = state->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>()) {
        walk->shared_target_route.elapsed_ms = 0;
      } else if (auto* wander = state->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>()) {
        wander->lifetime.elapsed_ms = 0;
      }
    }
  }
  void frame() {
    const qel_game::ordinary_type9_go_to_job_production::SchedulerFrameContext context{20000, {}, &w.terrain};
    for (auto& owner : people) {
      auto ticked = qel_game::ordinary_type9_go_to_job_production::tick_ordinary_type9_go_to_job_owner_with_random_and_allocators(
          std::move(owner), store, context, random);
      if (ticked.owner) owner = std::move(*ticked.owner);
    }
    for (auto& owner : workers) {
      auto ticked = qel_game::type8_go_to_job_production::tick_type8_go_to_job_scheduler_owner(std::move(owner), store, random,
                                                                                               &w.terrain, 20000);
      if (ticked.owner) owner = std::move(*ticked.owner);
    }
  }
};

void BM_GoToJobOwnersInABusyLevel(benchmark::State& state) {
  BusyLevel level;
  level.frame();
  constexpr int BATCH = 16;
  std::uint64_t actor_frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    level.rewind();
    state.ResumeTiming();
    for (int k = 0; k < BATCH; ++k) level.frame();
    actor_frames += BATCH * 200;
  }
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(actor_frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 2.0;
  level.rewind();
  const std::uint64_t before = bench::allocations.load();
  level.frame();
  state.counters["allocations_per_frame"] = static_cast<double>(bench::allocations.load() - before);
}
BENCHMARK(BM_GoToJobOwnersInABusyLevel);

}  // namespace

}  // namespace go_to_job_bench

QEL_BENCHMARK_MAIN();
