#pragma once

// A captor's hold as the player's possession asks about it: whom a captor
// taken over holds, checked against the store the way every capture
// operation checks its row, and letting that person go when the possessed
// body drops its cargo. A body whose kind no family has installed holds no
// one that possession may take along.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::native_actor_capture {

class CapturePossessionHold final : public possession::CaptorHold {
 public:
  // Through `custody`, under the kinds of `kinds`.
  explicit CapturePossessionHold(specialized_actor_task_production::CaptureTaskCustody& custody,
                                 const CaptorKindTable& kinds = shipped_captor_kinds())
      : custody_(&custody), kinds_(&kinds) {}
  // Through the scheduler's own custody, under the shipped kinds.
  explicit CapturePossessionHold(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler)
      : own_(std::in_place, scheduler), custody_(&*own_), kinds_(&shipped_captor_kinds()) {}
  CapturePossessionHold(const CapturePossessionHold&) = delete;
  CapturePossessionHold& operator=(const CapturePossessionHold&) = delete;

  // The person the captor holds; none when it holds nobody or its row does
  // not agree with the store.
  std::optional<std::uint32_t> held_child(const entity::EntityManager& store, std::uint32_t captor) const override;
  // The person leaves the captor's row through the capture custody, and the
  // captor's row is freed; the custody's refusal text when it could not.
  std::optional<std::string> release_child(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t captor,
                                           std::uint32_t child, std::uint32_t clock) override;

 private:
  std::optional<specialized_actor_task_production::SchedulerTaskCustody> own_;
  specialized_actor_task_production::CaptureTaskCustody* custody_;
  const CaptorKindTable* kinds_;
};

}  // namespace qel_game::native_actor_capture
