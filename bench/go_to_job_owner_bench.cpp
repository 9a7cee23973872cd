// People and workers going to their jobs: 100 people (type 9) and 100
// workers (type 8) in a 1,000-entity store, each beside a place that offers
// work. Every frame each person's Go To Job owner and each worker's owner is
// ticked once, as the scheduler's pass ticks them (the owner's checks, the
// walk's frame of the mover, the body basis and the motion; at a walk's end
// the root chosen again, with its scan for jobs). A person whose owner lets
// it go, and a worker whose new root is not a walk to a job, is put back as
// it first set out and walks again. Target 2 µs per actor-frame, no heap
// allocation per frame in steady state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_go_to_job_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "testkit/person_worker.hpp"

namespace go_to_job_owner_bench {

namespace {

namespace gjp = qel_game::ordinary_type9_go_to_job_production;
namespace t8 = qel_game::type8_go_to_job_production;
namespace job = qel_game::job_nearby;
using qel_game::OrdinaryType9GoToJobProductionOwner;
using qel_game::Type8GoToJobOwner;
using qel_game::entity::Entity;

constexpr std::uint32_t STORE_SIZE = 1000;
constexpr std::uint32_t PEOPLE = 100;
constexpr std::uint32_t WORKERS = 100;
constexpr std::uint32_t FIRST_PERSON = 40;
constexpr std::uint32_t FIRST_WORKER = 200;
constexpr std::uint32_t FIRST_JOB = 400;
constexpr std::uint32_t FIRST_BYSTANDER = 5000;
constexpr std::uint32_t WORKER_TYPE = 8;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint16_t GO_TO_JOB_CLASS = 54;

// Ten rows of ten people, the workers' rows between theirs; each walker's
// job a little north-east of it.
std::uint16_t person_x(std::uint32_t i) { return static_cast<std::uint16_t>(0x0800 + (i % 10) * 0x1800); }
std::uint16_t person_z(std::uint32_t i) { return static_cast<std::uint16_t>(0x0800 + (i / 10) * 0x1800); }
std::uint16_t worker_x(std::uint32_t i) { return static_cast<std::uint16_t>(person_x(i) + 0x0C00); }
std::uint16_t worker_z(std::uint32_t i) { return static_cast<std::uint16_t>(person_z(i) + 0x0C00); }

struct Walkers {
  testkit::PersonWorld w;
  // The level's records and the world each person's frame tail plays into.
  testkit::PersonTailWorld tail{w.terrain};
  qel_game::entity::EntityManager store;
  std::vector<OrdinaryType9GoToJobProductionOwner> people;
  std::vector<OrdinaryType9GoToJobProductionOwner> fresh_people;
  std::vector<Entity> people_set_out;
  std::vector<Type8GoToJobOwner> workers;
  std::vector<Type8GoToJobOwner> fresh_workers;
  std::vector<Entity> workers_set_out;

  Walkers() {
    qel_game::entity::EntityTypeRuntimeMetadata worker_type = w.metadata;
    worker_type.initializer->behavior_choices = {{13, 100, GO_TO_JOB_CLASS}, {1, 1, 6}};
    store.type_metadata.assign(10, {});
    store.type_metadata[WORKER_TYPE] = worker_type;
    store.type_metadata[9] = w.metadata;
    store.lease_high_word = 7;
    std::vector<Entity> jobs;
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      jobs.push_back(
          w.add_other(FIRST_JOB + i, job::OFFERS_WORK, static_cast<std::uint16_t>(person_x(i) + 0x0300),
                      static_cast<std::uint16_t>(person_z(i) + 0x0300)));
      people_set_out.push_back(walking_person(i, jobs.back()));
    }
    for (std::uint32_t i = 0; i < WORKERS; ++i) {
      // A working factory with room for one more scientist.
      Entity& factory = w.add_other(FIRST_JOB + PEOPLE + i, job::OFFERS_WORK, static_cast<std::uint16_t>(worker_x(i) + 0x0100),
                                    static_cast<std::uint16_t>(worker_z(i) + 0x0100));
      factory.factory_production = qel_game::entity::FactoryProductionRecord{};
      factory.factory_production->staffing = qel_game::factory_production::FactoryProductionRuntime{};
      factory.factory_production->staffing->scientist_capacity_raw = 3;
      jobs.push_back(factory);
    }
    for (Entity& e : people_set_out) store.append_live_entity(e);
    for (Entity& e : jobs) store.append_live_entity(std::move(e));
    for (std::uint32_t i = 0; i < WORKERS; ++i) store.append_live_entity(ending_worker(i));
    testkit::fill_with_bystanders(store, STORE_SIZE, FIRST_BYSTANDER);
    for (std::uint32_t i = 0; i < PEOPLE; ++i) {
      OrdinaryType9GoToJobProductionOwner owner;
      owner.frame_token = store.actor_lease(FIRST_PERSON + i);
      owner.entity_id = FIRST_PERSON + i;
      people.push_back(owner);
    }
    fresh_people = people;
    // Each worker's Wander has ended; its root's choice (a draw of word 0)
    // sends it to its factory.
    for (std::uint32_t i = 0; i < WORKERS; ++i) {
      Type8GoToJobOwner& owner = workers[i];
      qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
      const t8::Type8GoToJobOutcome chosen = qel_game::type8_go_to_job_production::root_transition::resume_root_transition(
          owner, store, draws, store.type_metadata[WORKER_TYPE], &w.terrain);
      if (chosen.kind != t8::Type8GoToJobOutcome::Kind::RootTransitioned || chosen.chosen_class != GO_TO_JOB_CLASS) {
        throw std::runtime_error("a worker was not sent to its job");
      }
      workers_set_out.push_back(*store.find_entity(FIRST_WORKER + i));
    }
    fresh_workers = workers;
  }

