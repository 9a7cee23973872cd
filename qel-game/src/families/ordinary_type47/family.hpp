#pragma once

// The first world's type-47 gunners as the scheduler reaches them: the
// `OrdinaryType47Scheduler` entry of the family table. Their owners come
// from the level's adoption of the gunners it built; the entry adopts none
// itself.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::ordinary_type47 {

class OrdinaryType47SchedulerFamily final
    : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const OrdinaryType47SchedulerFamily& shipped_ordinary_type47_scheduler_family();

// A dead gunner as the scheduler reaches it: the `Type47CommonDying` entry.
// Its owner comes from the gunner's death; the tick keeps it while the
// gunner waits for its frame or is blocked, and ends it once the frame ran.
class Type47CommonDyingFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Type47CommonDyingFamily& shipped_type47_common_dying_family();

}  // namespace qel_game::ordinary_type47
