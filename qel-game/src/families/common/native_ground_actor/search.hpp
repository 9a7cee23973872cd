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
#include <span>
#include <string>
#include <vector>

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

// --- the chase task's frame ---------------------------------------------------------------

// The chase step's failure as the frame's block: the mover's block as it is,
// a creature gone `Allocation`, an unresolved need `Runtime` with its text.
NativeGroundActorBlock chase_block(const ChaseTargetLivePrimaryError& error);

namespace detail {

using ChaseTick = std::expected<chase_target::live_primary::ChaseLiveTick, ChaseTargetLivePrimaryError>;

// The frame's answer to a tick: a chase that was not there to visit is
// `Graph`; a visited one asks for a new behaviour when the tick asked for a
// transition. Each stop the tick dropped is one line under --verbose.
live::PrimaryStepResult chase_tick_answer(const ChaseTick& ticked, std::span<const std::string> dropped_stops);

// The tick around a chase step `step(private_state&, manager, entity_type)`.
template <class Step>
live::PrimaryStepResult tick_chase_over(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                        std::uint32_t actor_id, std::uint32_t step_micros, Step&& step) {
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr || !profile.allocation_authenticates(*actor) || !pursuing_graph_holds(*actor)) {
    return std::unexpected(NativeGroundActorBlock::graph());
  }
  const std::uint32_t entity_type = actor->entity_type;
  std::vector<std::string> dropped_stops;
  const ChaseTick ticked = chase_target::live_primary::tick_chase_target_live_primary<NativeGroundActorBlock>(
      manager, actor_id, step_micros,
      [&](wander_near_location::WanderNearPrivateState& private_state, entity::EntityManager& store) {
        return step(private_state, store, entity_type);
      },
      &dropped_stops);
  return chase_tick_answer(ticked, dropped_stops);
}

}  // namespace detail

// One frame of the chase in the creature's Primary slot. `Graph` while the
// creature is not in its pursuit graph or its chase is not there to visit;
// otherwise the chase's time grows by the step's whole milliseconds, the
// chase step runs on a copy of the task's private state, the copy goes back
// and the visit ends, also when the step stops the program (the stop goes on
// after the visit). Success asks for a new behaviour when the step ended the
// chase or its time is past 5000 ms, unless the step retired the task itself.
live::PrimaryStepResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                          std::uint32_t actor_id, const NativeGroundStepInput& input,
                                          world_fx::WorldFx& world_fx);

template <sealed::Sealed P>
live::PrimaryStepResult tick_primary(entity::EntityManager& manager, std::uint32_t actor_id,
                                     const NativeGroundStepInput& input, world_fx::WorldFx& world_fx) {
  return tick_primary_with(mover::ground_mover_profile<P>(), manager, actor_id, input, world_fx);
}

}  // namespace qel_game::native_ground_actor::search
