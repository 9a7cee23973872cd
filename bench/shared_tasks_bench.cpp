// The shared movement tasks' own cost, without the family's mover: one
// shared target route step and one chase step (both with a mover that
// returns at once), against 0.4 µs each; then a store of 1,000 actors of
// which 50 search for a target and 50 guard, with the candidate lists built
// once a frame, against 2 µs per actor-frame. Nobody is found, so every frame
// does the whole search. Then an aim-and-fire transaction that ends at its
// cadence draw, against 0.4 µs, and one follow-beacons acquisition over a
// store of 2,000 entities, a tenth of them beacons and none in range, against
// 2 µs. Every benchmark reports its heap allocations per step, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/shared_target_route.hpp"
#include "bench_main.hpp"

namespace shared_tasks_bench {

namespace {

namespace route = qel_game::shared_target_route;
namespace chase = qel_game::chase_target;
namespace guard = qel_game::guard_location_owner;
namespace live = qel_game::search_attack_live;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::entity_collision_state::CommonAxisDescriptor;
using qel_game::entity_collision_state::RetailRuntimeValue;
using qel_game::wander_near_location::pack_position_words;
using qel_game::wander_near_location::WanderNearPrivateState;

// Also the number of steps in one frame of BM_SearchAndGuard1000, where entity ids run from 1 to
// ACTORS.
constexpr std::size_t ACTORS = 1000;

WanderNearPrivateState tracking(std::uint32_t id) {
  WanderNearPrivateState s;
  s.tracked_entity_handle = id;
  return s;
}
// The searching and guarding actors look for this bit, and the set-up gives it to none of the
// actors, so no search can stop early on a match.
constexpr std::uint32_t NOBODYS_CAPABILITY = 0x1000;

// The time per step against `target` seconds, and the heap allocations of
// `steps_run` more steps taken after the timed ones (counted apart from the
// benchmark's own bookkeeping).
template <class Step>
void step_counters(benchmark::State& state, std::uint64_t steps, double target, std::uint64_t steps_per_call,
                   Step&& step) {
  // kIsRate divides the steps by the elapsed time and kInvert turns the result over, which leaves
  // seconds per step: 1,000 steps in 0.4 ms read as 400 ns.
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Only reported beside the measured time; nothing here compares the two or fails the run.
  state.counters["target"] = target;
  constexpr int CALLS = 100;
  // Read after the two counters above are stored, because adding a counter can itself allocate.
  // The second reading is also clear of this: the right side of an assignment is evaluated before
  // the left, so the new counter's entry is made after it.
  const std::uint64_t before = bench::allocations.load();
  for (int k = 0; k < CALLS; ++k) step();
  // One call may cover many steps. For the frame of 1,000 actors the divisor is 100 * 1,000, so a
  // single allocation in every frame shows as 0.001, not 1.
  state.counters["allocations_per_step"] =
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(CALLS * steps_per_call);
}

// Times `step` once per iteration against `target` seconds.
template <class Step>
void time_steps(benchmark::State& state, double target, Step&& step) {
  // The same callable is used for the timed loop and then for the allocation count, so state it
  // captures by reference carries on from one to the other. A step must therefore be repeatable
  // any number of times.
  std::uint64_t steps = 0;
  for (auto _ : state) {
    step();
    ++steps;
  }
  step_counters(state, steps, target, 1, step);
}

void BM_RouteStepWithoutMover(benchmark::State& state) {
  // One state serves every step and is changed in place by the callback, as a live actor's would
  // be from frame to frame.
  WanderNearPrivateState s = tracking(5);
  // The call context holds a pointer to this value, so it has to outlive the context and every
  // step.
  const auto axis = RetailRuntimeValue<CommonAxisDescriptor>::known({256, 0});
  const route::SharedTargetRouteTargetSnapshot target{true, 1, 0xFFFFFFFFu, 0, 0};
  const route::SharedTargetRouteCallContext context{{ActorTaskSlot::Primary, 1}, &axis, 3, 20000, 1};
  // Actor and goal stay 100 raw units apart on the first axis. Nothing moves the actor between
  // steps, so the geometry is the same each time.
  const std::uint64_t actor = pack_position_words({1000, 0, 1000});
  const std::uint64_t goal = pack_position_words({1100, 0, 1000});
  const auto step = [&] {
    // The mover passed in succeeds at once without touching the state, which leaves only the route
    // callback's own work in the figure.
    auto r = route::evaluate_shared_target_route_callback(
        s, context, target, actor, goal, [](WanderNearPrivateState&) -> std::expected<bool, int> { return true; }, 1,
        2);
    benchmark::DoNotOptimize(r);
  };
  time_steps(state, 400e-9, step);
}
BENCHMARK(BM_RouteStepWithoutMover);

void BM_ChaseStepWithoutMover(benchmark::State& state) {
  WanderNearPrivateState s = tracking(5);
  const chase::ChaseTargetFrameInput input{1, ActorTaskSlot::Primary, 3, 7680, 20000, 0, {1000, 0, 1000}, 0};
  const std::uint64_t goal = chase::tagged_target_position(chase::target_tag::USABLE, {1100, 0, 1000});
  const auto step = [&] {
    // Both callables answer with constants: the frame always ends as Complete and the last one
    // always gives 4, so no mover work enters the time.
    auto r = chase::evaluate_chase_target_callback(
        s, input, goal, chase::ChaseTargetInstance::Flyers,
        []() -> std::expected<chase::ChaseFrameEnd, int> { return chase::ChaseFrameEnd::Complete; }, [] { return 4; });
    benchmark::DoNotOptimize(r);
  };
  time_steps(state, 400e-9, step);
}
BENCHMARK(BM_ChaseStepWithoutMover);

void BM_SearchAndGuard1000(benchmark::State& state) {
  qel_game::entity::EntityManager manager;
  // Entity type 20 is used as an index, so the table needs 21 entries, 0 to 20.
  manager.type_metadata.resize(21);
  // Both coordinates depend only on i modulo 250, so the 1,000 actors stand on 250 points, four to
  // a point; actors 0, 250, 500 and 750 share one.
  for (std::size_t i = 0; i < ACTORS; ++i) {
    qel_game::entity::Entity e;
    e.id = static_cast<std::uint32_t>(i + 1);
    e.entity_type = 20;
    e.position = {static_cast<float>(i % 250), 0.0f, static_cast<float>((i * 7) % 250)};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::known({4096, 0});
    // Remainder 0 gives 1,000 / 20 = 50 searchers and remainder 10 gives 50 guards. The other 900
    // get no task and serve only as entities to be screened.
    if (i % 20 == 0) {
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                        qel_game::TargetAcquisitionTaskState{4000, NOBODYS_CAPABILITY, 0}));
    } else if (i % 20 == 10) {
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                        qel_game::GuardLocationAcquisitionTaskState{NOBODYS_CAPABILITY}));
    }
    manager.append_live_entity(e);
  }
  qel_game::world_fx::WorldFx world;
  // Declared outside the frame so that their storage is reused. Lists local to the frame would
  // allocate each time and spoil the zero allocation count.
  std::vector<qel_game::search_attack::SearchAttackCandidate> search_list;
  std::vector<guard::acquisition::GuardLocationEntityRef> guard_list;
  // The lists have to be filled before the actors tick, since each tick is handed a pointer to its
  // list instead of building one of its own.
  const auto frame = [&] {
    qel_game::search_attack::search_attack_live_list_snapshot(manager.entities(), search_list);
    guard::acquisition::guard_location_candidates(manager.entities(), guard_list);
    // The remainders must match those of the set-up loop, or a tick would go to an actor without
    // the task it expects.
    for (std::size_t i = 0; i < ACTORS; ++i) {
      const auto id = static_cast<std::uint32_t>(i + 1);
      if (i % 20 == 0) {
        benchmark::DoNotOptimize(live::apply_search_attack_acquisition_live(manager, id, world, true, &search_list));
      } else if (i % 20 == 10) {
        benchmark::DoNotOptimize(guard::native::tick_native_guard_acquisition(manager, id, 0, world, &guard_list));
      }
    }
  };
  frame();  // the lists take their capacity
  std::uint64_t actor_frames = 0;
  for (auto _ : state) {
    frame();
    // Idle actors count too. The 2 µs target is thus 2 ms for a whole frame, or about 20 µs for
    // each of the 100 actors that tick, list building included.
    actor_frames += ACTORS;
  }
  // A step here is one actor's frame.
  step_counters(state, actor_frames, 2e-6, ACTORS, frame);
}
BENCHMARK(BM_SearchAndGuard1000);

