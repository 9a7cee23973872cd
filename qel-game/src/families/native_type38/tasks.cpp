/*
 * Connects the family to the scheduler: one shared entry object, built from the seven member
 * profiles, supplies the operations to which adoption and the frame tick are forwarded.
 */
#include "qel_game/families/native_type38/tasks.hpp"

namespace qel_game::native_type38 {

std::optional<std::uint8_t> type38_family_slot(const entity::Entity& e) {
  if (!allocation_authenticates(e)) return std::nullopt;
  return e.type38_allocation->slot;
}

const Type38FamilyEntry& shipped_type38_family() {
  // Created on first call and shared afterwards. The lambda tests only that an allocation record
  // exists, whereas type38_family_slot demands that it pass its check, so an actor with a failing
  // record satisfies the first and gets no slot.
  static const Type38FamilyEntry ENTRY(&type38_family_slot, true,
                                       [](const entity::Entity& e) { return e.type38_allocation.has_value(); },
                                       entity::family_bit::TYPE38);
  return ENTRY;
}

std::expected<Type38FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type38_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  return shipped_type38_family().operations().adopt(manager, id);
}

ground_family_tick::GroundFamilyTickResult<Type38FamilyOwner> tick_type38_family(
    entity::EntityManager& manager, Type38FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  return shipped_type38_family().operations().tick(manager, std::move(owner), context, steps);
}

}  // namespace qel_game::native_type38
