/*
 * Connects the type12 family to the scheduler and to static contact. Adoption and the frame tick
 * both go through the operations of one shared entry, which is built with this code's slot lookup.
 * Static contact uses that same lookup directly, so an actor has to pass the same allocation check
 * there before a member profile is chosen.
 */
#include "qel_game/families/native_type12/family.hpp"

#include "qel_game/families/common/ground_family_contact.hpp"

namespace qel_game::native_type12 {

namespace {

std::optional<std::uint8_t> type12_family_slot(const entity::Entity& e) {
  // This check must stay ahead of the next line, which dereferences the optional runtime block
  // without testing it.
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type12Family::slot_of(*e.type12_runtime);
}

}  // namespace

const Type12FamilyEntry& shipped_type12_family() {
  // The entry takes two tests of different strength: the slot lookup demands a passing allocation
  // check, while the lambda is content with a block being present.
  static const Type12FamilyEntry ENTRY(&type12_family_slot, false,
                                       [](const entity::Entity& e) { return e.type12_runtime.has_value(); },
                                       entity::family_bit::TYPE12);
  return ENTRY;
}

std::expected<Type12FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type12_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  return shipped_type12_family().operations().adopt(manager, id);
}

ground_family_tick::GroundFamilyTickResult<Type12FamilyOwner> tick_type12_family(
    entity::EntityManager& manager, Type12FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  // The owner is moved in, so the caller's copy is spent and the owner to keep is whatever the
  // result carries.
  return shipped_type12_family().operations().tick(manager, std::move(owner), context, steps);
}

native_ground_actor::contact::NativeGroundContactOutcome resolve_type12_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing) {
  namespace gfc = ground_family_contact;
  const entity::Entity* actor = world.manager.find_entity(id);
  // A missing actor and one that fails the allocation check both arrive here as an empty slot.
  // Otherwise the slot selects the profile P, and the generic lambda builds the hooks for it,
  // taking the policy word from that member's own metadata.
  return gfc::resolve_member_static_contact<Type12Profile, Type127Profile>(
      actor != nullptr ? type12_family_slot(*actor) : std::nullopt, world, id, playing,
      []<class P>(std::type_identity<P>) {
        // A class-49 death whose terminal hit has finished may be changed at once.
        return gfc::profile_contact_hooks<P>(identifying_metadata(P::FAMILY_SLOT).policy_word,
                                             &native_ground_actor::contact::static_class49_death,
                                             gfc::MutationHook::TerminalOrPrepare);
      });
}

}  // namespace qel_game::native_type12
