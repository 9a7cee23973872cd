#pragma once

// The damage one hit delivers, as every kind of hit carries it: two parts,
// each a damage channel (0 to 6, the slot of the target's damage profile) and
// a raw amount. How a profile turns it into a health loss belongs to the
// damage rules; here it is only carried.

#include <array>
#include <cstdint>

namespace qel_game::damage {

struct DamagePacket {
  std::array<std::int32_t, 2> channels{};
  std::array<std::int32_t, 2> amounts_raw{};
  friend constexpr bool operator==(const DamagePacket&, const DamagePacket&) = default;
};

}  // namespace qel_game::damage
