/*
 * Connects the single-type creatures to the shared static-contact framework. A contact looks up
 * the hooks of its type, and the framework then calls back through them: first the profile's
 * checks on the entity and its metadata, and, for a lethal contact, the type's own death. The
 * hooks are stateless and shared by all entities of a type; what changes is passed in with the
 * world.
 */
#include "qel_game/families/common/single_type_contact.hpp"

#include "qel_game/families/common/shared_actor_impact/single_type_hit.hpp"
#include "qel_game/families/common/single_type_ground.hpp"

namespace qel_game::single_type_ground {

namespace {

namespace contact = native_ground_actor::contact;

// The death a lethal contact gives the type: the captors' standard death,
// or the standard death of type 40 or 56.
template <std::uint32_t TYPE>
contact::GroundDeathResult single_contact_death(contact::StaticContactDeathWorld& world,
                                                entity::EntityManager& manager, std::uint32_t id) {
  // The type's death comes back as the lambda's argument, and the lambda is generic because that
  // callable can differ from type to type. It captures by reference, so it must not outlive this
  // call.
  return native_ground_actor::impact::run_single_type_death<TYPE>(
      world.scheduler, world.cache, id, contact::contact_death_feedback(world), [&](const auto& death) {
        return death(manager, world.fx, nullptr, live_actor_checked_damage::StandardDeath{});
      });
}

// The lambdas capture nothing: TYPE is fixed at compile time, so each instantiation asks its own
// profile and ignores the number passed beside the entity.
template <std::uint32_t TYPE>
contact::NativeStaticContactHooks single_contact_hooks() {
  return {.manager_authenticates = [](const contact::NativeContactWorld& world, std::uint32_t, std::uint32_t id) {
            return SingleTypeProfile<TYPE>::manager_authenticates(world.manager, id);
          },
          .metadata_authenticates = [](const contact::NativeContactWorld&, std::uint32_t,
                                       const EntityTypeRuntimeMetadata& metadata) {
            return SingleTypeProfile<TYPE>::metadata_authenticates(metadata);
          },
          .before_mutation = &contact::default_before_mutation,
          .publish_death = &single_contact_death<TYPE>,
          .entity_type = TYPE,
          .contact_policy = single_type_row(TYPE).identity.policy_word};
}

}  // namespace

const contact::NativeStaticContactHooks* single_type_contact_hooks(std::uint32_t type) {
  // Built on the first call and kept until the program ends, so a returned pointer stays valid. A
  // type needs a row here to have contacts at all; 53 has one too.
  static const contact::NativeStaticContactHooks HOOKS[] = {single_contact_hooks<18>(), single_contact_hooks<28>(),
                                                            single_contact_hooks<40>(), single_contact_hooks<56>(),
                                                            single_contact_hooks<122>(), single_contact_hooks<53>()};
  for (const contact::NativeStaticContactHooks& hooks : HOOKS) {
    if (hooks.entity_type == type) return &hooks;
  }
  return nullptr;
}

contact::NativeGroundContactOutcome resolve_single_type_static_contact(std::uint32_t type,
                                                                       contact::NativeContactWorld& world,
                                                                       std::uint32_t entity_id,
                                                                       const contact::PlayingStaticWorld* playing) {
  const contact::NativeStaticContactHooks* hooks = single_type_contact_hooks(type);
  // Without hooks the framework is not entered: the caller gets a default outcome and the world
  // stays as it was.
  if (hooks == nullptr) return contact::NativeGroundContactOutcome{};
  return contact::resolve_profile_static_contact(world, entity_id, *hooks, playing);
}

}  // namespace qel_game::single_type_ground
