#pragma once

// The type-38 family's static contact: the member its allocation record
// names, with its checks, its contact word and its death.

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::native_type38::contact {

// `Ineligible` for an actor outside the family, without asking the framework.
native_ground_actor::contact::NativeGroundContactOutcome resolve_type38_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

}  // namespace qel_game::native_type38::contact
