#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qel_render::sound::positional {

// The listener of one frame: a Q31 rotation (row 0 the right axis, which
// decides the pan) and its raw position (low 16 bits of each coordinate).
struct PositionalListener {
  std::array<std::int32_t, 9> basis{};  // row-major
  std::array<std::uint16_t, 3> position{};
};

struct PositionalMix {
  std::int32_t volume = 0;
  std::int32_t pan = 0;        // -10000..10000, as ResolvedSoundPlayback's
  std::uint32_t distance = 0;  // raw units, 0..8191
  friend bool operator==(const PositionalMix&, const PositionalMix&) = default;
};

// The volume, pan and distance of a sound at `raw_position` (x in bits 0-15, y
// in 16-31, z from bit 32) for `listener`; nothing when it is out of earshot or
// silent. Differences wrap in 16 bits as the world does.
std::optional<PositionalMix> positional_sound_mix(const PositionalListener& listener, std::uint64_t raw_position,
                                                  std::int32_t volume);

}  // namespace qel_render::sound::positional
