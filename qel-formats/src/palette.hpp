#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::palette {

// Section 7: one 15-bit colour per stored u32, expanded to 8 bits a channel.
struct ColorPaletteEntry {
  std::uint16_t raw = 0;  // the stored value's low 16 bits
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t zero = 0;

  friend bool operator==(const ColorPaletteEntry&, const ColorPaletteEntry&) = default;
};

qel_core::QelResult<std::vector<ColorPaletteEntry>> parse_color_palettes(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::palette
