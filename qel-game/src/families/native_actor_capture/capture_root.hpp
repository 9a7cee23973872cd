#pragma once

// The four steps that end or keep up a capture. `execute_capture_root` lets
// go of the person a captor holds and chooses the captor's behaviour again;
// run without force (the end of a carry) it also kills the person one time in
// four, run with force (the captor was hit or dies) never, and draws nothing.
// `execute_capture_delivery` hands the person to a delivery target, which
// takes it out of the world. `reselect` chooses a living captor's behaviour
// again, or starts a dead one's common dying, and frees its row.
// `update_carried_pose` hangs the held person at the captor's pose row once a
// frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_actor_capture/capture_row.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"

namespace qel_game::native_actor_capture {

struct CaptureRootOutcome {
  // The common dying a dead captor's reselection published.
  std::optional<Intro2CommonDyingOwner> dying;
  // A dead type-128 captor put down without common dying.
  bool quiet_dying = false;
  friend bool operator==(const CaptureRootOutcome&, const CaptureRootOutcome&) = default;
};
using CaptureRootResult = std::expected<CaptureRootOutcome, CaptureBlock>;

CaptureRootResult execute_capture_root(entity::EntityManager& manager, std::uint32_t captor_id, bool force,
                                       const CaptureHost& host, const CaptorKindTable& kinds = shipped_captor_kinds());

CaptureRootResult execute_capture_delivery(entity::EntityManager& manager, std::uint32_t captor_id,
                                           std::uint32_t target_id, const CaptureHost& host,
                                           const CaptorKindTable& kinds = shipped_captor_kinds());

CaptureRootResult reselect(entity::EntityManager& manager, std::uint32_t captor_id, const CaptureHost& host,
                           const CaptorKindTable& kinds = shipped_captor_kinds());

// `identified`: the type row the captor's frame identified this frame, if any.
CaptureResult update_carried_pose(entity::EntityManager& manager, std::uint32_t captor_id,
                                  const CaptorKindTable& kinds = shipped_captor_kinds(),
                                  const entity::EntityTypeRuntimeMetadata* identified = nullptr);

// The frame's form of the root: the dying owner it hands back, if any.
native_ground_actor::live::CaptureRootResult frame_capture_root(entity::EntityManager& manager,
                                                                std::uint32_t captor_id, bool force,
                                                                const CaptureHost& host);

inline constexpr std::string_view CAPTURE_AXIS_STORAGE = "capture axis storage";
inline constexpr std::string_view CAPTURE_FILTER_METADATA = "capture filter metadata";
inline constexpr std::string_view DELIVERY_WITHOUT_ROW = "18590 requires its actual captured row";
inline constexpr std::string_view CAPTURE_ROOT_STATE = "capture root state";
inline constexpr std::string_view CAPTURE_DYING_ALTERNATE = "capture dying alternate";
inline constexpr std::string_view CAPTURE_LIVING_ROOT_SELECTION = "capture living root selection";
inline constexpr std::string_view CAPTURE_POSE_METADATA = "capture pose metadata";
inline constexpr std::string_view CAPTURE_POSE_ALLOCATION = "capture pose allocation";
inline constexpr std::string_view SUB_J_POSE_STORAGE = "Sub-J pose storage";
inline constexpr std::string_view SUB_J_POSE_SHAPE = "Sub-J pose shape";
inline constexpr std::string_view SUB_J_ROW_CUSTODY = "Sub-J row custody";
inline constexpr std::string_view SUB_J_ROW_CALLBACK_CUSTODY = "Sub-J row callback custody";
inline constexpr std::string_view SUB_J_POSE_ALLOCATION = "Sub-J pose allocation";
inline constexpr std::string_view SUB_J_CHILD_ALLOCATION = "Sub-J child allocation";
inline constexpr std::string_view SUB_J_CHILD_STATE = "Sub-J child state";
inline constexpr std::string_view CAPTURE_CHILD_OFFSET_STATE = "capture child offset state";
inline constexpr std::string_view SUB_J_PARENT_BASIS = "Sub-J parent basis";

}  // namespace qel_game::native_actor_capture
