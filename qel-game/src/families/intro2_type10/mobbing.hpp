#pragma once

// The mobbing of a type-10-family actor (the Mobbing Target behaviour): it
// wanders while it looks out for a target; once it has one it approaches it
// from above, and when close above the target and facing it, it dives at
// it. The dive pulls out back to the approach; the approach ends in a new
// behaviour once the target is lost.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::mobbing {

// The callback identities of the three mobbing styles.
inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7C48;
inline constexpr std::uint32_t APPROACH_STYLE = 0x4C7C90;
inline constexpr std::uint32_t DIVE_STYLE = 0x4C7CD8;
// The style indexes of the approach and the dive.
inline constexpr std::uint32_t APPROACH = 1;
inline constexpr std::uint32_t DIVE = 2;

// The actor approaches or dives at the target its behaviour names, nothing
// beside it.
bool pursuing_graph_authenticates(const entity::Entity& entity);

// Installs the approach (1) or the dive (2): a new behaviour context on the
// target (the given one when `set_target`, else the current one), the other
// tasks retired, the flight planner reset and the new primary task.
Type10Step<void> switch_style(entity::Entity& entity, std::uint32_t style, bool set_target, std::uint32_t target_id,
                              WorldRandom& random);

// Where the live target stands, none when it is gone, dying or empty.
Type10Step<std::optional<wander_near_location::RawPositionWords>> live_target(const entity::EntityManager& manager,
                                                                              std::uint32_t target_id);

// Writes `copy` back into the approach or dive `task_id` and ends its visit.
Type10Step<void> finish(entity::Entity& entity, actor_task_owner::ActorTaskId task_id,
                        const wander_near_location::WanderNearPrivateState& copy);

// One frame of the look-out: true when the actor took a target.
Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t entity_id, WorldRandom& random);

// One frame of the approach or the dive: true when the behaviour is to be reselected.
Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t entity_id,
                              const Intro2Type10FrameContext& frame, WorldRandom& random);

// A diving actor that touched a static object returns to its approach.
Type10Step<void> dive_contact_returns_to_approach(entity::Entity& entity, WorldRandom& random);

}  // namespace qel_game::intro2_type10::mobbing
