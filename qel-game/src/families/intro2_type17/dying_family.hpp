#pragma once

// A dying first-world type-17 follower as the scheduler reaches it: the
// `Type17CommonDying` entry of the family table. Its owner comes from the
// follower's standard death; each frame the tick runs one dying frame and
// keeps the owner until the body is staged for removal or the owner no
// longer fits its actor.

#include <optional>

#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type17 {

class Type17CommonDyingFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Type17CommonDyingFamily& shipped_type17_common_dying_family();

// The scheduler's record of a dying tick.
specialized_actor_task_production::CommonFamilyOutcome dying_scheduler_outcome(
    const type17_common_dying_production::Type17CommonDyingTick& tick);

}  // namespace qel_game::intro2_type17
