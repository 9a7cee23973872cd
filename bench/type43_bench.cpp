// Types 43 and 35 in a store of 2,000 of their actors (half of each type),
// each born by its birth with the game's type table holding their records, on
// a flat landscape. A frame of every owner's full tick (the prefix falls due
// on every frame of 300,000 µs: the Primary retarget, the acquisition, the
// world step and the motion) against 2 µs per actor-frame; one type-43
// actor's aim tick in its pursuit of a target ahead of it, which fires every
// call, against 2 µs. Each reports its heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/native_type43/aim.hpp"
#include "qel_game/families/native_type43/live.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/type43_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type43_bench {

namespace {

namespace ent = qel_game::entity;
namespace t43 = qel_game::native_type43;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;

// Actor ids run from 10 to 2009, so TARGET is 2020, past the last of them, and its entity can join
// the store without taking an actor's id.
constexpr std::uint32_t ACTORS = 2000;
constexpr std::uint32_t FIRST_ID = 10;
constexpr std::uint32_t SHOOTER = FIRST_ID;  // a type-43 actor
constexpr std::uint32_t TARGET = FIRST_ID + ACTORS + 10;
constexpr std::uint32_t FRAME = 300000;
constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;

// The constructor bears every actor first and adopts them in a second pass. An exception from a
// birth or a refused adoption ends it early with the reason in failure and owners incomplete, so a
// caller must find failure empty before it uses the store.
struct Searchers : testkit::Type43World {
  std::vector<qel_game::Type43Owner> owners;
  std::string failure;

  Searchers() {
    try {
      for (std::uint32_t i = 0; i < ACTORS; ++i) {
        // Rows of 64, 0x180 raw units apart. The last actor, i = 1999, stands in column 15 of row
        // 31, at x = 9856 and z = 16000; the largest x, in column 63, is 28288, which still fits a
        // signed 16-bit word.
        const auto x = static_cast<std::uint16_t>(0x1000 + 0x180 * (i % 64));
        const auto z = static_cast<std::uint16_t>(0x1000 + 0x180 * (i / 64));
        born(FIRST_ID + i, i % 2 == 0 ? 43 : 35, x, z);
      }
    } catch (const std::exception& e) {
      failure = e.what();
      return;
    }
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      auto adopted = t43::adopt(store, FIRST_ID + i);
      if (!adopted) {
        failure = "an actor was not adopted";
        return;
      }
      owners.push_back(*adopted);
    }
  }
  t43::Type43TickContext context() { return {FRAME, world.world_fx, world.cache, 0, nullptr}; }
};

// The shooter in its pursuit of TARGET, 1,024 raw units ahead of it on x.
void pursue(Searchers& s) {
  namespace ecs = qel_game::entity_collision_state;
  ent::Entity& e = *s.store.find_entity(SHOOTER);
  // This is a copy: the target and the style are changed in it, and the actor sees neither until
  // the whole context is stored back below.
  auto context = **e.behavior_context.known_value();
  context.target_handle_at_0x08 = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(TARGET);
  qel_game::entity_behavior::BehaviorStyle style = *context.active_style.audited();
  style.frame_address = PURSUING_STYLE;
  context.active_style.style = style;
  e.behavior_context = ecs::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(context);
  // The Secondary slot is emptied, while the chase in Primary and the aim in Tertiary get the same
  // handle as the context, so that all three agree on the target.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  qel_game::ChaseTargetTaskState chase;
  chase.private_state.tracked_entity_handle = TARGET;
  chase.private_state.direction = 1;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
  qel_game::AimAndFireTaskState aim;
  aim.private_state.mover_prefix.tracked_entity_handle = TARGET;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
  const std::uint64_t raw = e.position_raw();
  // The raw position packs x, y and z into 16-bit words from the lowest up. The cast keeps only
  // the low word, so a carry out of x cannot reach y; an x of 0x1000 becomes 0x1400.
  const qel_game::wander_near_location::RawPositionWords at{static_cast<std::int16_t>(raw + 1024),
                                                            static_cast<std::int16_t>(raw >> 16),
                                                            static_cast<std::int16_t>(raw >> 32)};
  // Appending comes after the last use of e, so nothing here relies on that reference once the
  // store has grown.
  s.store.append_live_entity(testkit::chase_target_entity(TARGET, at));
}

void BM_Type43FullFrame(benchmark::State& state) {
  Searchers s;
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  // Keeps the first reason only; later failures leave it as it is.
  std::string refused;
  auto frame = [&] {
    const t43::Type43TickContext context = s.context();
    for (qel_game::Type43Owner& owner : s.owners) {
      // A tick hands back the owner for the next frame, which replaces the stored one; when none
      // comes back the old owner stays and the frame counts as refused.
      t43::Type43Tick ticked = t43::live::tick_type43(s.store, owner, context);
      const bool full = ticked.outcome.kind == t43::Type43FrameOutcome::Kind::Advanced && ticked.outcome.callback_enabled;
      if ((!full || !ticked.owner) && refused.empty()) {
        refused = ticked.outcome.reason ? t43::debug_text(*ticked.outcome.reason) : "an actor's frame was not full";
      }
      if (ticked.owner) owner = *ticked.owner;
    }
    // Emptied every frame so that events do not pile up over the iterations.
    s.world.world_fx.events.clear();
  };
  // One untimed frame shows that every actor gets a full tick before anything is measured.
  frame();
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  bench::per_actor_frame_counters(state, frame, ACTORS, 2e-6);
  // The timed loop cannot stop from inside the lambda, so a refusal there is reported once it
  // ends.
  if (!refused.empty()) state.SkipWithError(refused.c_str());
}
BENCHMARK(BM_Type43FullFrame);

void BM_Type43AimTickWithAShot(benchmark::State& state) {
  Searchers s;
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  pursue(s);
  std::string refused;
  auto tick = [&] {
    const auto ticked = t43::aim::tick_type43_aim(false, s.store, s.world.world_fx, SHOOTER, FRAME, s.metadata(43));
    ent::Entity& shooter = *s.store.find_entity(SHOOTER);
    // The shots must be looked at before they are cleared below, since a shot in the list is the
    // proof that this call fired.
    if (refused.empty() && (!ticked || !shooter.native_aim || shooter.native_aim->shots.empty())) {
      refused = ticked ? "the aim tick fired no shot" : ticked.error();
    }
    if (shooter.native_aim) shooter.native_aim->shots.clear();
    // With the shots gone and the cadence back at 0, the next call starts as this one did.
    shooter.type43_runtime->cadence = 0;
    s.world.world_fx.events.clear();
  };
  tick();
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  // The reserve waits for the untimed tick, whose check has shown that native_aim exists; with
  // room for eight shots, growth of the list stays out of the timed allocations.
  s.store.find_entity(SHOOTER)->native_aim->shots.reserve(8);
  bench::per_actor_frame_counters(state, tick, 1, 2e-6);
  if (!refused.empty()) state.SkipWithError(refused.c_str());
}
BENCHMARK(BM_Type43AimTickWithAShot);

}  // namespace

}  // namespace type43_bench

QEL_BENCHMARK_MAIN();
