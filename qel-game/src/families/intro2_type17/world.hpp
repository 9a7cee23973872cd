#pragma once

// The last stage of a type-17 actor's full frame: its detailed sound now and
// then, its body tilted to the terrain under it, gravity and drag, the
// surface passes (which may begin its death), its carried body kept on its
// carrying slot, and the commit of the frame's motion.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type17/records.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::native_ground_actor::live {
class NativeGroundFrameSteps;
}
namespace qel_game::specialized_actor_task_production {
class CaptureTaskCustody;
}

namespace qel_game::intro2_type17 {

// What one frame of a type-17 actor works in.
struct Type17Frame {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* world = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;
  // The scheduler's capture custody, for a capture root the carry ends in.
  specialized_actor_task_production::CaptureTaskCustody* capture_custody = nullptr;
  // The captors' carry steps; none: the shipped ones.
  native_ground_actor::live::NativeGroundFrameSteps* steps = nullptr;
};

// The dying owner a frame's surface pass published, when it did.
using Type17DyingSlot = std::optional<std::optional<Intro2CommonDyingOwner>>;

using Type17Result = std::expected<void, Intro2Type17Block>;

namespace world {

// The state bits a full frame hands the world step.
inline constexpr std::uint32_t EFFECTIVE_STATE_BITS = 0x8A8E5000;
// The default flags a type-17 actor is born with and keeps.
inline constexpr std::uint32_t TYPE17_DEFAULT_FLAGS = 57;

// The world step of the actor `id` after its tasks ran; `effective_bits` are
// the frame's state bits (masked with EFFECTIVE_STATE_BITS). A death the
// surface pass publishes goes into `dying` and the step goes on.
Type17Result finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, const Type17Frame& frame,
                    std::uint32_t elapsed_micros, std::uint32_t effective_bits, Type17DyingSlot& dying);

}  // namespace world

}  // namespace qel_game::intro2_type17