// The child's answers until the cadence draw: the source is there, the
// counter commits, the draw misses (1 % 50).
void BM_AimAndFireEndingAtCadenceDraw(benchmark::State& state) {
  namespace aim = qel_game::aim_and_fire_transaction;
  namespace emitter = qel_game::generic_projectile_emitter;
  // A period of 1000 with 20 elapsed gives 1000 / 20 = 50, the modulus of the draw. The draw
  // answered below is 1, and 1 % 50 is not 0, so it misses.
  emitter::GenericEmitterRequest request;
  request.method = 3;
  request.source_id = 7;
  request.target_id = 9;
  request.cadence_period = 1000;
  request.elapsed = 20;
  request.cadence_counter = 500;
  // The 7 repeats the request's source_id, and the lookup answer below gives 7 again, so that all
  // three speak of the same source.
  const aim::AimAndFireEmitterSetup setup{request, {7, {ActorTaskSlot::Tertiary, 4}}, {}, {}, 100, 200};
  const auto transaction = [&] {
    // A new machine is built for each step, so the build is part of the measured time. The result
    // is dereferenced unchecked: the setup has to be one that build accepts.
    auto machine = *aim::AimAndFireEmitterMachine::build(setup);
    // The machine is driven by turns: poll yields an action, resume supplies its answer. Any
    // result other than a wrapped child action ends the transaction and is returned to the caller.
    for (;;) {
      auto polled = machine.poll();
      const auto* wrapped = std::get_if<aim::poll_result::WrappedChildAction>(&polled);
      if (wrapped == nullptr) return polled;
      // A plain commit answers most phases; only the source lookup and the random draw need a body
      // of their own. The receipt repeats the phase it answers.
      emitter::GenericEmitterReceipt answer{wrapped->child.phase, emitter::receipt::Commit{}};
      if (wrapped->child.phase == emitter::GenericEmitterPhase::LookupEntrySource) {
        answer.body = emitter::receipt::Lookup{true, 7, 1, {}};
      } else if (wrapped->child.phase == emitter::GenericEmitterPhase::DrawCadenceRandom) {
        answer.body = emitter::receipt::Draw{1};
      }
      // The lease, transaction id and sequence number are copied from the action just polled, and
      // the child's own transaction id goes in the inner receipt, so each answer is tied to its
      // request at both levels.
      benchmark::DoNotOptimize(machine.resume({wrapped->lease, wrapped->transaction_id, wrapped->action_sequence},
                                              {wrapped->phase, aim::parent_receipt::Child{wrapped->child.transaction_id, answer}}));
    }
  };
  time_steps(state, 0.4e-6, [&] { benchmark::DoNotOptimize(transaction()); });
}
BENCHMARK(BM_AimAndFireEndingAtCadenceDraw);

