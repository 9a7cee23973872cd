#pragma once

// A first-world type-17 beacon follower as the scheduler reaches it: the
// `Type17FollowBeacons` entry of the family table. Its owners come from the
// fresh first level's adoption; each frame the tick runs one acquisition or
// following frame and keeps the owner it hands back.

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_type17 {

class Type17FollowBeaconsFamily final
    : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const Type17FollowBeaconsFamily& shipped_type17_follow_beacons_family();

}  // namespace qel_game::intro2_type17
