#pragma once

// A person's body made a worker's (type 8), as the Main Base makes one of a
// delivered person, and the owner of its running Wander root. Header only.

#include <cstdint>
#include <utility>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/scheduler/owners/type8_go_to_job_owner.hpp"

namespace testkit {

// The state bits a worker's root reads: resolved, and clear.
inline constexpr std::uint32_t WORKER_ROOT_BITS = 0x088C0000 | 0x1000 | 0x4000;

struct PersonWorker {
  qel_game::entity::Entity entity;
  qel_game::Type8GoToJobOwner owner;
};

// The worker takes offered work and seeks jobs with room, is anchored where
// it stands, and its steering starts from a fresh first query; its owner
// runs its Wander root in `phase`.
inline PersonWorker person_worker(qel_game::entity::Entity e, std::uint32_t phase) {
  using namespace qel_game;
  e.entity_type = 8;
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  e.state_flags = {e.state_flags.value & ~WORKER_ROOT_BITS, e.state_flags.known_mask | WORKER_ROOT_BITS};
  e.capability_flags |= job_nearby::TAKES_OFFERED_WORK | job_nearby::SEEKS_JOBS_WITH_ROOM;
  e.sub_d_allocation = entity::SubDAllocation{};
  e.birth_position = entity::raw_position(e);
  common_mover::sub_d::Type9SubDFrameOwner steering;
  steering.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  e.type8_sub_d_frame_owner = steering;
  Type8GoToJobOwner owner;
  owner.behavior_context = **e.behavior_context.known_value();
  owner.root_kind = 2;
  owner.phase = phase;
  owner.primary_task_id = *e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  owner.entity_id = e.id;
  owner.birth_position = *e.birth_position;
  return {std::move(e), owner};
}

}  // namespace testkit