void BM_FollowBeaconsAcquisition2000(benchmark::State& state) {
  namespace beacons = qel_game::follow_beacons;
  using qel_game::entity_collision_state::RetailOptional;
  constexpr std::size_t ENTITIES = 2000;
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata metadata;
  qel_game::entity_collision_state::CommonMoverComponentTopology topology;
  topology.sub_a = true;
  metadata.topology = RetailRuntimeValue<qel_game::entity_collision_state::CommonMoverComponentTopology>::known(topology);
  metadata.propulsion = RetailOptional<qel_game::entity_collision_state::SubAPropulsionDescriptor>::known(
      qel_game::entity_collision_state::SubAPropulsionDescriptor{0, 0, 300});
  // The nearest beacon is entity index 5 at (25, 5, 20), while the actor stands at (1, 5, 1).
  // Widening this radius or moving the grid closer could bring a beacon into range and change what
  // is measured.
  metadata.target_acquisition.search_radius_raw = 0x400;
  std::vector<qel_game::entity::Entity> entities(ENTITIES);
  for (std::size_t i = 0; i < ENTITIES; ++i) {
    qel_game::entity::Entity& e = entities[i];
    e.id = static_cast<std::uint32_t>(i + 1);
    e.state_flags = {0x1, 0xFFFFFFFFu};
    // Ten rows of 200: the first coordinate runs from 20 to 219 and the third from 20 to 200,
    // which leaves the corner by the origin free for the actor.
    e.position = {static_cast<float>(i % 200) + 20.0f, 5.0f, static_cast<float>(i / 200) * 20.0f + 20.0f};
    // Indices 5, 15 and so on up to 1995 make 200 beacons. Index 0, the actor, is never one of
    // them.
    if (i % 10 == 5) {
      e.capability_flags = beacons::BEACON_CAPABILITY_BIT;
      e.beacon_score = 3;
    }
  }
  // A reference into the vector, good for the set-up only: the entity is moved into the store
  // below. From then on the actor is reached by its id, 1.
  qel_game::entity::Entity& actor = entities.front();
  actor.position = {1.0f, 5.0f, 1.0f};
  // The program and its style are both looked up under 33 and dereferenced without a check, so the
  // two numbers have to change together and must exist.
  const auto* program = qel_game::entity_behavior::audited_behavior_program(33);
  actor.behavior_context = RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
      *qel_game::entity_behavior::BehaviorContextRuntime::named_audited(*program, 0, {}, {}, {},
                                                                        *qel_game::entity_behavior::audited_behavior_style(33, 0)));
  // Has to be known before the task set-up below, which dereferences this value and passes its
  // address.
  actor.propulsion_runtime = RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(qel_game::entity::SubAPropulsionRuntime{});
  actor.sub_h_runtime = RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
      *qel_game::sub_h_external_frame::SubHRuntimeState::create(1));
  qel_formats::world_random::WorldRandom random{1};
  (void)beacons::apply_follow_beacons_acquiring_task_setup(
      actor.actor_tasks, {{}, metadata, &**actor.propulsion_runtime.known_value(), nullptr}, random);
  qel_game::entity::EntityManager store;
  // The entities move in only after the actor's acquiring task is set up, so the task goes into
  // the store with it.
  for (qel_game::entity::Entity& e : entities) store.append_live_entity(std::move(e));
  const auto acquisition = [&] {
    return beacons::live_acquisition::tick_follow_beacons_live_acquisition(store, metadata, 1, random);
  };
  // Calls the acquisition twice: once to see that it succeeds, then again to see that no beacon
  // was published. Both run before the timing, and a published beacon would mean the steps no
  // longer measure a search that finds nothing.
  if (!acquisition() || acquisition()->published_beacon) state.SkipWithError("the acquisition did not run empty");
  time_steps(state, 2e-6, [&] { benchmark::DoNotOptimize(acquisition()); });
}
BENCHMARK(BM_FollowBeaconsAcquisition2000);

}  // namespace

}  // namespace shared_tasks_bench

QEL_BENCHMARK_MAIN();
