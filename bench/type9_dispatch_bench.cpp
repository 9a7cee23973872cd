// The people's task dispatcher: one dispatch of a person walking with a Shared
// Retarget task beside an idle Attract Attention cue (the mover a stub that
// moves on), over 1,000 such people, against 0.4 µs per dispatch; and one
// Target Acquisition visit searching 64 actors, against 2 µs. The visitor
// itself allocates nothing: the allocations per call are printed with each.
// Then the other roots' adapters: a Go To Job person's dispatch (stub mover)
// against 0.4 µs, an Attract Attention candidate visit over 64 nearby actors
// against 2 µs, and a Go To Job root transition over 64 snapshots against
// 20 µs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/actor_task_dispatcher/entry.hpp"
#include "qel_game/families/ordinary_type9/selected_attract_attention_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_go_to_job_adapter.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/doubles/person_root_doubles.hpp"
#include "testkit/doubles/scripted_dispatch_adapter.hpp"
#include "testkit/person_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type9_dispatch_bench {

namespace {

namespace dispatcher = qel_game::actor_task_dispatcher;
using dispatcher::ActorTaskRuntime;
using dispatcher::ActorTasks;
using F = dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

// Long lifetimes: no task ends while the benchmark runs.
ActorTasks walking_person() {
  ActorTasks owner;
  qel_game::SharedRetargetTaskState retarget;
  // In milliseconds this is the largest 32-bit value, 4,294,967,295, or a little over 49 days; the
  // cue below gets the same.
  retarget.lifetime_ms = 0xFFFF'FFFFu;
  retarget.private_state.target_position_raw = {4000, 0, 4000};  // far: the gate draw keeps it mostly
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>(retarget));
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<F::AttractAttentionCue>(qel_game::AttractAttentionCueTaskState{0, 0xFFFF'FFFFu}));
  return owner;
}

void BM_SharedRetargetAndIdleCueDispatch(benchmark::State& state) {
  // Every element is a copy of one prototype, so all 1,000 people start with the same tasks and
  // then go on separately. Walking through them in turn touches a different person's memory on
  // each call instead of one that stays in the cache.
  std::vector<ActorTasks> people(1000, walking_person());
  testkit::ScriptedDispatchAdapter adapter;
  std::size_t next = 0;
  auto dispatch = [&] {
    auto result = dispatcher::tick_actor_task_dispatcher_from_slot(people[next], 20000, 0, ActorTaskSlot::Primary,
                                                                   adapter);
    benchmark::DoNotOptimize(result);
    // The index stays within 0 to 999: after 998 comes 999, then 1000 would equal the size and it
    // goes back to 0. It lives outside the lambda, so the counters' calls after the timed loop
    // carry on from the same person.
    next = next + 1 == people.size() ? 0 : next + 1;
  };
  for (auto _ : state) dispatch();
  state.SetItemsProcessed(state.iterations());
  // The target here is in microseconds, while the per_actor_frame_counters calls of the other
  // benches give theirs in seconds (2e-6 for 2 µs). The lambda is handed over as well, so it has
  // to stay callable after the timed loop.
  bench::per_call_counters(state, 0.4, dispatch);
}
BENCHMARK(BM_SharedRetargetAndIdleCueDispatch);

void BM_TargetAcquisitionOver64Records(benchmark::State& state) {
  ActorTasks owner;
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<F::TargetAcquisition>(qel_game::TargetAcquisitionTaskState{256, 0x8, 0}));
  testkit::ScriptedDispatchAdapter adapter;
  for (std::uint32_t id = 1; id <= 64; ++id) {
    qel_game::search_attack::SearchAttackCandidate c;
    // Ids 3, 6 and so on up to 63 carry 0x8, the value the task state above also holds: 21 of the
    // 64 records. The other 43 carry 0x1.
    c.capability = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(id % 3 == 0 ? 0x8 : 0x1);
    c.state_word = {1, 0xFFFF'FFFFu};
    // Two layers: the outer one says the value is known, the inner nullopt says that nothing is
    // attached. A known absence is not the same as an unknown handle.
    c.attached_entity_handle =
        qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    c.attachment_age_micros = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    c.id = id;
    c.entity_type = 9;
    // The largest id gives 64000 and 44800, which still fit 16 bits. With more records x would
    // wrap: id 66 gives 66000, stored as 464, so the spacing must shrink if the count grows.
    c.position = {static_cast<std::uint16_t>(id * 1000), 0, static_cast<std::uint16_t>(id * 700)};  // all outside
    adapter.records.push_back(c);
  }
  auto dispatch = [&] {
    auto result = dispatcher::tick_actor_task_dispatcher_from_slot(owner, 20000, 0, ActorTaskSlot::Primary, adapter);
    benchmark::DoNotOptimize(result);
  };
  for (auto _ : state) dispatch();
  state.SetItemsProcessed(state.iterations());
  // One call covers the whole search, so 2 µs over 64 records leaves about 31 ns for each. The
  // items counted above are searches too, not records.
  bench::per_call_counters(state, 2.0, dispatch);
}
BENCHMARK(BM_TargetAcquisitionOver64Records);

namespace go_to_job = qel_game::selected_go_to_job_adapter;
namespace root_adapter = qel_game::selected_root_adapter;
using GoToJobError = go_to_job::OrdinaryType9GoToJobAdapterError;

// 64 actors about the person, the job last; all live and reachable.
std::vector<root_adapter::PersonNearbyActor> nearby_actors() {
  std::vector<root_adapter::PersonNearbyActor> actors;
  // Ids run from 1 to 64 and later code relies on both ends: lend_go_to_job makes the person actor
  // 1, and BM_GoToJobDispatch tracks actor 64. The last position, 19200 and 12800, fits a signed
  // 16-bit word; x would overflow from id 110 on.
  for (std::uint32_t id = 1; id <= 64; ++id) {
    actors.push_back({.id = id,
                      .entity_type = 9,
                      .flags_first = 1,
                      .flags_second = 0x4000,
                      .position = {static_cast<std::int16_t>(id * 300), 0, static_cast<std::int16_t>(id * 200)}});
  }
  return actors;
}

void lend_go_to_job(go_to_job::SelectedGoToJobAdapter& adapter, qel_formats::world_random::WorldRandom& random,
                    root_adapter::PersonCommonMover<GoToJobError>& mover,
                    std::span<const root_adapter::PersonNearbyActor> actors) {
  // The adapter gets plain addresses and owns neither object. The random, the mover and the vector
  // behind the actor span belong to the caller and must outlive the adapter's use, which is why
  // the benchmarks declare them first.
  adapter.random = &random;
  adapter.mover = &mover;
  adapter.actor_id = 1;
  adapter.actors = actors;
  adapter.route_gate_word = 1;
  adapter.context_words = {0, 0};
  adapter.records.selected = qel_game::entity::OrdinaryType9PendingInitialSelection{};
  adapter.records.collision = {0, 0xFFFF'FFFFu};
}

void BM_GoToJobDispatch(benchmark::State& state) {
  const auto actors = nearby_actors();
  qel_formats::world_random::WorldRandom random{5};
  testkit::PersonMoverDouble<GoToJobError> mover;
  // Room for the double's record of a call is made before timing. The clear in each dispatch keeps
  // that capacity, so the double's own bookkeeping adds no allocation to the count; without the
  // clear the list would grow with each iteration.
  mover.calls.reserve(1);
  go_to_job::SelectedGoToJobAdapter adapter;
  lend_go_to_job(adapter, random, mover, actors);
  ActorTasks owner;
  qel_game::GoToJobTaskState walk;
  // The last entry of nearby_actors, so a search from the front passes 63 others before it. If
  // that list is shortened, this handle must change with it.
  walk.shared_target_route.private_state.tracked_entity_handle = 64;
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::GoToJob>(walk));
  auto dispatch = [&] {
    mover.calls.clear();
    auto result = dispatcher::tick_actor_task_dispatcher_from_slot(owner, 20000, 0, ActorTaskSlot::Primary, adapter);
    benchmark::DoNotOptimize(result);
  };
  for (auto _ : state) dispatch();
  state.SetItemsProcessed(state.iterations());
  bench::per_call_counters(state, 0.4, dispatch);
}
BENCHMARK(BM_GoToJobDispatch);

void BM_AttractCandidateVisitOver64Actors(benchmark::State& state) {
  namespace acq = qel_game::guard_location_owner::acquisition;
  qel_formats::world_random::WorldRandom random{5};
  testkit::PersonMoverDouble<qel_game::selected_attract_attention_adapter::OrdinaryType9AttractAttentionAdapterError>
      mover;
  qel_game::selected_attract_attention_adapter::SelectedAttractAttentionAdapter adapter;
  adapter.random = &random;
  adapter.mover = &mover;
  adapter.actor_id = 1;
  adapter.records.selected = qel_game::entity::OrdinaryType9PendingInitialSelection{};
  adapter.records.sub_a = qel_game::entity_collision_state::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
      qel_game::ordinary_type9_person::sub_a_runtime(1, 250));
  std::vector<acq::GuardLocationEntityRef> guards;
  for (std::uint32_t id = 1; id <= 64; ++id) {
    acq::GuardLocationEntityRef g;
    g.id = id;
    g.entity_type = 9;
    // The person is guards[0], at 1000 and 700, so its nearest neighbour, id 2, is 1000 off in x
    // and 700 in z, against the 256 in the search context below. The same 16-bit limit holds here
    // as for the acquisition records.
    g.position_raw = {static_cast<std::uint16_t>(id * 1000), 0, static_cast<std::uint16_t>(id * 700)};  // all outside
    g.state_flags_raw = {0, 0xFFFF'FFFFu};
    g.capability_flags = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(id % 3 == 0 ? 0x8 : 0x1);
    g.attached_entity_handle =
        qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    guards.push_back(g);
  }
  adapter.own_guard_ref = guards[0];
  // Handed over only once the list is complete, since a vector that grows may move its elements.
  adapter.guard_candidates = guards;
  ActorTasks owner;
  // The task goes in first because its id is needed afterwards: the record's visit names it, and
  // the callback window is opened and closed with it.
  const auto id = owner.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<F::AttractAttentionCandidate>(qel_game::AttractAttentionCandidateTaskState{}));
  dispatcher::OrdinaryType9AttractAttentionCandidateOwner record;
  record.state = 0;
  record.visit = {ActorTaskSlot::Primary, id};
  record.search_context = {256, 0x8};
  record.kept_search_context = record.search_context;
  // The adapter works on this very record through the pointer, so what a callback writes stays in
  // it, and the state set back in the lambda below is what the next callback reads.
  adapter.candidate_record = &record;
  std::uint32_t word = 0;
  auto visit = [&] {
    record.state = 0;
    dispatcher::ActorTaskCallbackPrefix prefix;
    // The callback is called directly, not through the dispatcher, so the window must be opened
    // here, and closed again before the next visit opens it for the same task.
    owner.open_callback_window(id);
    auto out = adapter.attract_attention_callback(owner, record.visit, prefix, word);  // every visit searches
    owner.close_callback_window(id);
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) visit();
  state.SetItemsProcessed(state.iterations());
  bench::per_call_counters(state, 2.0, visit);
}
BENCHMARK(BM_AttractCandidateVisitOver64Actors);

// The production's side: the request is the live root's, and the next root
// goes in.
struct GoToJobBenchServices : go_to_job::GoToJobRootTransitionServices {
  bool authenticates_root_transition_parts(const qel_game::selected_wander_root_transition::WanderRootTransitionRequest&,
                                           const ActorTasks&) const override {
    // Any request is accepted without a look at it, so the measured time holds no cost for this
    // check.
    return true;
  }
  qel_game::selected_wander_root_transition::WanderRootApplicationOutcome apply_root(
      qel_game::selected_wander_root_transition::WanderNextRoot,
      qel_game::ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan, ActorTasks&,
      std::span<const qel_game::intro2_type9::Candidate>) override {
    // The plan, the tasks and the candidates are all ignored. Nothing is installed in the owner
    // here, which lets one owner serve every iteration.
    return {true, false, std::nullopt, 0};
  }
  std::optional<dispatcher::OrdinaryType9AttractAttentionCandidateOwner> applied_attract_publication() const override {
    // No publication is handed back here, nor by the run-away call below, whichever root was
    // chosen.
    return std::nullopt;
  }
  qel_game::ordinary_type9_fleeing_handoff::RunAwayHandoffPublication* applied_run_away_publication() override {
    return nullptr;
  }
};

void BM_GoToJobRootTransitionOver64Snapshots(benchmark::State& state) {
  constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
  testkit::PersonWorld w;
  // Ids 1 to 64, all 0x4000 or slightly more from X in x and level with Z. Every third from the
  // first is type 8, which makes 22; the other 42 are type 0.
  for (std::uint32_t i = 0; i < 64; ++i) w.add_other(i + 1, (i % 3 == 0) ? 8 : 0, static_cast<std::uint16_t>(X + 0x4000 + i), Z, i + 1);
  std::vector<qel_game::intro2_type9::Candidate> snapshots;
  for (const auto& e : w.live) snapshots.push_back(qel_game::intro2_type9::candidate(e));
  // Fixes the count at the 64 that the label states, whatever the world's list holds: a surplus is
  // cut off, and a shortage would be filled with default candidates.
  snapshots.resize(64);
  const auto* program = qel_game::entity_behavior::behavior_program(6);
  // Seeded once and never set back, so successive transitions draw on from one another and the
  // timing averages over whatever roots those draws lead to.
  qel_formats::world_random::WorldRandom random{42};
  testkit::PersonMoverDouble<GoToJobError> mover;
  GoToJobBenchServices services;
  const auto actors = nearby_actors();
  go_to_job::SelectedGoToJobAdapter adapter;
  lend_go_to_job(adapter, random, mover, actors);
  adapter.records.context = qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
      qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
  adapter.records.sub_a = qel_game::entity_collision_state::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
      qel_game::ordinary_type9_person::sub_a_runtime(1, 250));
  adapter.records.metadata = &w.metadata;
  adapter.root_services = &services;
  // The last group describes the person as a candidate, with the id 5000, clear of the snapshots'
  // 1 to 64, and standing at X, Z. It has the same values as the person in BM_PlanRootReselection.
  adapter.root_facts = {5000, {0, 0}, 558, {0, 0x1804, 0, 0, 5000, 9, 0x6078801, 0xFFFFFFFF, X, Z}};
  adapter.snapshots = snapshots;
  ActorTasks owner;
  auto transition = [&] {
    // Each call must start with no completion on the adapter, as the first one did; otherwise one
    // left by the previous transition would carry over into the next.
    adapter.completion.reset();
    auto result = adapter.apply_root_transition(owner, {});
    benchmark::DoNotOptimize(result);
  };
  for (auto _ : state) transition();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("64 snapshots");
  bench::per_call_counters(state, 20.0, transition);
}
BENCHMARK(BM_GoToJobRootTransitionOver64Snapshots);

}  // namespace

}  // namespace type9_dispatch_bench

// Stands outside the namespaces because a program's main belongs to the global scope, and there
// can be only one in each program.
QEL_BENCHMARK_MAIN();
