// Contact prefixes: while a particle hit, a contact, a scene effect, a weapon
// contact or radial damage acts on an actor, its owner is parked so that the
// pass does not tick it and nobody registers another owner for the actor.

#include <algorithm>
#include <variant>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// The families of the native ground actors, whose owners take in an outside
// change as a pending prefix.
constexpr bool is_native_ground(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  switch (family) {
    case Intro2Type53:
    case NativeType122:
    case NativeType18:
    case NativeType28:
    case NativeType76Family:
    case NativeType30:
    case RollingBoulder:
    case NativeType40:
    case NativeType56:
    case NativeType38Family:
    case NativeType12Family:
    case NativeType31Family:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Parks `first`, the entity's first owner (none: nothing to park).
bool park_first_owner(SpecializedActorTaskOwner* first, const entity::EntityManager& store, std::uint32_t entity_id) {
  if (first == nullptr || store.find_entity(entity_id) == nullptr) return false;
  const std::uint64_t token = store.actor_lease(entity_id);
  SpecializedActorTaskOwner& owner = *first;
  const std::optional<ActorLease> lease = owner.parking_lease();
  if (!lease || lease->entity_id != entity_id || lease->frame_token != token) return false;
  if (owner.contact_prefix() != nullptr) return true;

  owner = SpecializedActorTaskOwner::native_contact_prefix(std::move(owner), token, entity_id);
  return true;
}

}  // namespace

bool park_native_contact_prefix(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store,
                                std::uint32_t entity_id) {
  const auto at =
      std::ranges::find_if(owners, [&](const SpecializedActorTaskOwner& o) { return o.entity_id() == entity_id; });
  return park_first_owner(at == owners.end() ? nullptr : &*at, store, entity_id);
}

bool park_native_contact_prefix(OwnerList& owners, const entity::EntityManager& store, std::uint32_t entity_id) {
  return park_first_owner(owners.first_of(entity_id), store, entity_id);
}

bool SpecializedActorTaskScheduler::park_native_contact_prefix(const entity::EntityManager& store,
                                                               std::uint32_t entity_id) {
  return specialized_actor_task_production::park_native_contact_prefix(owners, store, entity_id);
}

bool record_pending(const SpecializedActorTaskOwner& owner) {
  return std::visit(
      [](const auto& record) {
        if constexpr (requires { record.pending; }) {
          return static_cast<bool>(record.pending);
        } else {
          return false;
        }
      },
      owner.storage());
}

void set_record_pending(SpecializedActorTaskOwner& owner) {
  std::visit(
      [](auto& record) {
        if constexpr (requires { record.pending = true; }) record.pending = true;
      },
      owner.storage());
}

bool holds_native_ground_pending_prefix(const SpecializedActorTaskOwner& owner) {
  if (owner.contact_prefix() != nullptr) return true;
  const auto family = owner.bare_family();
  return family && is_native_ground(*family) && record_pending(owner);
}

bool SpecializedActorTaskScheduler::native_ground_has_pending_prefix(std::uint32_t entity_id) const {
  return owners.any_of(entity_id, holds_native_ground_pending_prefix);
}

}  // namespace qel_game::specialized_actor_task_production
