#pragma once

// The live chase: the Chase Target task of the families whose chase step
// works on the live world (the native ground profiles, the intro families
// 10/57, 16/128, 58/94, type 43 and the fish). `tick_chase_target_live_primary`
// visits the task, counts its lifetime, runs the family's chase step under an
// unwind guard and decides on a transition; `target_snapshot` reads the target
// for a step; `apply_post_mover_controller` sets the actor's drive by its
// distance to the target after a completed frame in range.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::chase_target::live_primary {

using entity_collision_state::RetailStateWord;

// The target as a chase step sees it this frame.
struct ChaseTargetSnapshot {
  std::uint64_t target_position = tagged_target_position(target_tag::GONE);
  bool present = false;
  RetailStateWord state_word{};  // these three only when present
  RawPositionWords position_raw{};
  hover::RawVelocity velocity_raw{};
  friend constexpr bool operator==(const ChaseTargetSnapshot&, const ChaseTargetSnapshot&) = default;
};

// The chasing actor's entity is gone.
struct ChaseActorMissing {
  friend constexpr bool operator==(ChaseActorMissing, ChaseActorMissing) = default;
};
// Something the chase needs is not known; the text names it.
struct ChaseUnresolved {
  std::string_view message;
  friend constexpr bool operator==(const ChaseUnresolved&, const ChaseUnresolved&) = default;
};
inline constexpr std::string_view CHASE_TARGET_DYING_BIT = "Chase target dying bit";
inline constexpr std::string_view CHASE_TARGET_STATE = "Chase target state";
inline constexpr std::string_view CHASE_ACTOR_AXIS = "Chase actor axis";
inline constexpr std::string_view CHASE_COMPONENT_TOPOLOGY = "Chase component topology";
inline constexpr std::string_view CHASE_POST_MOVER_TARGET = "Chase post-mover target";
inline constexpr std::string_view CHASE_SUB_A_DESCRIPTOR = "Chase Sub-A descriptor";
inline constexpr std::string_view CHASE_SUB_A_RUNTIME = "Chase Sub-A runtime";

using ChaseLiveFault = std::variant<ChaseActorMissing, ChaseUnresolved>;

// A live chase step's failure: the family's block, or one of the chase's own.
template <class Block>
using ChaseTargetLivePrimaryError = std::variant<Block, ChaseActorMissing, ChaseUnresolved>;

template <class Block>
ChaseTargetLivePrimaryError<Block> chase_error(const ChaseLiveFault& fault) {
  return std::visit([](const auto& f) { return ChaseTargetLivePrimaryError<Block>{f}; }, fault);
}

// The target `target_id` (first live entity with the id).
std::expected<ChaseTargetSnapshot, ChaseUnresolved> target_snapshot(const entity::EntityManager& manager,
                                                                    std::uint32_t target_id);

// The first two steps of a chase step: the tracked target while it is one
// to chase; none when the chase has no target (no id, an empty store, a
// target gone, dying or stateless), which ends it with InvalidTarget.
std::expected<std::optional<ChaseTargetSnapshot>, ChaseUnresolved> usable_target(const entity::EntityManager& manager,
                                                                                   std::uint32_t target_id);

// The proximity bands on x and z: far (4 world units or more on either),
// closing (within 4 but 3.5 or more on one) and near.
enum class ChaseProximityBand : std::uint8_t { Far, Closing, Near };
ChaseProximityBand chase_proximity_band(std::uint32_t dx, std::uint32_t dz);

// After a completed in-range frame. `entity_type` indexes the manager's
// per-type metadata.
std::expected<ChaseTargetCallbackResult, ChaseLiveFault> apply_post_mover_controller(entity::EntityManager& manager,
                                                                                     std::uint32_t actor_id,
                                                                                     std::uint32_t entity_type,
                                                                                     std::uint32_t target_id,
                                                                                     WanderNearPrivateState& state);

