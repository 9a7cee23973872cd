#include "qel_game/families/native_type76/family.hpp"

namespace qel_game::native_type76 {

namespace {

std::optional<std::uint8_t> type76_family_slot(const entity::Entity& e) {
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type76FamilyDescription::slot_of(*e.type76_runtime);
}

}  // namespace

const Type76FamilyEntry& shipped_type76_family() {
  static const Type76FamilyEntry ENTRY(&type76_family_slot, true);
  return ENTRY;
}

std::expected<Type76FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type76_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  return shipped_type76_family().operations().adopt(manager, id);
}

ground_family_tick::GroundFamilyTickResult<Type76FamilyOwner> tick_type76_family(
    entity::EntityManager& manager, Type76FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  return shipped_type76_family().operations().tick(manager, std::move(owner), context, steps);
}

}  // namespace qel_game::native_type76
