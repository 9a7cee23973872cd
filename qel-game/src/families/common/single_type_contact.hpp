#pragma once

// The static contacts of the single-type ground creatures: each type hands
// the framework its profile's checks, the scheduler's outside-mutation
// preparation and the death a lethal contact gives it (the captor standard
// death for 18, 28 and 122, the standard deaths of 40 and 56); the
// framework answers `Ineligible` for an entity of another type.

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/common/single_type_family.hpp"

namespace qel_game::single_type_ground {

// Types 18, 28, 40, 56 and 122.
native_ground_actor::contact::NativeGroundContactOutcome resolve_single_type_static_contact(
    std::uint32_t type, native_ground_actor::contact::NativeContactWorld& world, std::uint32_t entity_id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

// The contact hooks of `type`; null for a type outside the five.
const native_ground_actor::contact::NativeStaticContactHooks* single_type_contact_hooks(std::uint32_t type);

}  // namespace qel_game::single_type_ground

// The static-contact entry of a type, under the name its module gives it.
#define QEL_SINGLE_TYPE_CONTACT(N)                                                                     \
  inline ::qel_game::native_ground_actor::contact::NativeGroundContactOutcome resolve_type##N##_static_contact( \
      ::qel_game::native_ground_actor::contact::NativeContactWorld& world, std::uint32_t entity_id,      \
      const ::qel_game::native_ground_actor::contact::PlayingStaticWorld* playing) {                      \
    return ::qel_game::single_type_ground::resolve_single_type_static_contact(N, world, entity_id, playing); \
  }

// Everything a single-type module names: its profile and checks, its tick
// and its static-contact entry.
#define QEL_SINGLE_TYPE(N) \
  QEL_SINGLE_TYPE_MODULE(N) \
  QEL_SINGLE_TYPE_TICK(N)   \
  QEL_SINGLE_TYPE_CONTACT(N)
