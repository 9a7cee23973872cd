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
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "testkit/person_world.hpp"

namespace go_to_job_bench {

namespace {

namespace gj = qel_game::go_to_job;
namespace ra = qel_game::ordinary_type9_root_run_away_application;

// The request is built once, outside the timed loop, so each iteration measures planning alone
// over the same 300 candidates.
void BM_PlanGoToJobSetup300(benchmark::State& state) {
  std::vector<gj::GoToJobCandidate> candidates;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Spread over the box and beyond it; every third offers work.
    const auto x = static_cast<std::uint16_t>(0x1000 + (i * 0x97) % 0x2000);
    // Both sums wrap at 0x2000, so x stays in 0x1000 to 0x2FFF and z in 0x3000 to 0x4FFF. At i = 1
    // they are 0x1097 and 0x303B; at i = 55 the x product 0x2071 wraps to 0x71, giving 0x1071.
    const auto z = static_cast<std::uint16_t>(0x3000 + (i * 0x3B) % 0x2000);
    // A hundred of the 300 carry OFFERS_WORK. The i % 4 value equals the 3 beside it for every
    // fourth candidate, so the two conditions meet in 25 of them (i = 3, 15, 27 and so on).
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
  // Measured from the owner at 0x2000, 0x4000, candidates lie up to 0x1000 away on each axis, a
  // little past this radius.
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
    // From the person at 0x4E80, 0x3E40 the three stand at +0x0E00, -0x0E00, then -0x0100,
    // +0x0EFF, then +0x0300, +0x0300.
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(3, 8, 0x5C80, 0x3040)));
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(4, 1, 0x4D80, 0x4D3F)));
    near.push_back(qel_game::intro2_type9::candidate(w.add_other(5, 32, 0x5180, 0x4140)));
  }
  // The generator and the count are locals, so each call starts from the same random state.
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
  // The visits, the drive and the predecessor's axis are read from the person before any
  // application, so they match every fresh copy of it.
  const auto visits = qel_game::ordinary_type9_root_wander_application::task_visits_of(t.person.actor_tasks);
  const auto drive = **t.person.propulsion_runtime.known_value();
  const ra::OrdinaryType9RunAwayPredecessor predecessor{ra::OrdinaryType9RootPredecessorKind::Wander,
                                                         *t.person.actor_common_axis.known_value()};
  qel_formats::world_random::WorldRandom random{3};
  // The plan comes by value and is moved into the application, so a plan serves one call. The
  // generator is shared, so its state carries over from one call to the next.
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
    // The last batch left applied people and moved-from plans, so both are restored before the
    // clock runs again.
    std::ranges::fill(people, t.person);
    std::ranges::fill(plans, planned);
    state.ResumeTiming();
    for (std::size_t k = 0; k < BATCH; ++k) apply(people[k], std::move(plans[k]));
    calls += BATCH;
  }
  // An iteration makes 64 calls, so the time is divided by calls, not iterations. The inverted
  // rate is in seconds: 640 calls in 0.00128 s give 2e-6, which meets a target_us of 2.0.
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us"] = 2.0;
  // This refill comes before the allocation count is read, which keeps the copies' own allocations
  // out of the figure.
  std::ranges::fill(people, t.person);
  std::ranges::fill(plans, planned);
  const std::uint64_t before = bench::allocations.load();
  for (std::size_t k = 0; k < BATCH; ++k) apply(people[k], std::move(plans[k]));
  // One allocation in each of the 64 applications would report 1.0.
  state.counters["allocations_per_call"] = static_cast<double>(bench::allocations.load() - before) / BATCH;
}
BENCHMARK(BM_RootRunAwayApplication);

}  // namespace

}  // namespace go_to_job_bench

QEL_BENCHMARK_MAIN();
