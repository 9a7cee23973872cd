/*
 * Gives family entries their default answers, which adopt nothing, authenticate nothing and hand
 * owners back, so that a family overrides only what it supports. It also supplies the table's
 * fallback type-9 services and the shared shipped table.
 */
#include "qel_game/specialized_actor_task_production/family_table.hpp"

namespace qel_game::specialized_actor_task_production {

std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt(const entity::EntityManager&,
                                                                                     const entity::Entity&) const {
  return std::nullopt;
}

std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt_published(
    const entity::Entity&) const {
  return std::nullopt;
}

bool SpecializedActorTaskFamilyOperations::manager_allocation_authenticates(const entity::EntityManager&,
                                                                            const entity::Entity&) const {
  return false;
}

SpecializedActorTaskOwner SpecializedActorTaskFamilyOperations::fork(const SpecializedActorTaskOwner& owner) const {
  return owner;
}

std::expected<CompletedNativeHit, SpecializedActorTaskOwner>
SpecializedActorTaskFamilyOperations::into_completed_native_hit(SpecializedActorTaskOwner owner,
                                                                const entity::EntityManager&) const {
  // The owner was moved in, so it has to travel back in the error value; dropping it would lose
  // the caller's only copy after a refusal.
  return std::unexpected(std::move(owner));
}

MainBaseAbortOwnerState SpecializedActorTaskFamilyOperations::main_base_abort_state(
    const SpecializedActorTaskOwner&) const {
  // The member initializers decide this value: `compatible` is false and the other flags are true.
  return {};
}

std::optional<SpecializedActorTaskOwner> SpecializedActorTaskFamilyOperations::adopt_blocked_prefix(
    const entity::EntityManager&, std::uint32_t) const {
  return std::nullopt;
}

// The table stores only a pointer, so services given to `set_type9` must outlive its use. Tables
// without their own share one static instance.
const OrdinaryType9Services& SpecializedActorTaskFamilyTable::type9() const {
  static const ShippedOrdinaryType9Services SHIPPED;
  return type9_ != nullptr ? *type9_ : SHIPPED;
}

const SpecializedActorTaskFamilyTable& shipped_family_table() {
  // No family is built yet: nothing is adopted or ticked through the table.
  static const SpecializedActorTaskFamilyTable TABLE;
  return TABLE;
}

}  // namespace qel_game::specialized_actor_task_production
