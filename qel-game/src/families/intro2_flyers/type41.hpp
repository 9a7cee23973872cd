#pragma once

// Type 41, the flyer that drifts about near where it is, moves about
// aimlessly, spreads infection and runs away from threats; when it dies it
// settles onto the ground below it and lies there for nine seconds. The task
// machine hands a type-41 flyer's whole step to `tick_tasks`, which
// recognises the flyer's graph (aimless, the defecate graph of type 14, or
// one of its own four: wander, acquiring, fleeing, dying), runs the graph's
// Primary step, reselects when the task is over and then runs the tail: the
// threat search of an acquiring flyer and the infection step of a
// defecating one.

#include <cstdint>
#include <expected>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"

namespace qel_game::intro2_flyers::type41 {

// The styles of type 41's own graphs, by their routine identities.
inline constexpr std::uint32_t WANDER_STYLE = 0x4C79C0;
inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7618;
inline constexpr std::uint32_t FLEEING_STYLE = 0x4C7660;
inline constexpr std::uint32_t DYING_STYLE = 0x4C7ED0;
inline constexpr std::uint32_t FINISHED_DYING_STYLE = 0x4C7F18;
// A wander is over once its counter passes 5000 ms; a flight from a threat
// inside the box once it reaches 2001 ms; a detailed dying at 9001 ms.
inline constexpr std::uint32_t WANDER_DUE_MS = 5001;
inline constexpr std::uint32_t FLEE_DUE_MS = 2001;
inline constexpr std::uint32_t DYING_DUE_MS = 9001;

bool wander_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                FlyerIdentity identity = FlyerIdentity::Unchecked);
bool acquiring_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                   FlyerIdentity identity = FlyerIdentity::Unchecked);
bool fleeing_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                 FlyerIdentity identity = FlyerIdentity::Unchecked);
bool dying_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                               FlyerIdentity identity = FlyerIdentity::Unchecked);
// The dying is over: the finished-dying style, and no task holds a state.
bool finished_dying_authenticates(const entity::Entity& entity);

// A behaviour context a type-41 flyer may hold besides the common ones.
bool context_authenticates(const entity::Entity& entity);

// The wander's choice of target: one chance in 64 each step of a new point
// within ±1024 raw units of `own` (two more draws); else the target stays.
bool retarget_wander(wander_near_location::WanderNearPrivateState& target,
                     const wander_near_location::RawPositionWords& own, WorldRandom& random);

// What the dying step hands the settle of one step.
struct DyingSettleInputs {
  std::uint32_t elapsed_micros = 0;
  std::uint32_t context_word = 0;   // the frame's forwarded word, the planner's clock
  std::uint32_t detailed_state = 0;  // the state word masked to bit 25: bilinear terrain when set
  bool wave_surface = false;         // the level's wave switch; sea mode is off, so it changes nothing
};

// The settle of a detailed dying flyer for one step: its pitch and roll
// lean onto the terrain below, its heading snaps to the angle grid, and its
// horizontal speed decays by elapsed / 2^20 of itself. A refusal by the
// flight runtime comes after the new attitude and heading are stored.
std::optional<Intro2FlyerRuntimeBlock> tick_dying(entity::Entity& flyer,
                                                  const qel_formats::terrain::TerrainGrid& terrain,
                                                  const DyingSettleInputs& inputs);

// A type-41 flyer runs away without a cry: its type row states so once the
// level's rows are read, as the other fleeing families' rows do.
void state_type41_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

// One step of a type-41 flyer's tasks.
FlyerTickResult tick_tasks(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                           const FlyerTaskFrameInputs& frame, WorldRandom& random);

}  // namespace qel_game::intro2_flyers::type41
