#pragma once

// The scheduler's owners as the world pass's view-detail refresh reads them:
// each owner's family (a wrapper's held owner's), whether it is parked or a
// delivered contact, the entity it drives and the people's leases. What the
// family records do not carry yet (actors they hold, re-adoption and mutation
// checks, a root task's published status copy) answers "no".

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qel_game/entity_manager.hpp"
#include "qel_game/entity_view_detail.hpp"
#include "qel_game/specialized_actor_task_production/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

// The refresh's name for a scheduler family; Other for the families it does not tell apart.
entity_view_detail::ViewDetailFamily view_detail_family(SpecializedActorTaskFamily family);

class SchedulerViewDetailOwners final : public entity_view_detail::ViewDetailOwnerView {
 public:
  SchedulerViewDetailOwners(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store)
      : scheduler_(scheduler), store_(store) {}

  std::size_t owner_count() const override { return scheduler_.owners.size(); }
  entity_view_detail::ViewDetailOwner owner(std::size_t index) const override;
  bool class0_readopts_exactly(std::size_t, const entity::EntityManager&) const override { return false; }
  bool intro2_meteor_adopts(std::size_t, const entity::EntityManager&) const override { return false; }
  bool completed_mutation_boundary(std::size_t, const entity::EntityManager&) const override { return false; }
  std::optional<std::uint64_t> type9_lease(std::size_t index) const override;
  std::optional<entity_view_detail::Type9PublishedViewWords> type9_published_view_words(std::size_t) const override {
    return std::nullopt;
  }
  bool republish_type9_view_words(std::size_t, const entity_view_detail::RetailStateWord&) override { return false; }
  bool native_ground_has_pending_prefix(std::uint32_t) const override { return false; }

 private:
  SpecializedActorTaskScheduler& scheduler_;
  const entity::EntityManager& store_;
};

}  // namespace qel_game::specialized_actor_task_production
