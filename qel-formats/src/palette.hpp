#pragma once

#include <array>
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

// Red, green, blue, alpha.
using Rgba = std::array<std::uint8_t, 4>;

// A stored 15-bit colour: five bits a channel, each × 8, opaque; bit 15 is ignored.
constexpr Rgba rgba_from_rgb555(std::uint16_t v) {
  return Rgba{static_cast<std::uint8_t>(((v >> 10) & 31) * 8), static_cast<std::uint8_t>(((v >> 5) & 31) * 8),
              static_cast<std::uint8_t>((v & 31) * 8), 255};
}

// The 32 shade rows of 16 colours that sprites of at most 16 colours are drawn with.
struct ShadePalette {
  static constexpr std::size_t ROWS = 32;
  static constexpr std::size_t COLOURS = 16;
  static constexpr std::size_t BYTES = ROWS * COLOURS * 2;  // 1024

  std::array<std::array<Rgba, COLOURS>, ROWS> rows{};

  // The 1024 bytes at `offset` of `data` as 15-bit colours, row after row; a
  // grey ramp in every row when the offset is 0 or the bytes are not all there.
  static ShadePalette from_entry_data(std::span<const std::uint8_t> data, std::uint32_t offset);
};

}  // namespace qel_formats::palette
