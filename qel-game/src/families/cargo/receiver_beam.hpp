#pragma once

// The remote beamer's delivery: a person is beamed next to the beamer's
// receiver, the Main Base, and comes down there through a new materialiser,
// as dropped cargo does.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/families/cargo/cargo_attachment.hpp"

namespace qel_game::entity::cargo_runtime {

// What the beam works with besides the store.
struct ReceiverBeamFrame {
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t notification_clock = 0;
  const qel_formats::terrain::TerrainGrid& terrain;
};

// The id of the materialiser that brings the person down one world unit
// short of the receiver, on the ground; nothing when the world has no
// receiver; or the reason the beam is refused. A beamer that has no receiver
// yet takes the first Main Base of the store as its own. A materialiser whose
// cargo cannot be attached is removed again.
std::expected<std::optional<std::uint32_t>, std::string> beam_person_to_receiver(EntityManager& manager,
                                                                               std::uint32_t beamer_id,
                                                                               std::uint32_t person_id,
                                                                               const ReceiverBeamFrame& frame);

}  // namespace qel_game::entity::cargo_runtime
