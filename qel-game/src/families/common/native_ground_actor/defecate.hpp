#pragma once

// The infection-spreading pair of a ground creature. In the Primary slot the
// wander (`primary`) walks the creature about by the shared retarget rule and
// asks for a new behaviour after a little over two seconds; in the Tertiary
// slot the terrain task (`tertiary`) leaves the infection behind it each
// frame: in a coarse frame a direct write of one infected cell at or next to
// the creature's cell, in a detailed frame now and then a burst of infecting
// particles thrown from one model extent behind its body.
//
// Both steps are written once and bound to a profile; the profile enters the
// wander only through the ground mover step, and the terrain task only
// through its check of the actor in its store. `plan_callback` is shared by
// every profile and by the fish's terrain infection.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/defecate_morbex.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::defecate_morbex {

// What one frame of the wander committed before the mover ran: its clock and
// the retarget decision.
struct DefecateMorbexWanderCallbackPrefix {
  shared_retarget_mover::SharedRetargetDecision retarget;
  std::uint32_t elapsed_ms = 0;
  friend constexpr bool operator==(const DefecateMorbexWanderCallbackPrefix&,
                                   const DefecateMorbexWanderCallbackPrefix&) = default;
};

}  // namespace qel_game::defecate_morbex

namespace qel_game::native_ground_actor::defecate {

// Success: whether the behaviour is to be chosen again.
using StepResult = std::expected<bool, NativeGroundActorBlock>;

// The wander's own limit: from this many milliseconds on it asks for a new behaviour.
inline constexpr std::uint32_t WANDER_RESELECT_MS = 2001;

// --- the wander (Primary slot) -----------------------------------------------------------------

// The wander with its profile's mover bound at run time; `primary<P>` is the way in.
StepResult primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                        const NativeGroundStepInput& input, world_fx::WorldFx& world_fx);

// One frame of the creature's `DefecateMorbexWander` task: its clock, the
// retarget around where the creature stands, one mover frame toward the
// target with no tracked entity, and the target written back. Asks for a new
// behaviour when the mover's flag is clear or the task has run 2001 ms.
template <sealed::Sealed P>
StepResult primary(entity::Entity& actor, const NativeGroundStepInput& input, world_fx::WorldFx& world_fx) {
  return primary_with(mover::ground_mover_profile<P>(), actor, input, world_fx);
}

// --- the terrain task (Tertiary slot) ---------------------------------------------------------

using ManagerCheck = bool (*)(const entity::EntityManager&, std::uint32_t);
using PlanResult = std::expected<defecate_morbex::DefecateMorbexCallbackPlan, NativeGroundActorBlock>;

// The infection one frame of the creature would leave, with the generator
// stepped for it (two draws in a coarse frame, one in a detailed frame, none
// while bit 12 suppresses it). Writes nothing else.
PlanResult plan_callback(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                         world_fx::WorldFx& world_fx, std::uint8_t coarse, std::uint32_t elapsed_micros);

// Carries a plan out: the particle burst through the world effects, the cell
// through the frame's terrain writer. Nothing for the plans that emit nothing.
std::optional<NativeGroundActorBlock> carry_out_plan(const defecate_morbex::DefecateMorbexCallbackPlan& plan,
                                                     const NativeGroundFrameContext& frame,
                                                     world_fx::WorldFx& world_fx);

// The terrain task with its profile's check bound at run time; `tertiary<P>` is the way in.
StepResult tertiary_with(ManagerCheck manager_authenticates, entity::EntityManager& manager, std::uint32_t entity_id,
                         const NativeGroundFrameContext& frame, world_fx::WorldFx& world_fx, std::uint8_t coarse,
                         std::uint32_t elapsed_micros);

// One frame of the creature's `DefecateMorbexTerrain` task: the profile's
// check of the actor, its behaviour and task, the task's clock, then the
// emission inside the task's visit. Asks for a new behaviour once the task
// has outlived a lifetime that is not 0.
template <sealed::Sealed P>
StepResult tertiary(entity::EntityManager& manager, std::uint32_t entity_id, const NativeGroundFrameContext& frame,
                    world_fx::WorldFx& world_fx, std::uint8_t coarse, std::uint32_t elapsed_micros) {
  return tertiary_with([](const entity::EntityManager& m, std::uint32_t id) { return P::manager_authenticates(m, id); },
                       manager, entity_id, frame, world_fx, coarse, elapsed_micros);
}

// The behaviour style whose frame runs the pair.
inline constexpr std::uint32_t INFECTION_STYLE_FRAME_ADDRESS = 0x4C7E88;
// The burst a detailed frame throws: its particle kind and amount.
inline constexpr std::uint8_t INFECTION_BURST_KIND = 5;
inline constexpr std::uint32_t INFECTION_BURST_AMOUNT = 2048;

}  // namespace qel_game::native_ground_actor::defecate
