#pragma once

// A walking family as the scheduler reaches it: its entry in the family
// table over the family's traits (see `walker_frame.hpp`). The entry adopts
// the family's born actors; each frame its tick runs the frame and keeps the
// owner it hands back (a parked one included), or the dying owner a death of
// the frame began.

#include <optional>

#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type16 {

// The scheduler's outcome of a walker frame.
specialized_actor_task_production::CommonFamilyOutcome common_outcome(const WalkerOutcome& outcome);

template <class T, specialized_actor_task_production::SpecializedActorTaskFamily F>
class WalkerFamilyEntry final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  using Owner = specialized_actor_task_production::SpecializedActorTaskOwner;
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override { return F; }
  std::optional<Owner> adopt(const entity::EntityManager& store, const entity::Entity& entity) const override {
    return specialized_actor_task_production::held_owner<F>(walker_frame::adopt<T>(store, entity.id));
  }
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override {
    return T::owner_actor(store, entity);
  }
  bool carries_state(const entity::Entity& entity) const override { return T::carries_state(entity); }
  std::uint32_t state_bit() const override { return T::STATE_BIT; }
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, Owner&& owner, specialized_actor_task_production::FamilyTickContext& context) const override {
    const auto* held = owner.get_if<F>();
    if (held == nullptr) {
      return specialized_actor_task_production::family_tick_result<F>(
          std::nullopt, specialized_actor_task_production::CommonFamilyOutcome::dropped(owner.entity_id()));
    }
    WalkerTick<typename T::Owner> ticked = walker_frame::tick<T>(store, *held, context);
    specialized_actor_task_production::FamilyTickResult result =
        specialized_actor_task_production::family_tick_result<F>(std::move(ticked.owner), common_outcome(ticked.outcome));
    if (walker_frame::dying_published(ticked.dying)) result.requests.dying = std::move(**ticked.dying);
    return result;
  }
  bool completed_boundary(const Owner& owner, const entity::EntityManager& store) const override {
    const auto* held = owner.get_if<F>();
    if (held == nullptr || held->blocked_prefix || !walker_frame::owner_matches<T>(store, *held)) return false;
    const entity::Entity& e = *store.find_entity(held->entity_id);
    for (const auto& slot : held->task_slots) {
      if (!slot) continue;
      const auto* wrapper = e.actor_tasks.wrappers().find(*slot);
      if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
    }
    return true;
  }
  bool lends_owners(const entity::Entity& entity) const override { return T::lends_owners(entity); }
  std::optional<Owner> adopt_blocked_prefix(const entity::EntityManager& store, std::uint32_t entity_id) const override {
    return specialized_actor_task_production::held_owner<F>(walker_frame::adopt_blocked_prefix<T>(store, entity_id));
  }
};

// What a particle hit asks of a family's owners in the scheduler: a fresh
// owner adopted and registered (the adoption's block when it refuses), the
// blocked-prefix owner registered when one comes of the actor, and whether
// the scheduler holds the actor parked (a contact prefix, or a family owner
// with its blocked-prefix flag).
struct WalkerHitOwners {
  std::optional<WalkerBlock> (*adopt)(specialized_actor_task_production::SpecializedActorTaskScheduler&,
                                      const entity::EntityManager&, std::uint32_t) = nullptr;
  void (*adopt_blocked)(specialized_actor_task_production::SpecializedActorTaskScheduler&, const entity::EntityManager&,
                        std::uint32_t) = nullptr;
  bool (*parked)(const specialized_actor_task_production::SpecializedActorTaskScheduler&, std::uint32_t) = nullptr;
};

// The hit owners of the family `F` over its traits `T`, registered by `Register`.
template <class T, specialized_actor_task_production::SpecializedActorTaskFamily F,
          void (specialized_actor_task_production::SpecializedActorTaskScheduler::*Register)(
              specialized_actor_task_production::OwnerRecord<F>)>
const WalkerHitOwners& walker_hit_owners() {
  using Scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;
  static constexpr WalkerHitOwners OWNERS{
      .adopt = [](Scheduler& scheduler, const entity::EntityManager& store,
                  std::uint32_t id) -> std::optional<WalkerBlock> {
        auto view = T::adopt_view(store, id);
        if (!view) return view.error();
        (scheduler.*Register)(walker_frame::owner_record<typename T::Owner>(*view));
        return std::nullopt;
      },
      .adopt_blocked =
          [](Scheduler& scheduler, const entity::EntityManager& store, std::uint32_t id) {
            if (auto owner = walker_frame::adopt_blocked_prefix<T>(store, id)) (scheduler.*Register)(std::move(*owner));
          },
      .parked = [](const Scheduler& scheduler, std::uint32_t id) {
        for (const specialized_actor_task_production::SpecializedActorTaskOwner& owner : scheduler.owners) {
          if (const auto* prefix = owner.contact_prefix(); prefix != nullptr && prefix->entity_id == id) return true;
          if (const auto* view = owner.get_if<F>(); view != nullptr && view->entity_id == id && view->blocked_prefix) {
            return true;
          }
        }
        return false;
      }};
  return OWNERS;
}

}  // namespace qel_game::intro2_type16
