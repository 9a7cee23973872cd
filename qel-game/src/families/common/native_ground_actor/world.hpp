#pragma once

// The world step: the last stage of a ground actor's frame. After the task
// slots have run it plays the actor's detailed sound now and then, lets the
// terrain tilt the body, rebuilds its basis, applies gravity, buoyancy and
// the wind, snaps it to the ground when its flags say so, runs the surface
// passes, keeps a captor's captive in its arms and commits the frame's
// motion. The physics works on raw 8.8 words; the actor's floats are read
// and written only at fixed points, so that every frame quantises the same.
//
// `finish` is written once over the profile; its instances differ only in
// the manager check, the surface passes and what follows the route (the
// captors' carried pose, everyone else's absent-Sub-J check).

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"

namespace qel_game::native_ground_actor {

namespace live {

// The frame's motion: the master motion of the raw position and velocity,
// the motion bits it changed, and the frame's attachment words cleared.
// "state bits" (nothing changed) unless all four motion bits are assigned.
std::expected<void, NativeGroundActorBlock> commit_motion(entity::Entity& actor, std::uint32_t elapsed_micros);

}  // namespace live

namespace world {

using WorldStepResult = std::expected<void, NativeGroundActorBlock>;

// The heading word of a heading in radians: h / 6.2831855 × 65536 in single
// precision, rounded half away from zero, saturated (NaN gives 0). Not
// reduced: -0.1 gives -1043, 7.0 gives 73013.
std::int32_t heading_word(float heading);
// The heading a word is stored back as: its low 16 bits × 6.2831855 × 2^-16,
// always in [0, 2π).
float stored_heading(std::int32_t word);

// The text an actor still holding a Sub-J attachment after the surface
// passes fails with; empty for the captors, whose captive is placed instead.
std::string_view absent_sub_j_text(std::uint32_t entity_type);
// Types 18, 28, 53 and 122 carry a captive through the world step.
bool places_carried_captive(std::uint32_t entity_type);

// State bits the world step reads and writes.
inline constexpr std::uint32_t BASIS_REBUILT_BIT = 0x4;
inline constexpr std::uint32_t SOUND_WANTED_BIT = 0x800;
inline constexpr std::uint32_t GROUND_SNAP_BIT = 0x800000;
inline constexpr std::uint32_t DETAILED_BIT = 1u << 25;
// Effective flags.
inline constexpr std::uint32_t SNAP_TO_GROUND_FLAG = 0x2;
inline constexpr std::uint32_t WIND_FLAG = 0x8;
inline constexpr std::uint32_t KEEP_BASIS_FLAG = 0x4000;

// A captor's captive follows its carry pose; none: the captor carries no one.
// The row is the one the frame identified this frame.
using CarriedPoseUpdate = std::expected<void, CaptureBlock> (*)(entity::EntityManager&, std::uint32_t,
                                                                const EntityTypeRuntimeMetadata&);

// A capturing profile's hook that brings its captive to the carry pose.
template <class P>
concept HasCarriedPose = requires(entity::EntityManager& m, std::uint32_t id) {
  { P::update_carried_pose(m, id) } -> std::same_as<std::expected<void, CaptureBlock>>;
};

// What one profile's world step needs of the profile.
struct FinishProfileOps {
  const SurfaceProfileOps* surface = nullptr;
  std::uint32_t entity_type = 0;
  // Null for a captor without a carry hook yet: it has no captive to place.
  CarriedPoseUpdate carried_pose = nullptr;
};

template <sealed::Sealed P>
const FinishProfileOps& finish_profile_ops() {
  static const FinishProfileOps ops = [] {
    FinishProfileOps o;
    o.surface = &surface_profile_ops<P>();
    o.entity_type = P::ENTITY_TYPE;
    if constexpr (HasCarriedPose<P>) {
      o.carried_pose = [](entity::EntityManager& m, std::uint32_t id, const EntityTypeRuntimeMetadata& identified) {
        if constexpr (requires { P::update_carried_pose(m, id, &identified); }) {
          return P::update_carried_pose(m, id, &identified);
        } else {
          return P::update_carried_pose(m, id);
        }
      };
    }
    return o;
  }();
  return ops;
}

// The shared body of every instance.
WorldStepResult finish_with(const FinishProfileOps& ops, entity::EntityManager& manager, std::uint32_t entity_id,
                            const EntityTypeRuntimeMetadata& metadata, const NativeGroundFrameContext& context,
                            std::uint32_t elapsed_micros, std::uint32_t frame_state_bits,
                            std::uint32_t effective_flags, NativeGroundTerminalSlot& terminal_slot);

// The world step of profile P's frame, after its task slots.
template <sealed::Sealed P>
WorldStepResult finish(entity::EntityManager& manager, std::uint32_t entity_id,
                       const EntityTypeRuntimeMetadata& metadata, const NativeGroundFrameContext& context,
                       std::uint32_t elapsed_micros, std::uint32_t frame_state_bits, std::uint32_t effective_flags,
                       NativeGroundTerminalSlot& terminal_slot) {
  return finish_with(finish_profile_ops<P>(), manager, entity_id, metadata, context, elapsed_micros, frame_state_bits,
                     effective_flags, terminal_slot);
}

}  // namespace world

}  // namespace qel_game::native_ground_actor
