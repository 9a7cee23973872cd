#pragma once

// A captor's capture row: the record, on the captor, of the one person it
// holds on the single attachment row of its body. `held_child` answers whom a
// captor holds after checking the row against the store; `attach_capture_child`
// hangs a person on a free row through the scheduler's capture custody, which
// changes the person's task ownership in the same transaction. The custody
// runs the captor's half of a change as a mutation step: the attachment's own,
// `pop_child` (the person leaves the row) or `kill_capture_contact` (nothing).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/scheduler/capture.hpp"

namespace qel_game::native_actor_capture {

using entity::CaptureRow;
using specialized_actor_task_production::CaptorCallback;
using specialized_actor_task_production::CaptureChildMutation;
using specialized_actor_task_production::CaptureCustodyResult;

// Success: the held child's id, or none when the captor holds nobody.
using HeldChild = std::expected<std::optional<std::uint32_t>, CaptureBlock>;
using CaptureResult = std::expected<void, CaptureBlock>;

// Whom the captor `captor_id` holds; changes nothing.
HeldChild held_child(const entity::EntityManager& manager, std::uint32_t captor_id,
                     const CaptorKindTable& kinds = shipped_captor_kinds());

// Hangs `child_id` on the captor's free row. The host's custody must be present.
CaptureResult attach_capture_child(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t child_id,
                                   const CaptureHost& host, const CaptorKindTable& kinds = shipped_captor_kinds());

// The request the custody is handed for `kind`, with the host's words.
CaptureChildMutation capture_mutation(CaptureChildMutation::Kind kind, bool delivered, std::uint32_t captor_id,
                                      std::uint32_t child_id, const CaptureHost& host);

// The child leaves the captor's row: the last listed id, which must be it,
// goes, and the row is popped.
class PopChild final : public CaptorCallback {
 public:
  PopChild(std::uint32_t captor_id, std::uint32_t child_id) : captor_id_(captor_id), child_id_(child_id) {}
  CaptureCustodyResult run(entity::EntityManager& manager) override;

 private:
  std::uint32_t captor_id_;
  std::uint32_t child_id_;
};
CaptureResult pop_child(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t child_id);

// The captor's half of a killed person: nothing.
class KillCaptureContact final : public CaptorCallback {
 public:
  CaptureCustodyResult run(entity::EntityManager&) override { return {}; }
};
inline CaptureResult kill_capture_contact(entity::EntityManager&) { return {}; }

// A custody's stop as the capture side reports it, and back.
CaptureBlock block_of(const specialized_actor_task_production::CaptureCustodyStop& stop);
std::unexpected<specialized_actor_task_production::CaptureCustodyStop> stop_of(const CaptureBlock& block);

inline constexpr std::string_view CAPTURE_SUB_J_STORAGE = "capture Sub-J storage";
inline constexpr std::string_view CAPTURE_ROW_CALLBACK_CUSTODY = "capture row callback custody";
inline constexpr std::string_view CAPTURE_ROW_PROFILE = "capture row profile";
inline constexpr std::string_view CAPTURE_RELATION_ALLOCATION_CHANGED = "capture relation allocation changed";
inline constexpr std::string_view CAPTURE_POPPED_ALLOCATION_CHANGED = "capture popped allocation changed";
inline constexpr std::string_view CAPTURE_FREE_ROW_CUSTODY = "capture free row custody";
inline constexpr std::string_view CAPTURE_CHILD_ALLOCATION = "capture child allocation";
inline constexpr std::string_view CAPTURE_ROW_CHANGED = "capture row changed";
inline constexpr std::string_view CAPTURE_POP_CHANGED = "capture pop changed";
// A caller that lent no capture custody: nothing of the person can change.
inline constexpr std::string_view CAPTURE_CUSTODY_UNAVAILABLE = "capture custody";

}  // namespace qel_game::native_actor_capture
