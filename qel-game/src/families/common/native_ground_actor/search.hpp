#pragma once

// The ground creature's chase (Primary task tag 16). `pursuing_graph_authenticates`
// is the pursuit task graph: one of the two pursuit styles naming a target,
// the Primary slot chasing it, the Tertiary slot aiming at it and the
// Secondary slot empty. `chase_mover_step` walks the creature one frame
// toward the entity it chases and judges the chase; `tick_primary` runs it
// inside the chase task's visit, counts the chase's time and tells the frame
// when the behaviour is to be chosen again.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::native_ground_actor::search {

inline constexpr std::uint32_t GUARD_PURSUIT_FRAME_ADDRESS = 0x4C7C00;
inline constexpr std::uint32_t SEARCH_PURSUIT_FRAME_ADDRESS = 0x4C7A98;

// Everything of the check after the profile's own allocation check.
bool pursuing_graph_holds(const entity::Entity& actor);

template <sealed::Sealed P>
bool pursuing_graph_authenticates(const entity::Entity& actor) {
  return P::allocation_authenticates(actor) && pursuing_graph_holds(actor);
}

// --- the chase step -----------------------------------------------------------------------

using chase_target::ChaseTargetCallbackResult;
using ChaseTargetLivePrimaryError = chase_target::live_primary::ChaseTargetLivePrimaryError<NativeGroundActorBlock>;
using ChaseStepResult = std::expected<ChaseTargetCallbackResult, ChaseTargetLivePrimaryError>;

// The chase axis: in range when `limit` is 0, or when every axis of actor −
// target, wrapped to 16 bits, is below it; a negative limit is never met.
bool chase_axis_in_range(std::int32_t limit, const wander_near_location::RawPositionWords& actor,
                         const wander_near_location::RawPositionWords& target);

// One chase frame of the creature `actor_id` after the entity its private
// state tracks: the target's snapshot, the axis test on where the creature
// stands before it moves, the ground mover toward the target, then the
// verdict (`InvalidTarget`, `OutOfRange`, `InRangeZeroMover`) or the chase
// controller's drive. `entity_type` indexes the store's type metadata for the
// controller. `move` is the ground mover step; only tests hand another.
using ChaseMover = mover::GroundMoverResult (*)(const mover::GroundMoverProfile&, entity::Entity&, world_fx::WorldFx&,
                                                const mover::NativeGroundMoverInput&,
                                                wander_near_location::WanderNearPrivateState&,
                                                const mover::TrackedTargetSnapshot&);
ChaseStepResult chase_mover_step_with(const mover::GroundMoverProfile& profile,
                                      wander_near_location::WanderNearPrivateState& private_state,
                                      entity::EntityManager& manager, std::uint32_t actor_id,
                                      const mover::NativeGroundMoverInput& input, world_fx::WorldFx& world_fx,
                                      std::uint32_t entity_type, ChaseMover move = &mover::run_with);

template <sealed::Sealed P>
ChaseStepResult chase_mover_step(wander_near_location::WanderNearPrivateState& private_state,
                                 entity::EntityManager& manager, std::uint32_t actor_id,
                                 const mover::NativeGroundMoverInput& input, world_fx::WorldFx& world_fx,
                                 std::uint32_t entity_type) {
  return chase_mover_step_with(mover::ground_mover_profile<P>(), private_state, manager, actor_id, input, world_fx,
                               entity_type);
}

}  // namespace qel_game::native_ground_actor::search
