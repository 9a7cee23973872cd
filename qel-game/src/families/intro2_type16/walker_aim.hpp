#pragma once

// The guns of the walking types 58 and 94: while an actor pursues its
// target its Tertiary slot holds an Aim And Fire task, and once a frame its
// aim ages that task and, when the actor is in view, runs one aim-and-fire
// step over its native aim runtime (ballistic profile 17 for type 58, 18 for
// type 94). Both fire method 20 at the solver's default speed 3,000, type 58
// every 400,000 µs with sound 70, type 94 every 700,000 µs with sound 69. The
// queued shots wait for the world's shot drain, which turns them into
// particles of class 52.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"

namespace qel_game::intro2_type16::walker_aim {

// The emitter families of the two shooters.
inline constexpr std::uint8_t TYPE58_EMITTER_FAMILY = 7;
inline constexpr std::uint8_t TYPE94_EMITTER_FAMILY = 17;

const ground_family_aim::GroundAimMember& type58_aim_member();
const ground_family_aim::GroundAimMember& type94_aim_member();

const intro2_projectiles::EmitterFamilyDrain& type58_emitter_family();
const intro2_projectiles::EmitterFamilyDrain& type94_emitter_family();

}  // namespace qel_game::intro2_type16::walker_aim