// What a tick did: nothing this frame (the task was not there to visit), or
// a visit, perhaps asking for a transition.
struct ChaseLiveTick {
  bool visited = false;
  std::optional<ChaseTargetTransitionRequest> request;
};

namespace detail {
entity::Entity* chase_actor(entity::EntityManager& manager, std::uint32_t actor_id);
std::string dropped_stop_line(std::uint32_t actor_id, std::string_view stop);
std::optional<ChaseTargetTransitionRequest> live_chase_transition(actor_task_owner::ActorTaskId task_id,
                                                                  std::uint32_t elapsed_ms,
                                                                  const ChaseTargetCallbackResult& result);
}  // namespace detail

// One frame. `step(state&, manager)` is the family's chase step on a copy of
// the private state; it returns a callback result or a
// ChaseTargetLivePrimaryError<Block>. A fatal stop inside the step is raised
// again once the visit is finished; when the actor or its task vanished
// meanwhile it is dropped instead, with a line in `verbose_lines` (what the
// family prints under --verbose).
template <class Block, class Step>
std::expected<ChaseLiveTick, ChaseTargetLivePrimaryError<Block>> tick_chase_target_live_primary(
    entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t elapsed_micros, Step&& step,
    std::vector<std::string>* verbose_lines = nullptr) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  using Error = ChaseTargetLivePrimaryError<Block>;
  constexpr auto CHASE = ActorTaskRuntimeFamily::ChaseTarget;
  entity::Entity* actor = detail::chase_actor(manager, actor_id);
  if (actor == nullptr) return std::unexpected(Error{ChaseActorMissing{}});
  const auto task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return ChaseLiveTick{};
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
  if (wrapper == nullptr || !wrapper->state || wrapper->state->family() != CHASE) return ChaseLiveTick{};
  if (!wrapper->flags.alive || wrapper->flags.in_callback) return ChaseLiveTick{};
  std::uint32_t elapsed_ms = 0;
  auto opened = task_callback::open_exact_task_visit<CHASE>(
      actor->actor_tasks, ActorTaskSlot::Primary, *task_id, [&](ChaseTargetTaskState& task) {
        actor_task_owner::advance_task_clock(task.lifetime.elapsed_ms, elapsed_micros);
        elapsed_ms = task.lifetime.elapsed_ms;
      });
  if (!opened) return ChaseLiveTick{};
  WanderNearPrivateState working = opened->private_state;
  std::optional<std::expected<ChaseTargetCallbackResult, Error>> stepped;
  std::optional<std::string> caught;
  try {
    stepped.emplace(step(working, manager));
  } catch (const qel_core::FatalStop& stop) {
    // Kept until the visit is finished, then raised again.
    caught = stop.what();
  }
  actor = detail::chase_actor(manager, actor_id);
  auto drop_stop = [&] {
    if (caught && verbose_lines != nullptr) verbose_lines->push_back(detail::dropped_stop_line(actor_id, *caught));
  };
  if (actor == nullptr) {
    drop_stop();
    return std::unexpected(Error{ChaseActorMissing{}});
  }
  // The state as the visit opened it, with the step's private state.
  ChaseTargetTaskState& written = *opened;
  written.private_state = working;
  task_callback::write_back_exact_task_state<CHASE>(actor->actor_tasks, ActorTaskSlot::Primary, *task_id, written);
  const auto* still = actor->actor_tasks.wrappers().find(*task_id);
  if (still == nullptr || !still->flags.in_callback) {
    drop_stop();
    return ChaseLiveTick{};
  }
  const bool alive = actor->actor_tasks.finish_exact_visit(*task_id);
  if (caught) qel_core::fatal_stop(*caught);
  if (!*stepped) return std::unexpected(std::move(stepped->error()));
  ChaseLiveTick tick;
  tick.visited = true;
  if (alive) tick.request = detail::live_chase_transition(*task_id, elapsed_ms, **stepped);
  return tick;
}

}  // namespace qel_game::chase_target::live_primary
