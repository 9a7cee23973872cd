#pragma once

// Sections 4, 5 and 6: parameter records, display modes and the fog gradient.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::params {

inline constexpr std::size_t RECORD_SIZE = 64;

struct ParamRecord {
  std::vector<std::array<std::uint16_t, 4>> palette;
  std::vector<std::uint32_t> values;
  // As stored: word 2 is the list length, words 14 and 15 the payload offsets
  // of the palette and value lists.
  std::array<std::uint32_t, 16> words{};
};

struct ParamTable {
  std::vector<ParamRecord> records;
};

// One display mode: five values whose meaning belongs to the display code.
using DisplayMode = std::array<std::uint32_t, 5>;

qel_core::QelResult<ParamTable> parse_params(std::span<const std::uint8_t> payload);
qel_core::QelResult<std::vector<DisplayMode>> parse_display_modes(std::span<const std::uint8_t> payload);
qel_core::QelResult<std::vector<std::uint32_t>> parse_fog_gradient(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::params
