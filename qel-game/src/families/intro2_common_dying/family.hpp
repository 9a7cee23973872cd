#pragma once

// The common dying as the scheduler reaches it: its entry in the family
// table. The entry adopts an actor that is already dying (its class-12 style
// and its `CommonDying` task alone in Primary) and ticks its owner once a
// frame through `world::tick_intro2_common_dying`, until the dying ends.

#include <expected>
#include <optional>

#include "qel_core/debug_form.hpp"
#include "qel_game/families/intro2_common_dying/world.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::intro2_common_dying {

class Intro2CommonDyingFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  explicit Intro2CommonDyingFamily(const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks())
      : checks_(&checks) {}

  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;

 private:
  const CommonDyingFamilyChecks* checks_;
};

// The family's entry as the shipped table holds it.
const Intro2CommonDyingFamily& shipped_intro2_common_dying_family();

// The adoption the opening level's deaths ask for (`OpeningDeathServices`):
// the owner, or the block in its debug form; changes nothing.
std::expected<Intro2CommonDyingOwner, qel_core::DebugVerbatim> adopt_intro2_common_dying(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The outcome of a tick as the scheduler records it.
specialized_actor_task_production::CommonFamilyOutcome scheduler_outcome(const world::Intro2CommonDyingOutcome& outcome);

}  // namespace qel_game::intro2_common_dying
