#pragma once

// The two sounds a finished queen resolves as the world is left: what the
// closing cue plays, or why a sound did not resolve.

#include <array>
#include <expected>

#include "qel_formats/anim_sound.hpp"

namespace qel_game::queen {

using ClosingSound =
    std::expected<qel_formats::anim_sound::ResolvedSound, qel_formats::anim_sound::SoundResolutionError>;
using ClosingSounds = std::array<ClosingSound, 2>;

}  // namespace qel_game::queen
