#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::anim_frames {

inline constexpr std::size_t RECORD_COUNT = 256;
inline constexpr std::size_t RECORD_SIZE = 12;

// Section 9: the objects that terrain cells name by their object byte.
struct AnimFrameRecord {
  std::array<std::uint16_t, 4> frames{};
  std::uint32_t value = 0;  // 8 marks a radar source
  // 0: the four frames are equal; 1: frames alternate (0 = 2, 1 = 3); 2: otherwise.
  std::uint8_t pattern = 0;

  friend bool operator==(const AnimFrameRecord&, const AnimFrameRecord&) = default;
};

// Exactly 256 records from the first 3072 bytes; later bytes are ignored.
qel_core::QelResult<std::vector<AnimFrameRecord>> parse_anim_frames(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::anim_frames
