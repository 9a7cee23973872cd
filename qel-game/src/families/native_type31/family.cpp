#include "qel_game/families/native_type31/family.hpp"

namespace qel_game::native_type31 {

namespace {

std::optional<std::uint8_t> type31_family_slot(const entity::Entity& e) {
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type31FamilyDescription::slot_of(*e.type31_runtime);
}

}  // namespace

const Type31FamilyEntry& shipped_type31_family() {
  static const Type31FamilyEntry ENTRY(&type31_family_slot, true);
  return ENTRY;
}

std::expected<Type31FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type31_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  return shipped_type31_family().operations().adopt(manager, id);
}

ground_family_tick::GroundFamilyTickResult<Type31FamilyOwner> tick_type31_family(
    entity::EntityManager& manager, Type31FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  return shipped_type31_family().operations().tick(manager, std::move(owner), context, steps);
}

}  // namespace qel_game::native_type31
