/*
 * Connects types 76 and 77 to the shared ground family code for adoption, frame ticks and static
 * contact. Adoption and ticks go through one entry object, while contact turns the actor's slot
 * into a member profile type. The slot comes from the actor's own runtime block and is given out
 * after the allocation checks pass.
 */
#include "qel_game/families/native_type76/family.hpp"

#include "qel_game/families/common/ground_family_contact.hpp"

namespace qel_game::native_type76 {

namespace {

// The check comes first because it also proves that the block is present, which the dereference
// after it relies on.
std::optional<std::uint8_t> type76_family_slot(const entity::Entity& e) {
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type76FamilyDescription::slot_of(*e.type76_runtime);
}

}  // namespace

const Type76FamilyEntry& shipped_type76_family() {
  // A function-local static is built once, at the first call, even with several threads. The
  // lambda asks for presence alone, a weaker test than the slot function's full check.
  static const Type76FamilyEntry ENTRY(&type76_family_slot, true,
                                       [](const entity::Entity& e) { return e.type76_runtime.has_value(); },
                                       entity::family_bit::TYPE76);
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

native_ground_actor::contact::NativeGroundContactOutcome resolve_type76_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing) {
  namespace gfc = ground_family_contact;
  // A missing actor and one that fails the family's checks take the same path: both pass on an
  // empty slot.
  const entity::Entity* actor = world.manager.find_entity(id);
  return gfc::resolve_member_static_contact<Type76Profile, Type77Profile>(
      actor != nullptr ? type76_family_slot(*actor) : std::nullopt, world, id, playing,
      []<class P>(std::type_identity<P>) {
        return gfc::profile_contact_hooks<P>(identifying_metadata(P::FAMILY_SLOT).policy_word,
                                             &native_ground_actor::contact::static_common_dying,
                                             gfc::MutationHook::Prepare);
      });
}

}  // namespace qel_game::native_type76
