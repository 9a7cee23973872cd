#pragma once

#include <cstdint>

namespace qel_game::entity {

// World units per raw unit: raw positions are world units times 256.
inline constexpr float RAW_UNIT = 0.00390625f;

// A raw position as three 16-bit words: x and z wrap over the world's 256
// units, y is the signed height.
struct RawPosition {
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;

  // x in bits 0-15, y in bits 16-31, z in bits 32-47.
  constexpr std::uint64_t packed() const {
    return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
  }
  static constexpr RawPosition from_packed(std::uint64_t raw) {
    return {static_cast<std::uint16_t>(raw), static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> 16)),
            static_cast<std::uint16_t>(raw >> 32)};
  }
  friend constexpr bool operator==(const RawPosition&, const RawPosition&) = default;
};

}  // namespace qel_game::entity
