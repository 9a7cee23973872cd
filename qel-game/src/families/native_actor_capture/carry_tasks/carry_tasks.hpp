#pragma once

// A captor's carry. While it carries a person its behaviour runs one of four
// carry styles of the Capture People program: 2 pursues a target, 3 looks for
// a beacon (a 500 ms retarget while the beacon acquisition scores the beacons
// about it), 4 follows the beacon it found, 5 wanders 5000 ms and then lets
// go. `publish_style` switches a captor into a style and installs the
// style's tasks; `acquire` is style 3's beacon scoring; `tick_primary` steps
// the Primary task of the style one frame and tells the captor's frame
// whether the carry has finished, which makes the frame run the capture
// root.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"

namespace qel_game::native_actor_capture::carry_tasks {

using native_actor_capture::CaptureTaskBlock;
using native_actor_capture::CarryStepInput;
// Nothing: success.
using CarryResult = std::optional<CaptureTaskBlock>;
// Success: whether the carry has finished.
using CarryTickResult = std::expected<bool, CaptureTaskBlock>;

// The carry styles, by their number in the Capture People program.
inline constexpr std::uint32_t PURSUE_STYLE = 2;
inline constexpr std::uint32_t LOOK_FOR_BEACON_STYLE = 3;
inline constexpr std::uint32_t FOLLOW_BEACON_STYLE = 4;
inline constexpr std::uint32_t LET_GO_STYLE = 5;
inline constexpr std::uint32_t LOOK_FOR_BEACON_LIFETIME_MS = 500;
inline constexpr std::uint32_t LET_GO_LIFETIME_MS = 5000;
// A following expires once its clock has reached this.
inline constexpr std::uint32_t FOLLOWING_EXPIRY_MS = 9001;
// On x and z at most this far from its beacon, a follower has arrived.
inline constexpr std::uint32_t ARRIVAL_RAW = 0x2FF;

// Why a following ended.
inline constexpr std::uint32_t FOLLOWING_MOVER_STOPPED = 0x004BE118;
inline constexpr std::uint32_t FOLLOWING_TARGET_LOST = 0x004BE120;
inline constexpr std::uint32_t FOLLOWING_ARRIVED = 0x004BE128;
inline constexpr std::uint32_t FOLLOWING_OUTSIDE_AXIS = 0x004BE130;

// Whether the actor runs one of the carry styles, at that style's frame.
bool carrying_variant(const entity::Entity& actor);

// The carry style the actor runs, 2 to 5, or none.
std::optional<std::uint32_t> carry_style(const entity::Entity& actor);

// Keep the context's target, or aim the style at a new one (none: no target).
struct TargetOverride {
  bool keep = true;
  std::optional<std::uint32_t> target;
  static TargetOverride keep_current() { return {}; }
  static TargetOverride to(std::optional<std::uint32_t> id) { return {false, id}; }
};

// Switches the captor into carry style `style` (2 to 5) and installs its tasks.
CarryResult publish_style(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t style,
                          TargetOverride target, world_fx::WorldFx& world,
                          const CaptorKindTable& kinds = shipped_captor_kinds());

// Publishes `state` into the captor's Primary slot after preparing its motion.
CarryResult publish_task(entity::Entity& captor, actor_task_dispatcher::ActorTaskRuntime state,
                         const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world);

// Style 3's beacon acquisition, from the captor's Secondary slot.
CarryResult acquire(entity::EntityManager& manager, std::uint32_t captor_id, world_fx::WorldFx& world,
                    const CaptorKindTable& kinds = shipped_captor_kinds());

// One frame of the carrying captor's Primary task.
CarryTickResult tick_primary(entity::EntityManager& manager, std::uint32_t captor_id, const CarryStepInput& input,
                             world_fx::WorldFx& world, const CaptorKindTable& kinds = shipped_captor_kinds());

// The retarget of styles 3 and 5 through the captor family's own primary step.
CarryTickResult tick_retarget(entity::EntityManager& manager, std::uint32_t captor_id, const CarryStepInput& input,
                              world_fx::WorldFx& world, const CaptorKindTable& kinds = shipped_captor_kinds());

inline constexpr std::string_view CAPTURE_CARRYING_TARGET = "Capture carrying target";
inline constexpr std::string_view CAPTURE_FOLLOWING_ALLOCATION = "Capture following allocation";
inline constexpr std::string_view CAPTURE_TASK_ALLOCATION = "Capture task allocation";
inline constexpr std::string_view CAPTURE_CONSTRUCTOR_SUB_A = "Capture constructor Sub-A";
inline constexpr std::string_view CAPTURE_CONSTRUCTOR_SUB_H = "Capture constructor Sub-H";
inline constexpr std::string_view CAPTURE_BEACON_AXIS = "Capture beacon axis";
inline constexpr std::string_view CAPTURE_BEACON_STATE = "Capture beacon state";
inline constexpr std::string_view CAPTURE_BEACON_RECENT_RELATION = "Capture beacon recent relation";
inline constexpr std::string_view CAPTURE_BEACON_SCORE = "Capture beacon score";
inline constexpr std::string_view CAPTURE_FOLLOWING_TARGET_STATE = "Capture following target state";
inline constexpr std::string_view CAPTURE_FOLLOWING_AXIS = "Capture following axis";

// The kinds of a carry task's failure that carry no text of their own.
inline constexpr std::string_view ALLOCATION = "Allocation";
inline constexpr std::string_view GRAPH = "Graph";
inline constexpr std::string_view METADATA = "Metadata";

}  // namespace qel_game::native_actor_capture::carry_tasks