  // A person born wandering at its place, its reselection choosing the job
  // beside it (a draw of word 0), its walk published.
  Entity walking_person(std::uint32_t i, const Entity& workplace) {
    // The first generator state from which the person is born wandering.
    Entity e;
    qel_formats::world_random::WorldRandom random{0};
    for (std::uint32_t seed = 0;; ++seed) {
      if (seed == 4096) throw std::runtime_error("no person is born wandering");
      random = qel_formats::world_random::WorldRandom{seed};
      auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(
          w.request(FIRST_PERSON + i, 9, person_x(i), person_z(i)), random);
      if (built && built->entity.type9_selected_runtime_kind ==
                       qel_game::entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished) {
        e = std::move(built->entity);
        break;
      }
    }
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    std::vector<qel_game::intro2_type9::Candidate> near{qel_game::intro2_type9::candidate(workplace)};
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
    std::uint64_t count = 0;
    auto plan = qel_game::ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {qel_game::intro2_type9::candidate(e), e.behavior_context, w.metadata, near, e.active_model}, {draws, count});
    if (!plan) throw std::runtime_error("a person has no plan");
    const auto evidence = qel_game::ordinary_type9_go_to_job_initializer::evidence_of_candidates(plan->candidates);
    auto applied =
        qel_game::ordinary_type9_root_go_to_job_application::apply_ordinary_type9_root_go_to_job_from_predecessor(
            e, w.metadata, std::move(*plan),
            qel_game::ordinary_type9_root_wander_application::task_visits_of(e.actor_tasks),
            *e.actor_common_axis.known_value(), **e.propulsion_runtime.known_value(), evidence,
            qel_game::ordinary_type9_root_wander_application::OrdinaryType9RootPredecessorKind::Wander, random);
    if (!applied) {
      throw std::runtime_error("person " + std::to_string(i) + "'s walk to its job was not published: " +
                               std::to_string(static_cast<int>(applied.error().error.kind)));
    }
    return e;
  }

  // A worker whose Wander root has just ended, its owner waiting for the
  // root's choice.
  Entity ending_worker(std::uint32_t i) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = qel_game::ordinary_type9_construction::construct_ordinary_type9(
        w.request(FIRST_WORKER + i, 9, worker_x(i), worker_z(i)), random);
    if (!built) throw std::runtime_error("a worker's body was not built");
    testkit::PersonWorker made = testkit::person_worker(std::move(built->entity), t8::PHASE_WANDER_LIFETIME_OVER);
    made.owner.reason_words = t8::WANDER_REASON_WORDS;
    made.owner.pending_elapsed_micros = FRAME_MICROS;
    workers.push_back(made.owner);
    return std::move(made.entity);
  }
};

struct Counts {
  std::uint64_t people_put_back = 0;
  std::uint64_t workers_put_back = 0;
  std::uint64_t blocked = 0;
  std::uint64_t root_choices = 0;  // walks' ends whose choice scanned for jobs and sent the walker to one again
  std::optional<t8::Type8GoToJobOutcome> stopped;  // the first worker's step that stopped its owner
};

