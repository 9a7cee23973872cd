#pragma once

// The hunt of a walking actor (types 16/128, 58 and 94), written once over a
// family's search row: while its behaviour is the search style the secondary
// step looks for a target each frame (`acquire`); once it has one, the actor
// holds the pursuing graph (a Chase Target primary and an Aim And Fire
// tertiary task on the behaviour's target, nothing in the secondary slot)
// and `tick_primary` walks the chase one frame of the family's mover at a
// time, asking for a new behaviour when the chase has run past 5000 ms or
// ended (target gone, out of the actor's reach, or reached without motion).

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/intro2_type16/frame_block.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type16::walker_search {

// The callback identities of the searching and the pursuing style.
inline constexpr std::uint32_t SEARCHING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;
// The chase's lifetime: past it the behaviour is chosen again.
inline constexpr std::uint32_t CHASE_LIFETIME_MS = 5000;

// One family's row: its allocation check and its mover; `pursuing` is the
// family's own pursuing-graph check where it keeps one (types 16/128), else
// the check below is used.
struct WalkerSearchRow {
  bool (*allocation)(const entity::Entity&) = nullptr;
  const mover::WalkerMoverRow& (*mover)() = nullptr;
  bool (*pursuing)(const entity::Entity&) = nullptr;
};

// The family's actor with its behaviour in the pursuing style, naming a
// target, and the pursuit's tasks on that target.
bool pursuing_graph_authenticates(const WalkerSearchRow& row, const entity::Entity& actor);

// One frame of the search: true when a target was taken and the pursuing
// graph now stands; false when none was found this frame.
std::expected<bool, WalkerFrameBlock> acquire(const WalkerSearchRow& row, entity::EntityManager& manager,
                                              std::uint32_t id, world_fx::WorldFx& world);

using ChaseError = chase_target::live_primary::ChaseTargetLivePrimaryError<WalkerFrameBlock>;
using ChaseStep = std::expected<chase_target::ChaseTargetCallbackResult, ChaseError>;

// One chase frame on `state` (the task's private state, worked on as a
// copy): the target judged once before the mover runs, the actor's reach
// (its common axis, 0 reaching everywhere), the family's mover after the
// target, and the drive set by the distance when the frame moved in reach.
ChaseStep chase_step(const WalkerSearchRow& row, wander_near_location::WanderNearPrivateState& state,
                     entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext& frame,
                     qel_formats::world_random::WorldRandom& random);

// One frame of the chase in the primary slot: true when the behaviour is to
// be chosen again. A failing step has still aged the task and written its
// state back.
std::expected<bool, WalkerFrameBlock> tick_primary(const WalkerSearchRow& row, entity::EntityManager& manager,
                                                   std::uint32_t id, const mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type16::walker_search
