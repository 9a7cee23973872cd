// The ground mover step's cost over 1,000 walking creatures of one level,
// with the real frame machine and the classifier caches warm: a K/L profile
// (A to E and L) and a plain one (A to E), against 2 µs per actor-frame; the
// same over the families' own profiles, 1,000 creatures born by their
// constructors: the type-33 guards (A to E, H, K and L) and the type-109
// creatures (A to E). Then the walking steps' own work (the shared retarget's
// and the guard wander's visit, clock, retarget and write-back) with a mover
// that refuses at once, against 0.4 µs. Every benchmark reports the heap
// allocations it made per actor-frame, which must be 0 in the steady state:
// the K/L components are worked on where the record keeps them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_ground_actor/guard_wander.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_walker.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace ground_mover_bench {

namespace {

namespace nga = qel_game::native_ground_actor;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::wander_near_location::WanderNearPrivateState;

constexpr std::size_t ACTORS = 1000;

// One level's herd of profile P: the prototype's type, terrain and world
// effects serve every creature.
template <class P>
struct Herd {
  testkit::GroundWalker proto{P::ENTITY_TYPE};
  std::vector<qel_game::entity::Entity> actors;
  std::vector<WanderNearPrivateState> targets;

  Herd() {
    proto.set_topology(nga::mover::find_ground_mover_row(P::ENTITY_TYPE)->topology);
    actors.reserve(ACTORS);
    targets.reserve(ACTORS);
    for (std::size_t i = 0; i < ACTORS; ++i) {
      qel_game::entity::Entity e = proto.actor();
      e.id = static_cast<std::uint32_t>(i + 1);
      e.position.set(0, 16.0f + static_cast<float>(i % 200));
      e.position.set(2, 16.0f + static_cast<float>(i / 200) * 40.0f);
      proto.kit.state().records[e.id] = proto.kit.state().records[testkit::GroundWalker::ID];
      // Each heads for a point 16 world units along x from where it stands.
      WanderNearPrivateState t = proto.w.target;
      t.target_position_raw[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(e.position[0] * 256.0f) + 0x1000);
      t.target_position_raw[2] = static_cast<std::int16_t>(static_cast<std::uint16_t>(e.position[2] * 256.0f));
      targets.push_back(t);
      actors.push_back(std::move(e));
    }
  }
};

template <class P>
void run_herd(benchmark::State& state) {
  Herd<P> herd;
  const nga::mover::NativeGroundMoverInput input = herd.proto.input();
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      benchmark::DoNotOptimize(nga::mover::run<P>(herd.actors[i], herd.proto.fx, input, herd.targets[i]));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
}

void BM_GroundMoverKL1000(benchmark::State& state) { run_herd<testkit::WalkerProfile<107>>(state); }
BENCHMARK(BM_GroundMoverKL1000);
void BM_GroundMoverPlain1000(benchmark::State& state) { run_herd<testkit::WalkerProfile<105>>(state); }
BENCHMARK(BM_GroundMoverPlain1000);

// The step around the mover: a profile whose metadata check refuses ends the
// mover before it does anything, so what is left is the step's own.
struct RefusingProfile : testkit::WalkerProfile<107> {
  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return false; }
};

void BM_SharedRetargetOwnWork1000(benchmark::State& state) {
  Herd<RefusingProfile> herd;
  qel_game::SharedRetargetTaskState task;
  task.private_state = herd.proto.w.target;
  task.lifetime_ms = 0xFFFFFFFFu;
  for (auto& actor : herd.actors) {
    actor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(task));
  }
  const nga::NativeGroundStepInput input = herd.proto.step_input();
  auto frame = [&] {
    for (auto& actor : herd.actors) {
      benchmark::DoNotOptimize(nga::live::tick_primary<RefusingProfile>(actor, input, herd.proto.fx));
    }
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 400e-9);
}
BENCHMARK(BM_SharedRetargetOwnWork1000);

// 1,000 creatures of profile P born by their family's constructor, 4 units
// apart on the flat land, each heading for a point 16 world units along x.
template <class P>
struct BornHerd {
  testkit::GroundFamilyWorld world;
  std::vector<WanderNearPrivateState> targets;
  qel_game::world_fx::WorldFx fx;
  bool born = true;

  BornHerd() {
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      qel_game::entity::Entity e = world.prepared(10 + i, P::ENTITY_TYPE, i, 16.0f + static_cast<float>(i % 50) * 4.0f,
                                                  16.0f + static_cast<float>(i / 50) * 8.0f);
      const auto input = world.input(e);
      const bool published = P::ENTITY_TYPE == 33 ? qel_game::native_type30::publish_authored_type30(input, world.random).has_value()
                                                  : qel_game::native_type31::publish_native_type31(input, world.random).has_value();
      born = born && published;
      WanderNearPrivateState t;
      const std::uint64_t raw = e.position_raw();
      t.target_position_raw = {static_cast<std::int16_t>(static_cast<std::uint16_t>(raw) + 0x1000),
                               static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 16)),
                               static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 32))};
      targets.push_back(t);
      world.store.append_live_entity(std::move(e));
    }
  }
  qel_game::entity::Entity& actor(std::size_t i) { return world.store.entities()[i]; }
  nga::mover::NativeGroundMoverInput input() {
    return {.wave_clock = 0, .metadata = world.metadata(P::ENTITY_TYPE), .terrain = world.terrain,
            .elapsed_micros = 20000, .frame_micros = 20000, .start_flag = true};
  }
  nga::NativeGroundStepInput step_input() {
    return {.wave_clock = 0, .metadata = world.metadata(P::ENTITY_TYPE), .terrain = world.terrain,
            .step_micros = 20000, .elapsed_micros = 20000, .draw = true};
  }
};