// One frame of every person's owner.
void people_frame(Walkers& crowd, qel_formats::world_random::WorldRandom& random, Counts& counts) {
  const gjp::SchedulerFrameContext context{FRAME_MICROS, {}, &crowd.w.terrain, &crowd.tail.cache, &crowd.tail.fx};
  for (std::uint32_t i = 0; i < PEOPLE; ++i) {
    // The owner is ticked where it is held, as the scheduler ticks it.
    gjp::OrdinaryType9GoToJobOwnerTick ticked =
        gjp::tick_ordinary_type9_go_to_job_owner_in_place(crowd.people[i], crowd.store, context, random);
    benchmark::DoNotOptimize(ticked.outcome);
    using Kind = gjp::OrdinaryType9GoToJobProductionOutcome::Kind;
    if (ticked.outcome.kind == Kind::Blocked) ++counts.blocked;
    if (ticked.outcome.kind == Kind::RootGoToJobPublished) ++counts.root_choices;
    if (ticked.owner_kept) continue;
    if (ticked.owner) {
      crowd.people[i] = std::move(*ticked.owner);
      continue;
    }
    *crowd.store.find_entity(FIRST_PERSON + i) = crowd.people_set_out[i];
    crowd.people[i] = crowd.fresh_people[i];
    ++counts.people_put_back;
  }
}

// One frame of every worker's owner.
void workers_frame(Walkers& crowd, qel_formats::world_random::WorldRandom& random, Counts& counts) {
  for (std::uint32_t i = 0; i < WORKERS; ++i) {
    t8::Type8GoToJobTick ticked = t8::tick_type8_go_to_job_scheduler_owner(std::move(crowd.workers[i]), crowd.store,
                                                                         random, &crowd.w.terrain, FRAME_MICROS);
    benchmark::DoNotOptimize(ticked.outcome);
    if (ticked.outcome.kind == t8::Type8GoToJobOutcome::Kind::RootTransitioned && ticked.outcome.chosen_class == GO_TO_JOB_CLASS) {
      ++counts.root_choices;
    }
    if (ticked.owner && ticked.owner->phase != t8::PHASE_STOPPED && ticked.owner->root_kind == 1) {
      crowd.workers[i] = std::move(*ticked.owner);
      continue;
    }
    if (ticked.owner && ticked.owner->phase == t8::PHASE_STOPPED) {
      ++counts.blocked;
      if (!counts.stopped) counts.stopped = ticked.outcome;
    }
    *crowd.store.find_entity(FIRST_WORKER + i) = crowd.workers_set_out[i];
    crowd.workers[i] = crowd.fresh_workers[i];
    ++counts.workers_put_back;
  }
}

void report(benchmark::State& state, const Counts& counts) {
  state.counters["people_put_back"] = static_cast<double>(counts.people_put_back);
  state.counters["workers_put_back"] = static_cast<double>(counts.workers_put_back);
  state.counters["root_choices"] = static_cast<double>(counts.root_choices);
  state.counters["blocked"] = static_cast<double>(counts.blocked);  // a blocked frame costs little: it must stay 0
  if (counts.stopped) {
    const t8::Type8GoToJobOutcome& o = *counts.stopped;
    const std::string why = "worker " + std::to_string(o.worker_id) + " stopped, outcome " +
                            std::to_string(static_cast<int>(o.kind)) + ", visit " +
                            std::to_string(static_cast<int>(o.visit.kind)) + ", block " +
                            std::to_string(static_cast<int>(o.visit.block.kind)) + "/" +
                            std::to_string(o.visit.block.detail);
    state.SkipWithError(why.c_str());
  } else if (counts.blocked != 0) {
    state.SkipWithError("a person's frame was blocked");
  }
}

// Times `frame` over a fresh crowd, `actors` actor-frames a frame.
template <class Frame>
void walkers_bench(benchmark::State& state, std::uint64_t actors, Frame&& frame) {
  Walkers crowd;
  qel_formats::world_random::WorldRandom random{77};
  Counts counts;
  auto each = [&] { frame(crowd, random, counts); };
  bench::per_actor_frame_counters(state, each, actors, 2e-6);
  report(state, counts);
}

void BM_GoToJobPeopleAndWorkersFrame(benchmark::State& state) {
  walkers_bench(state, PEOPLE + WORKERS, [](Walkers& crowd, auto& random, Counts& counts) {
    people_frame(crowd, random, counts);
    workers_frame(crowd, random, counts);
  });
}
BENCHMARK(BM_GoToJobPeopleAndWorkersFrame);

// The two halves alone, to tell which one a change moves.
void BM_GoToJobPersonFrame(benchmark::State& state) { walkers_bench(state, PEOPLE, people_frame); }
BENCHMARK(BM_GoToJobPersonFrame);

void BM_GoToJobWorkerFrame(benchmark::State& state) { walkers_bench(state, WORKERS, workers_frame); }
BENCHMARK(BM_GoToJobWorkerFrame);

}  // namespace

}  // namespace go_to_job_owner_bench

QEL_BENCHMARK_MAIN();
