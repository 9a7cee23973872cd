#pragma once

// The type-30 family as the scheduler reaches it: its entry in the family
// table. An actor of the family is a K/L ground mover; each frame its tick
// runs one whole common-mover frame for it (`run_intro2_common_mover`) with
// the components, steering and target the actor holds, and hands the sounds
// the frame asked for to the world effects.
//
// The entry adopts the live type-30 actors that carry both their K/L
// components and their type-30 runtime; it drops an owner whose actor is
// gone, dying, or of another store generation, and keeps one whose frame
// blocked (the block is the frame's outcome).

#include <optional>
#include <string>

#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_type30 {

inline constexpr std::uint32_t TYPE30 = 30;

class Type30Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

// The family's entry as the shipped table holds it.
const Type30Family& shipped_type30_family();

// A mover outcome other than a completed frame, as the family's block text.
std::string mover_block_text(const intro2_common_mover::Intro2CommonMoverOutcome& outcome);

}  // namespace qel_game::native_type30