template <class P>
void run_born_herd(benchmark::State& state) {
  BornHerd<P> herd;
  if (!herd.born) {
    state.SkipWithError("not every creature was born");
    return;
  }
  const nga::mover::NativeGroundMoverInput input = herd.input();
  std::uint64_t refused = 0;
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) {
      refused += nga::mover::run<P>(herd.actor(i), herd.fx, input, herd.targets[i]).has_value() ? 0 : 1;
    }
  };
  frame();
  if (refused != 0) {
    state.SkipWithError(nga::debug_text(nga::mover::run<P>(herd.actor(0), herd.fx, input, herd.targets[0]).error()).c_str());
    return;
  }
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
  benchmark::DoNotOptimize(refused);
}

void BM_GroundMoverType33KL1000(benchmark::State& state) {
  run_born_herd<qel_game::native_type30::Type33Profile>(state);
}
BENCHMARK(BM_GroundMoverType33KL1000);
void BM_GroundMoverType109Plain1000(benchmark::State& state) {
  run_born_herd<qel_game::native_type31::Type109Profile>(state);
}
BENCHMARK(BM_GroundMoverType109Plain1000);

// The walking steps' own work over the born guards, their mover refused at once.
struct RefusingType33 : qel_game::native_type30::Type33Profile {
  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return false; }
};

// Each born guard's Primary slot holds a task of `FAMILY` toward its point;
// a frame is one call of `step` for every guard.
template <ActorTaskRuntimeFamily FAMILY, class Task, class Step>
void run_born_own_work(benchmark::State& state, Task task, Step step) {
  BornHerd<RefusingType33> herd;
  if (!herd.born) {
    state.SkipWithError("not every creature was born");
    return;
  }
  for (std::size_t i = 0; i < ACTORS; ++i) {
    task.private_state = herd.targets[i];
    herd.actor(i).actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                               ActorTaskRuntime::make<FAMILY>(task));
  }
  const nga::NativeGroundStepInput input = herd.step_input();
  auto frame = [&] {
    for (std::size_t i = 0; i < ACTORS; ++i) benchmark::DoNotOptimize(step(herd.actor(i), input, herd.fx));
  };
  bench::per_actor_frame_counters(state, frame, ACTORS, 400e-9);
}

void BM_GuardWanderOwnWork1000(benchmark::State& state) {
  run_born_own_work<ActorTaskRuntimeFamily::OrdinaryType9Wander>(state, qel_game::OrdinaryType9WanderTaskState{},
                                                                 &nga::guard::tick_wander_primary<RefusingType33>);
}
BENCHMARK(BM_GuardWanderOwnWork1000);

void BM_Type33SharedRetargetOwnWork1000(benchmark::State& state) {
  qel_game::SharedRetargetTaskState task;
  task.lifetime_ms = 0xFFFFFFFFu;
  run_born_own_work<ActorTaskRuntimeFamily::SharedRetarget>(state, task, &nga::live::tick_primary<RefusingType33>);
}
BENCHMARK(BM_Type33SharedRetargetOwnWork1000);

// 500 walkers in their pursuit graphs, each after a target of its own 24
// world units ahead, chaser and target side by side in store order.
void BM_ChaseTick500(benchmark::State& state) {
  using Profile = testkit::WalkerProfile<107>;
  constexpr std::size_t CHASERS = ACTORS / 2;
  testkit::ChasingWalker proto;
  qel_game::entity::EntityManager store;
  store.type_metadata = proto.store.type_metadata;
  for (std::size_t i = 0; i < CHASERS; ++i) {
    const auto id = static_cast<std::uint32_t>(2 * i + 1);
    qel_game::entity::Entity e = proto.actor();
    e.id = id;
    e.position.set(0, 16.0f + static_cast<float>(i % 100) * 2.0f);
    e.position.set(2, 16.0f + static_cast<float>(i / 100) * 40.0f);
    proto.kit.state().records[id] = proto.kit.state().records[testkit::GroundWalker::ID];
    testkit::make_chaser(e, proto.w.target, id + 1, 0);
    const qel_game::wander_near_location::RawPositionWords target_raw = {
        static_cast<std::int16_t>(static_cast<std::uint16_t>(e.position[0] * 256.0f) + 0x1800),
        static_cast<std::int16_t>(e.position[1] * 256.0f),
        static_cast<std::int16_t>(static_cast<std::uint16_t>(e.position[2] * 256.0f))};
    store.append_live_entity(std::move(e));
    store.append_live_entity(testkit::chase_target_entity(id + 1, target_raw));
  }
  const nga::NativeGroundStepInput input = proto.step_input();
  std::uint64_t reselections = 0;
  auto frame = [&] {
    for (std::size_t i = 0; i < CHASERS; ++i) {
      const auto r = nga::search::tick_primary<Profile>(store, static_cast<std::uint32_t>(2 * i + 1), input, proto.fx);
      if (!r) state.SkipWithError(nga::debug_text(r.error()).c_str());
      reselections += r && *r ? 1 : 0;
    }
  };
  bench::per_actor_frame_counters(state, frame, CHASERS, 2e-6);
  benchmark::DoNotOptimize(reselections);
}
BENCHMARK(BM_ChaseTick500);

}  // namespace

}  // namespace ground_mover_bench

QEL_BENCHMARK_MAIN();
