#include "qel_game/families/native_type12/family.hpp"

namespace qel_game::native_type12 {

namespace {

std::optional<std::uint8_t> type12_family_slot(const entity::Entity& e) {
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type12Family::slot_of(*e.type12_runtime);
}

}  // namespace

const Type12FamilyEntry& shipped_type12_family() {
  static const Type12FamilyEntry ENTRY(&type12_family_slot, false);
  return ENTRY;
}

std::expected<Type12FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type12_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  return shipped_type12_family().operations().adopt(manager, id);
}

ground_family_tick::GroundFamilyTickResult<Type12FamilyOwner> tick_type12_family(
    entity::EntityManager& manager, Type12FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  return shipped_type12_family().operations().tick(manager, std::move(owner), context, steps);
}

}  // namespace qel_game::native_type12
