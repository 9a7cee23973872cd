#pragma once

// A flyer's meeting with the world in the frame's contact pass: with the
// terrain and the sea (the flyers' null-hook surface contact: the body is
// pushed out of the ground, bounced and hurt by the blow), then with the
// static objects. The pass first guards the flyer's state: a flyer that is
// hidden, held, remote or between its own steps is left alone, and one whose
// behaviour style has no contact hooks, or whose owner is not at rest, is
// refused with a text naming why. A dying type-41 flyer is among those the
// ground holds up, so that it comes to rest on the terrain below it.

#include <cstdint>
#include <optional>

#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_contacts {

// The flyer families' types: 14, 15, 39, 41, 87 and 108.
bool serves_type(std::uint32_t entity_type);

// The surface part (`Ineligible`: no surface contact), and the static part
// when one ran (none: nothing resolved there).
struct NativeFlyerContactOutcome {
  native_flying_surface_contact::FlyingSurfaceContactOutcome surface{};
  std::optional<native_ground_actor::contact::NativeGroundContactOutcome> static_part{};
};

// One flyer's contacts. `statics` (with `playing`) is the world the static
// contact works on; none: no static contact. An entity of another type, or
// not alive, has no contact.
NativeFlyerContactOutcome resolve_native_flyer_contacts_with_playing(
    flying_surface_contact::SurfaceContactWorld& world, std::uint32_t entity_id,
    native_ground_actor::contact::NativeContactWorld* statics = nullptr,
    const native_ground_actor::impact::PlayingStaticWorld* playing = nullptr);

}  // namespace qel_game::intro2_flyers::intro2_flyer_contacts
