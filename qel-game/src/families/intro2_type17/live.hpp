#pragma once

// The type-17 actor's default primary step, in which it wanders: its shared
// retarget task keeps a target near it, retargeted by the shared rule, and
// the type's mover walks it one frame toward that target. And the mass word
// its frame sets from the type's mass and the actor's adjustment.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type17/mover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::live {

using mover::Intro2Type17StepResult;

// One frame of the actor's Primary task. An empty slot: Ok(false), nothing
// moved. A task other than the shared retarget: `BehaviorTransition` with the
// actor's behaviour, or `Graph` without one. Otherwise the task's clock
// advances, its target is retargeted, the mover walks the actor toward it and
// the task takes the target back; true when the behaviour is to be chosen
// again: the actor did not move, or the task's time has passed its duration.
Intro2Type17StepResult tick_primary(entity::Entity& actor, Intro2Type17Record& record,
                                    const mover::Intro2Type17TickContext& context, world_fx::WorldFx& world);

// One frame of the actor's Capture People pursuit: the shared pursuit with
// the type's mover after the person. True when the behaviour is to be chosen
// again: the pursuit ended with any result but "no transition".
Intro2Type17StepResult tick_capture_pursuit(entity::EntityManager& manager, std::uint32_t id,
                                            Intro2Type17Record& record, const mover::Intro2Type17TickContext& context,
                                            world_fx::WorldFx& world);

// Whether a following task's transition of callback identity `identity`
// makes the actor choose its behaviour again: any but 0x4BE114 and 0x4BE116.
bool following_transition_reselects(std::uint32_t identity);

// One frame of the actor's beacon following: the shared following task with
// the type's mover after the beacon. True when the following ended with a
// transition other than "none" (0x4BE114) or 0x4BE116; a failure of the
// task's own checks is `Runtime("following task phase")`.
Intro2Type17StepResult tick_following(entity::EntityManager& manager, std::uint32_t id, Intro2Type17Record& record,
                                      const mover::Intro2Type17TickContext& context, world_fx::WorldFx& world);

// The same for one of the first world's beacon followers, whose mover runs
// without a birth record (its follow owner's checks stand for it).
Intro2Type17StepResult tick_follower_following(entity::EntityManager& manager, std::uint32_t id,
                                               Intro2Type17Record& record,
                                               const mover::Intro2Type17TickContext& context,
                                               world_fx::WorldFx& world);

// The frame's mass word: the type's mass plus the adjustment (16-bit
// wrapping), raised to 1 when the sum is 0 or 1.
std::uint16_t type17_mass_word(std::uint16_t metadata_mass, std::uint16_t mass_adjustment);

}  // namespace qel_game::intro2_type17::live
