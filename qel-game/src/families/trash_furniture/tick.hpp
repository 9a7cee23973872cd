#pragma once

// One frame of a ground actor's Trash Furniture task: keep (or now and then
// re-choose) the furniture target with the furniture search, then walk one
// common-mover frame toward it. The routine is written once over the ground
// profiles; a profile brings its checks, its runtime record and its mover
// shape (with or without the K/L model-variable components), and the shared
// ground mover step walks it. Wrecking happens on contact, elsewhere.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::trash_furniture {

enum class TrashFurnitureTick : std::uint8_t {
  Retired = 0,      // the task was retired while the tick ran
  Continue = 1,
  NoFurniture = 2,  // this tick's search found nothing: choose again
  Expired = 3,      // the task has run 2001 ms or more: choose again
};

template <class B>
struct TrashFurnitureError {
  struct TaskUnavailable {
    friend constexpr bool operator==(TaskUnavailable, TaskUnavailable) = default;
  };
  struct TargetYUnresolved {
    friend constexpr bool operator==(TargetYUnresolved, TargetYUnresolved) = default;
  };
  std::variant<B, TaskUnavailable, TargetYUnresolved> value;
  friend bool operator==(const TrashFurnitureError&, const TrashFurnitureError&) = default;
};

using GroundTrashFurnitureError = TrashFurnitureError<native_ground_actor::NativeGroundActorBlock>;
using TrashFurnitureTickResult = std::expected<TrashFurnitureTick, GroundTrashFurnitureError>;

// What the frame driver lends the tick.
struct TrashFurnitureTickContext {
  const qel_formats::terrain::TerrainGrid& terrain;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* static_objects = nullptr;  // none: the level has none
  std::int32_t search_range = 0;  // the first word of the actor's common axis
  // The mover's inputs: the type's metadata, the step and frame times, the
  // wave clock and the component-step flag.
  native_ground_actor::mover::NativeGroundMoverInput mover;
};

// Past this the task has done its time.
inline constexpr std::uint32_t TRASH_FURNITURE_EXPIRY_MS = 2001;
// A held target is searched for again when a draw falls below this (1 in 16).
inline constexpr std::uint32_t TRASH_FURNITURE_KEEP_DRAW = 0x0FFF0000;

TrashFurnitureTickResult tick_trash_furniture_with(const native_ground_actor::mover::GroundMoverProfile& profile,
                                                   entity::Entity& actor, const TrashFurnitureTickContext& context,
                                                   world_fx::WorldFx& world_fx);

template <native_ground_actor::sealed::Sealed P>
TrashFurnitureTickResult tick_trash_furniture(entity::Entity& actor, const TrashFurnitureTickContext& context,
                                              world_fx::WorldFx& world_fx) {
  return tick_trash_furniture_with(native_ground_actor::mover::ground_mover_profile<P>(), actor, context, world_fx);
}

}  // namespace qel_game::trash_furniture
