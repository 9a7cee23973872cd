#pragma once

// A fallen type-57 actor meets the ground: each frame's contact pass
// collides its tumbling body with the terrain, the sea and the static
// objects as the type-10 family's fliers are, and the first real contact
// ends the fall under type 57's own owner, receipts and crash effect.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/contact.hpp"

namespace qel_game::intro2_type57::contact {

using Intro2Type57TumbleContact = intro2_type10::contact::Intro2Type10TumbleContact;
using Intro2Type57ContactBlock = intro2_type10::contact::Intro2Type10ContactBlock;
using Intro2Type57ContactReport = intro2_type10::contact::Intro2Type10ContactReport;
using Intro2Type57ContactOutcome = intro2_type10::contact::Intro2Type10ContactOutcome;
using intro2_type10::contact::TumbleBlastWorld;

// One contact pass of a tumbling type-57 actor. A block after the world
// changed, with the fall not finished, parks the tumble owner.
Intro2Type57ContactOutcome resolve_intro2_type57_tumble_contact(flying_surface_contact::SurfaceContactWorld& world,
                                                                const TumbleBlastWorld& blast, std::uint32_t entity_id);

// Ends the fall at a contact of `kind`; a body whose fall was ended already
// succeeds at once.
std::optional<Intro2Type57ContactBlock> terminal_callback(flying_surface_contact::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                          Intro2Type57TumbleContact kind,
                                                          Intro2Type57ContactReport& report, bool& committed);

// The damage a contact costs the falling body; a body gone meanwhile takes none.
std::optional<Intro2Type57ContactBlock> checked_tail_damage(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            std::uint32_t entity_id, std::int32_t amount,
                                                            std::int32_t source);

}  // namespace qel_game::intro2_type57::contact
