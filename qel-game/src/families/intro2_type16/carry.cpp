/*
 * Joins the walkers to the captors' shared carry in both directions. Inward, it supplies a table
 * of callbacks through which the carry and the capture root check a walker, move it and choose its
 * behaviour again. Outward, it runs a frame of the carry or its acquisition for the walker's own
 * tick and, once the carry has ended, the root. Walker refusals are wrapped as carry blocks on the
 * way in, and carry refusals as walker frame blocks on the way out. Movement and reselection draw
 * from the one random stream in the world effects, so the order of calls affects the results.
 */
#include "qel_game/families/intro2_type16/carry.hpp"

#include <utility>

#include "qel_game/families/intro2_type16/behavior.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type16::carry {

namespace {

namespace nac = native_actor_capture;
using nac::CaptureTaskBlock;
using nac::CarryStepInput;

// A walker's block as the carry reports it: the shared kinds kept inside.
CaptureTaskBlock carry_block(const WalkerFrameBlock& block) {
  // The reason is "Ground" for every walker refusal; a kind with no shared counterpart leaves
  // `inner` empty.
  CaptureTaskBlock carried{"Ground", {}};
  if (auto ground = ground_block_of(block)) carried.inner.push_back(std::move(*ground));
  return carried;
}

WalkerFrameBlock capture_task(CaptureTaskBlock block) {
  frame_block::CaptureTask boxed;
  boxed.boxed.push_back(std::move(block));
  return {std::move(boxed)};
}

// The walker's frame of a carry step; the carry has no wave clock.
mover::WalkerFrameContext walker_frame(const CarryStepInput& input) {
  // The time fields change names here: the carry's step_micros becomes elapsed_micros, and its own
  // elapsed_micros becomes sub_d_micros. carry_primary does the reverse, so the two mappings must
  // be changed together.
  return {.metadata = input.metadata,
          .terrain = input.terrain,
          .elapsed_micros = input.step_micros,
          .sub_d_micros = input.elapsed_micros,
          .mover_flag = input.draw,
          .wave_clock = std::nullopt};
}

template <bool TYPE128>
nac::CaptorKindOperations captor_operations() {
  nac::CaptorKindOperations ops;
  ops.allocation = [](const entity::EntityManager& m, const entity::Entity& captor) {
    // Type 128 is row 1 and type 16 row 0. Testing the row first keeps a walker of one type from
    // passing as the other kind, even if its allocation is valid.
    return type16_row(captor) == (TYPE128 ? 1 : 0) && type16_manager_allocation_authenticates(m, captor.id).first;
  };
  ops.metadata = [](const entity::EntityTypeRuntimeMetadata& m) {
    return native::authenticate_metadata(TYPE128, m).has_value();
  };
  ops.reselect = [](entity::EntityManager& m, std::uint32_t id, const nac::CaptureHost& host) {
    // Without world effects there is no random stream to choose with, so this fails before the
    // actor is touched.
    if (host.world_fx == nullptr) return false;
    // Not forced, so true does not prove a new choice: an actor whose cargo bit is still set
    // succeeds and keeps its behaviour.
    return behavior::reselect(m, id, host.game_tick, host.world_fx->random, false).has_value();
  };
  ops.tick_primary = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                        world_fx::WorldFx& world) -> std::expected<bool, CaptureTaskBlock> {
    entity::Entity* actor = m.find_entity(id);
    if (actor == nullptr) return std::unexpected(CaptureTaskBlock{"Allocation", {}});
    const auto walked = live::tick_primary(*actor, walker_frame(input), world.random);
    if (!walked) return std::unexpected(carry_block(walked.error()));
    return *walked;
  };
  ops.pursue = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                  world_fx::WorldFx& world) -> std::expected<std::uint32_t, CaptureTaskBlock> {
    const auto walked =
        walker_live::pursue_person(mover::type16_mover_row(), m, id, walker_frame(input), world.random);
    if (!walked) return std::unexpected(carry_block(walked.error()));
    return *walked ? nac::ROUTE_ENDED : nac::ROUTE_GOES_ON;
  };
  ops.follow = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                  wander_near_location::WanderNearPrivateState& route, const nac::FollowTarget& target,
                  world_fx::WorldFx& world) -> std::expected<bool, CaptureTaskBlock> {
    entity::Entity* actor = m.find_entity(id);
    if (actor == nullptr) return std::unexpected(CaptureTaskBlock{"Allocation", {}});
    const auto moved = mover::run_walker_mover(mover::type16_mover_row(), *actor, walker_frame(input), world.random,
                                               route, target);
    if (!moved) return std::unexpected(carry_block(moved.error()));
    return *moved;
  };
  return ops;
}

}  // namespace

const native_actor_capture::CaptorKindOperations& captor_kind(bool is_type_128) {
  // Each table is built once, on first use, and lives until the program ends, so callers may keep
  // the reference.
  static const nac::CaptorKindOperations TYPE16 = captor_operations<false>();
  static const nac::CaptorKindOperations TYPE128 = captor_operations<true>();
  return is_type_128 ? TYPE128 : TYPE16;
}

mover::WalkerStepResult carry_primary(entity::EntityManager& manager, std::uint32_t id,
                                      const mover::WalkerFrameContext& frame, WalkerTickContext& context,
                                      WalkerDyingSlot& dying) {
  const CarryStepInput input{.metadata = frame.metadata,
                             .terrain = frame.terrain,
                             .step_micros = frame.elapsed_micros,
                             .elapsed_micros = frame.sub_d_micros,
                             .draw = frame.mover_flag};
  // `context.world_fx` is dereferenced unchecked, so the caller must have set it.
  auto carried = nac::carry_tasks::tick_primary(manager, id, input, *context.world_fx);
  if (!carried) return std::unexpected(capture_task(std::move(carried.error())));
  // False means the carry goes on, and the root must not run yet. A 5000 ms wander in 125 ms steps
  // leaves here for about 40 frames first.
  if (!*carried) return false;
  const nac::CaptureHost host{.task_custody = context.custody,
                              .resource_cache = context.resource_cache,
                              .world_fx = context.world_fx,
                              .scheduler_record = nullptr,
                              .word64 = 0,
                              .word16 = 0,
                              .game_tick = context.tick,
                              .flag = true};
  auto root = nac::frame_capture_root(manager, id, false, host);
  // By now the carry has already advanced, so a refusal from the root does not mean an untouched
  // frame.
  if (!root) return std::unexpected(WalkerFrameBlock{frame_block::Capture{root.error()}});
  // Written only when the root hands back an owner; otherwise the caller's slot keeps what it
  // held.
  if (*root) dying = std::move(*root);
  // Still false after the root has run, because the root itself has already chosen the next
  // behaviour.
  return false;
}

WalkerResult acquire(entity::EntityManager& manager, std::uint32_t id, WalkerTickContext& context) {
  // Here a value means failure, the opposite of the carry's tick_primary, whose result is true
  // when it holds a value.
  if (auto failed = nac::carry_tasks::acquire(manager, id, *context.world_fx)) {
    return std::unexpected(capture_task(std::move(*failed)));
  }
  return {};
}

}  // namespace qel_game::intro2_type16::carry
