// The people's lifecycle: the birth of a person with its first root task in
// a level of 1,000 entities, the choice of a new root, the checks a person's
// owner runs every frame (its live owner and its task authority), and the
// live frame of a walking person settled through its transaction.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/person_world.hpp"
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

}  // namespace

}  // namespace type9_lifecycle_bench

QEL_BENCHMARK_MAIN();
