#pragma once

// The static contact of a native ground family's member (12, 30, 31 and 76),
// written once over its profile: the contact pass hands the ground-actor
// module's contact the member's own checks, the mutation hook, the death it
// dies of a contact and, for the splitting members, the lethal split.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::ground_family_contact {

namespace contact = native_ground_actor::contact;

// Whether the mutation hook first asks for a finished class-49 terminal hit
// (types 12 and 127) or only the scheduler's outside-mutation preparation.
enum class MutationHook : std::uint8_t { Prepare, TerminalOrPrepare };

template <class P>
contact::NativeStaticContactHooks profile_contact_hooks(std::uint32_t policy_word, contact::StaticDeathPublisher death,
                                                        MutationHook mutation,
                                                        contact::StaticLethalSplit split = nullptr) {
  return {.manager_authenticates = [](const contact::NativeContactWorld& world, std::uint32_t, std::uint32_t id) {
            return P::manager_authenticates(world.manager, id);
          },
          .metadata_authenticates = [](const contact::NativeContactWorld&, std::uint32_t,
                                       const entity::EntityTypeRuntimeMetadata& metadata) {
            return P::metadata_authenticates(metadata);
          },
          .before_mutation = mutation == MutationHook::TerminalOrPrepare ? &contact::terminal_or_prepare_before_mutation
                                                                         : &contact::default_before_mutation,
          .publish_death = death,
          .lethal_split = split,
          .entity_type = P::ENTITY_TYPE,
          .contact_policy = policy_word};
}

// The contact of the member in `slot` among `Profiles` (in slot order) with
// the hooks `hooks_of(std::type_identity<P>)` gives it; without a slot the
// actor is no member and the contact is `Ineligible`, the module not asked.
template <class... Profiles, class HooksOf>
contact::NativeGroundContactOutcome resolve_member_static_contact(std::optional<std::uint8_t> slot,
                                                                  contact::NativeContactWorld& world, std::uint32_t id,
                                                                  const contact::PlayingStaticWorld* playing,
                                                                  HooksOf&& hooks_of) {
  if (!slot) return contact::NativeGroundContactOutcome::ineligible();
  return ground_family_entry::with_profile<Profiles...>(*slot, [&]<class P>(std::type_identity<P> member) {
    return contact::resolve_profile_static_contact(world, id, hooks_of(member), playing);
  });
}

}  // namespace qel_game::ground_family_contact
