#pragma once

// What the walkers' frames share beside the skeleton: the slot a step
// reads, the search and the gun (all three families), the secondary step by
// the behaviour's class and the checks of a family that carries no captive
// (types 58 and 94).

#include <cstdint>
#include <optional>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/walker_search.hpp"
#include "qel_game/families/intro2_type16/world.hpp"

namespace qel_game::intro2_type16::walker_live {

// The family of the task in `slot`, when a live state is there.
std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> slot_family(const entity::Entity& e,
                                                                         actor_task_owner::ActorTaskSlot slot);

// The class of the actor's behaviour while a style is active.
std::optional<std::uint32_t> behavior_class(const entity::Entity& e);

// The behaviour class whose secondary step is the search for a target.
inline constexpr std::uint32_t SEARCH_CLASS = 7;

// The search in the secondary slot: the family's `acquire` over `search`,
// whether or not it took a target this frame.
WalkerResult search_secondary(const walker_search::WalkerSearchRow& search, entity::EntityManager& manager,
                              std::uint32_t id, WalkerTickContext& context);

// One capture-pursuit frame of the actor `id` toward its person along the
// shared target route, on the family's mover. True: the behaviour is to be
// chosen again.
mover::WalkerStepResult pursue_person(const mover::WalkerMoverRow& row, entity::EntityManager& manager, std::uint32_t id,
                                      const mover::WalkerFrameContext& frame,
                                      qel_formats::world_random::WorldRandom& random);

// The behaviour class whose secondary step looks for a person to capture.
inline constexpr std::uint32_t CAPTURE_CLASS = 9;

// The capture pursuit's search for a person, under the family's capture
// profile; its refusals keep their kinds.
WalkerResult capture_secondary(intro2_capture_pursuit::Intro2CaptureProfile profile, entity::EntityManager& manager,
                               std::uint32_t id, WalkerTickContext& context);

// The secondary step of types 58 and 94: nothing without a secondary task;
// else the behaviour's class decides: 7 the search for a target (over the
// family's `search` row), 33 the beacon acquisition, 9 the capture search
// under `capture` (type 94; type 58 has none), any other class (or no
// style) `Graph`.
WalkerResult follower_secondary(const walker_search::WalkerSearchRow& search, entity::EntityManager& manager,
                                std::uint32_t id, const mover::WalkerFrameContext& frame, WalkerTickContext& context,
                                std::optional<intro2_capture_pursuit::Intro2CaptureProfile> capture = std::nullopt);

// The gun's tertiary step (types 58 and 94; type 16 beside its infection):
// nothing without a tertiary task (no new behaviour); the family's gun,
// `aim`, for an Aim And Fire task, true when its task asks for a new
// behaviour; any other task `Graph`.
using AimTick = std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> (*)(
    bool hold, entity::EntityManager&, world_fx::WorldFx&, std::uint32_t id, std::uint32_t elapsed_us,
    const entity_collision_state::EntityTypeRuntimeMetadata&);
std::expected<bool, WalkerFrameBlock> follower_tertiary(AimTick aim,
                                                        entity::EntityManager& manager, std::uint32_t id,
                                                        const mover::WalkerFrameContext& frame,
                                                        WalkerTickContext& context);

// The same, the behaviour chosen again by `reselect` when the task asks.
using Reselect = WalkerResult (*)(entity::EntityManager&, std::uint32_t id, WalkerTickContext&);
WalkerResult follower_tertiary_reselecting(AimTick aim, Reselect reselect, entity::EntityManager& manager,
                                           std::uint32_t id, const mover::WalkerFrameContext& frame,
                                           WalkerTickContext& context);

// An actor that holds no carrying slot: "absent Sub-J" when it has one.
std::optional<WalkerFrameBlock> absent_sub_j(const entity::Entity& e);

}  // namespace qel_game::intro2_type16::walker_live
