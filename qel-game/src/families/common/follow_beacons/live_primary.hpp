#pragma once

// One frame of a beacon follower: visit its following task (counting the
// 9000 ms lifetime), run the family's mover step toward the beacon, write the
// tracked target back and decide whether the following ends. Every ground
// family that follows beacons instantiates it with its own mover step and
// block type.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::follow_beacons::live_primary {

using entity_collision_state::RetailStateWord;

// The beacon as the mover step sees it.
struct FollowBeaconSnapshot {
  bool found = false;
  RetailStateWord state_word{};
  std::uint32_t position_xy = 0;  // raw x in the low, y in the high half
  std::uint16_t position_z = 0;
  std::uint32_t velocity_xy = 0;
  std::uint16_t velocity_z = 0;
  std::uint64_t position_raw = 0;  // packed, for the range test
  friend constexpr bool operator==(const FollowBeaconSnapshot&, const FollowBeaconSnapshot&) = default;
};

namespace outcome {
template <class Block>
struct Blocked {
  Block block;
};
struct ActorMissing {};
struct NotScheduled {};
struct CommonAxisUnresolved {};
struct TargetStateUnresolved {};
struct Continue {
  std::optional<FollowBeaconsFollowingTransitionRequest> request;
};
}  // namespace outcome

template <class Block>
using FollowBeaconsPrimaryOutcome =
    std::variant<outcome::Blocked<Block>, outcome::ActorMissing, outcome::NotScheduled, outcome::CommonAxisUnresolved,
                 outcome::TargetStateUnresolved, outcome::Continue>;

namespace detail {
entity::Entity* following_actor(std::span<entity::Entity> entities, std::uint32_t id);
bool following_scheduled(const entity::Entity& actor);
FollowBeaconSnapshot beacon_snapshot(std::span<const entity::Entity> entities, std::uint32_t beacon_id);

// What the frame decides once the mover step has run, in its order.
enum class FollowingDecision : std::uint8_t { Request, Continue, TargetStateUnresolved, CommonAxisUnresolved };
struct FollowingVerdict {
  FollowingDecision decision = FollowingDecision::Continue;
  FollowBeaconsFollowingTransitionReason reason = FollowBeaconsFollowingTransitionReason::None;
};
FollowingVerdict decide_following(const entity::Entity& actor, const FollowBeaconSnapshot& beacon,
                                  bool propulsion_applied, task_callback::ActorTaskLifetimeStatus status);
}  // namespace detail

// `step(beacon, actor, private_state&)` is the family's mover step: it
// returns std::expected<bool, Block>, the flag telling whether the frame
// applied propulsion.
template <class Block, class Step>
FollowBeaconsPrimaryOutcome<Block> tick_follow_beacons_live_primary(std::span<entity::Entity> entities,
                                                                    std::uint32_t actor_id,
                                                                    std::uint32_t elapsed_micros, Step&& step) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  constexpr auto FOLLOWING = ActorTaskRuntimeFamily::FollowBeaconsFollowing;
  entity::Entity* actor = detail::following_actor(entities, actor_id);
  if (actor == nullptr) return outcome::ActorMissing{};
  if (!detail::following_scheduled(*actor)) return outcome::NotScheduled{};
  const actor_task_owner::ActorTaskId task_id = *actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  std::uint32_t elapsed_ms = 0;
  auto opened = task_callback::open_exact_task_visit<FOLLOWING>(
      actor->actor_tasks, ActorTaskSlot::Primary, task_id, [&](FollowBeaconsFollowingTaskState& task) {
        actor_task_owner::advance_task_clock(task.lifetime.elapsed_ms, elapsed_micros);
        elapsed_ms = task.lifetime.elapsed_ms;
      });
  if (!opened) return outcome::NotScheduled{};
  const auto status = task_callback::lifetime_status(elapsed_ms, FOLLOW_BEACONS_LIFETIME_MS);
  const FollowBeaconSnapshot beacon = detail::beacon_snapshot(entities, opened->private_state.tracked_entity_handle);

  actor = detail::following_actor(entities, actor_id);
  if (actor == nullptr) return outcome::ActorMissing{};
  std::expected<bool, Block> stepped = step(beacon, *actor, opened->private_state);

  actor = detail::following_actor(entities, actor_id);
  if (actor == nullptr) return outcome::ActorMissing{};
  task_callback::write_back_exact_task_state<FOLLOWING>(actor->actor_tasks, ActorTaskSlot::Primary, task_id, *opened);
  const bool alive = actor->actor_tasks.finish_exact_visit(task_id);
  if (!stepped) return outcome::Blocked<Block>{std::move(stepped.error())};
  if (!alive) return outcome::Continue{};
  const detail::FollowingVerdict verdict = detail::decide_following(*actor, beacon, *stepped, status);
  switch (verdict.decision) {
    case detail::FollowingDecision::Request:
      return outcome::Continue{following_transition(task_id, verdict.reason, status)};
    case detail::FollowingDecision::TargetStateUnresolved:
      return outcome::TargetStateUnresolved{};
    case detail::FollowingDecision::CommonAxisUnresolved:
      return outcome::CommonAxisUnresolved{};
    case detail::FollowingDecision::Continue:
      break;
  }
  return outcome::Continue{};
}

}  // namespace qel_game::follow_beacons::live_primary
