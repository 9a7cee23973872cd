#pragma once

// The live side of the common dying: the checks the level-one type-17
// dying owner makes of its actor on every tick, and the staged end of a
// dying actor (the dying program's live style, the terminal bit, no tasks,
// staged for deferred destruction; its caller queues the destruction).

#include <cstdint>
#include <string_view>

#include "qel_game/actors/entity.hpp"

namespace qel_game::common_dying_live {

using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;

// The first check `validate_live_entity` found failing, or `Valid`.
enum class CommonDyingLiveCheck : std::uint8_t {
  Valid,
  NotLive,
  SpawnIndex,
  EntityType,
  Models,
  DyingBits,
  Health,
  BehaviorContext,
  AlreadyStaged,
  Held,
  SecondaryOccupied,
  TertiaryOccupied,
  PrimaryTask,
  TaskFamily,
  TaskWrapper,
};
std::string_view debug_name(CommonDyingLiveCheck check);

// The class-12 styles: the dying one a death installs, and the finished one
// the terminal transition leaves.
inline constexpr std::uint32_t CLASS12_DYING_STYLE_FRAME = 0x4C7ED0;
inline constexpr std::uint32_t CLASS12_LIVE_STYLE_FRAME = 0x4C7F18;
inline constexpr std::string_view CLASS12_CATALOGUED = "class-12 alternate behavior program is statically catalogued";
inline constexpr std::string_view MODE1_UNREACHABLE =
    "internal error: entered unreachable code: mode 1 returns before Common-Dying effect resolution";

void validate_live_entity(CommonDyingLiveCheck& out, const entity::Entity& entity, std::uint64_t spawn_index,
                          ActorTaskId primary_task, bool hold);

void stage_common_dying_terminal_transition(entity::Entity& entity);

}  // namespace qel_game::common_dying_live
