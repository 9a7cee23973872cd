/*
 * Turns stored 15-bit colours into 8-bit channels, either as a list with one colour per 32-bit
 * word or as a fixed grid of shade rows. Both paths share one conversion; the list rejects a
 * payload without a whole word, while the grid cannot fail and falls back to grey.
 */
#include "qel_formats/palette.hpp"

#include "qel_formats/bytes.hpp"

namespace qel_formats::palette {

qel_core::QelResult<std::vector<ColorPaletteEntry>> parse_color_palettes(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return std::unexpected(qel_core::QelError::section(7, "section 7 data too short"));
  // Division drops one to three trailing bytes, which keeps each four-byte load inside the
  // payload.
  std::vector<ColorPaletteEntry> entries(payload.size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t v = bytes::load_u32(payload, 4 * i);
    const Rgba c = rgba_from_rgb555(static_cast<std::uint16_t>(v));
    entries[i] = ColorPaletteEntry{static_cast<std::uint16_t>(v), c[0], c[1], c[2], 0};
  }
  return entries;
}

ShadePalette ShadePalette::from_entry_data(std::span<const std::uint8_t> data, std::uint32_t offset) {
  ShadePalette p;
  const bool stored = offset != 0 && bytes::fits(data, offset, BYTES);
  for (std::size_t i = 0; i < ROWS; ++i) {
    for (std::size_t j = 0; j < COLOURS; ++j) {
      if (stored) {
        // A row is 16 colours of 2 bytes, so row 1, colour 2 is read at offset + 36.
        p.rows[i][j] = rgba_from_rgb555(bytes::load_u16(data, offset + 32 * i + 2 * j));
      } else {
        // The factor 17 spreads 16 steps over the full range: 0, 17, 34, up to 17 * 15 = 255.
        const auto grey = static_cast<std::uint8_t>(17 * j);
        p.rows[i][j] = Rgba{grey, grey, grey, 255};
      }
    }
  }
  return p;
}

}  // namespace qel_formats::palette
