/*
 * Settles an actor's static contact by turning its family slot into a compile-time member profile
 * and giving the shared resolver that profile's hooks. An unknown id takes the same path as an
 * actor outside the family: both arrive as an empty slot.
 */
#include "qel_game/families/native_type38/contact.hpp"

#include "qel_game/families/common/ground_family_contact.hpp"
#include "qel_game/families/native_type38/tasks.hpp"

namespace qel_game::native_type38::contact {

native_ground_actor::contact::NativeGroundContactOutcome resolve_type38_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing) {
  namespace gfc = ground_family_contact;
  const entity::Entity* actor = world.manager.find_entity(id);
  return gfc::resolve_member_static_contact<Type38Profile, Type129Profile, Type119Profile, Type32Profile, Type2Profile,
                                            Type107Profile, Type121Profile>(
      actor != nullptr ? type38_family_slot(*actor) : std::nullopt, world, id, playing,
      []<class P>(std::type_identity<P>) {
        // The flags table is indexed by the profile's own FAMILY_SLOT, so its rows must stay in
        // slot order.
        return gfc::profile_contact_hooks<P>(TYPE38_CONTACT_FLAGS[P::FAMILY_SLOT],
                                             &native_ground_actor::contact::static_class49_death,
                                             gfc::MutationHook::TerminalOrPrepare);
      });
}

}  // namespace qel_game::native_type38::contact
