/*
 * Binds four member profiles to the shared ground-family code and chooses among them by the slot
 * that an actor's runtime block gives. Adoption and the frame tick are forwarded to the operations
 * of one static entry, while static contact is dispatched here with a set of hooks for each
 * profile. A lethal contact comes back through those hooks into the member's death, which runs
 * with custody over the contact world's scheduler.
 */
#include "qel_game/families/native_type31/family.hpp"

#include "qel_game/families/common/ground_family_contact.hpp"
#include "qel_game/families/native_type31/member_death.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::native_type31 {

namespace {

std::optional<std::uint8_t> type31_family_slot(const entity::Entity& e) {
  // The check has to come first: type31_runtime is optional, and the next line dereferences it
  // without testing it again.
  if (!allocation_authenticates(e)) return std::nullopt;
  return Type31FamilyDescription::slot_of(*e.type31_runtime);
}

namespace contact = native_ground_actor::contact;

// The death a lethal contact gives the member `P`: the death its hit gives
// it, the split of types 73 and 109 aside (the contact's own hook).
template <class P>
contact::GroundDeathResult member_contact_death(contact::StaticContactDeathWorld& world, entity::EntityManager& manager,
                                                std::uint32_t id) {
  // The custody is a local that wraps the contact world's scheduler, so the death must be finished
  // with it before this call returns.
  specialized_actor_task_production::SchedulerTaskCustody custody(world.scheduler);
  return run_member_death<P>(world.cache, custody, id, contact::contact_death_feedback(world), [&](const auto& death) {
    return death(manager, world.fx, nullptr, live_actor_checked_damage::StandardDeath{});
  });
}

}  // namespace

const Type31FamilyEntry& shipped_type31_family() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference and no start-up order between source files matters.
  static const Type31FamilyEntry ENTRY(&type31_family_slot, true,
                                       [](const entity::Entity& e) { return e.type31_runtime.has_value(); },
                                       entity::family_bit::TYPE31);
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

native_ground_actor::contact::NativeGroundContactOutcome resolve_type31_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing) {
  namespace gfc = ground_family_contact;
  // A missing actor and one that fails the allocation check both become an empty slot, so the
  // resolver handles them alike.
  const entity::Entity* actor = world.manager.find_entity(id);
  return gfc::resolve_member_static_contact<Type31Profile, Type105Profile, Type73Profile, Type109Profile>(
      actor != nullptr ? type31_family_slot(*actor) : std::nullopt, world, id, playing,
      []<class P>(std::type_identity<P>) {
        // Type 31 splits as it dies; its children die quietly, 73 and 109
        // splitting again when the contact's blow is lethal.
        constexpr std::uint8_t SLOT = P::FAMILY_SLOT;
        // SLOT is a constant of P, so the choice is fixed for each profile. With slot 3 the first
        // test fails and the second passes, giving the type109 split; a slot other than 2 or 3
        // leaves a null pointer.
        contact::StaticLethalSplit split = SLOT == 2   ? &contact::static_lethal_split_type73
                                           : SLOT == 3 ? &contact::static_lethal_split_type109
                                                       : nullptr;
        return gfc::profile_contact_hooks<P>(identifying_metadata(SLOT).policy_word, &member_contact_death<P>,
                                             gfc::MutationHook::Prepare, split);
      });
}

}  // namespace qel_game::native_type31
