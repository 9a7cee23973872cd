/*
 * Compares an actor's own fields with its member's constants; the lookup by id adds a null test
 * and then runs the same comparison.
 */
#include "qel_game/families/native_type30/type30_allocation.hpp"

namespace qel_game::native_type30 {

namespace {

constexpr std::uint32_t TYPE30_CAPABILITY = 8;

}  // namespace

bool allocation_authenticates(const entity::Entity& e) {
  if (e.live == 0 || (e.entity_type != 30 && e.entity_type != 33)) return false;
  const std::uint16_t model = e.entity_type == 30 ? TYPE30_MODEL : TYPE33_MODEL;
  for (const std::optional<std::uint16_t>& slot : e.model_slots) {
    // An empty slot is unequal to the model too, so one unset slot refuses the actor.
    if (slot != model) return false;
  }
  return e.capability_flags == TYPE30_CAPABILITY;
}

bool manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && allocation_authenticates(*e);
}

}  // namespace qel_game::native_type30
