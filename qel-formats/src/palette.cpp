#include "qel_formats/palette.hpp"

#include "qel_formats/bytes.hpp"

namespace qel_formats::palette {

qel_core::QelResult<std::vector<ColorPaletteEntry>> parse_color_palettes(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return std::unexpected(qel_core::QelError::section(7, "section 7 data too short"));
  std::vector<ColorPaletteEntry> entries(payload.size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t v = bytes::load_u32(payload, 4 * i);
    entries[i] =
        ColorPaletteEntry{static_cast<std::uint16_t>(v), static_cast<std::uint8_t>(((v >> 10) & 31) * 8),
                          static_cast<std::uint8_t>(((v >> 5) & 31) * 8), static_cast<std::uint8_t>((v & 31) * 8), 0};
  }
  return entries;
}

}  // namespace qel_formats::palette
