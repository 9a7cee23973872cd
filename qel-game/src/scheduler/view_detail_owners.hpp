#pragma once

// The scheduler's owners as the world pass's view-detail refresh reads them:
// each owner's family (a wrapper's held owner's), whether it is parked or a
// delivered contact, the entity it drives and the people's leases. The
// answers that need a family's own code go through the family table: a
// class-0 owner's re-adoption, a meteor's adoption from its published state,
// the fish's and the cleansing vehicle's completed boundary; a family without
// an entry answers "no", and its actors stay unclassified. What the family
// records do not carry yet (the actors the holding families hold, a person's
// root-task copy of its status words) answers "none".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_view_detail.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

class SchedulerViewDetailOwners final : public entity_view_detail::ViewDetailOwnerView {
 public:
  SchedulerViewDetailOwners(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                            const SpecializedActorTaskFamilyTable& families = shipped_family_table())
      : scheduler_(scheduler), store_(store), families_(families) {}

  std::size_t owner_count() const override { return scheduler_.owners.size(); }
  entity_view_detail::ViewDetailOwner owner(std::size_t index) const override;
  bool class0_readopts_exactly(std::size_t index, const entity::EntityManager& store,
                               const entity::Entity& entity) const override;
  bool intro2_meteor_adopts(std::size_t index, const entity::Entity& entity) const override;
  bool completed_mutation_boundary(std::size_t index, const entity::EntityManager& store) const override;
  std::optional<std::uint64_t> type9_lease(std::size_t index, const entity::Entity* driven) const override;
  std::optional<entity_view_detail::Type9PublishedViewWords> type9_published_view_words(std::size_t) const override {
    return std::nullopt;
  }
  bool republish_type9_view_words(std::size_t, const entity_view_detail::RetailStateWord&) override { return false; }
  bool native_ground_has_pending_prefix(std::uint32_t entity_id) const override;

 private:
  SpecializedActorTaskScheduler& scheduler_;
  const entity::EntityManager& store_;
  const SpecializedActorTaskFamilyTable& families_;
  // The ids the scheduler's pending-prefix query answers true for, sorted;
  // gathered at the first question, as the refresh leaves the owners be.
  mutable std::optional<std::vector<std::uint32_t>> pending_prefix_ids_;
};

}  // namespace qel_game::specialized_actor_task_production
