#include "qel_formats/sprites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qel_formats/bytes.hpp"

namespace qel_formats::sprites {

namespace {

constexpr std::size_t kSection = 3;
constexpr int kMaxRectSide = 2048;

qel_core::QelError section_error(std::string message) {
  return qel_core::QelError::section(kSection, std::move(message));
}

}  // namespace

std::vector<PixelRect> parse_pixel_rects(std::span<const std::uint8_t> payload, std::size_t start) {
  std::vector<PixelRect> rects;
  const std::size_t n = payload.size();
  std::size_t p = start;
  while (bytes::fits_len(n, p, 2)) {
    const std::uint16_t x0 = bytes::load_u16(payload, p);
    if (x0 == STREAM_END || !bytes::fits_len(n, p, 8)) break;
    const std::uint16_t y0 = bytes::load_u16(payload, p + 2);
    const std::uint16_t x1 = bytes::load_u16(payload, p + 4);
    const std::uint16_t y1 = bytes::load_u16(payload, p + 6);
    if (x1 <= x0 || y1 <= y0 || x1 - x0 > kMaxRectSide || y1 - y0 > kMaxRectSide) {
      p += 8;  // a malformed head is skipped by itself
      continue;
    }
    const auto w = static_cast<std::uint16_t>(x1 - x0);
    const auto h = static_cast<std::uint16_t>(y1 - y0);
    const std::size_t pixels = std::size_t{w} * h;
    if (!bytes::fits_len(n, p + 8, pixels)) break;
    rects.push_back(PixelRect{p + 8, x0, y0, w, h});
    p += 8 + pixels;
  }
  return rects;
}

qel_core::QelResult<SpriteAtlas> parse_sprites(std::uint32_t tex_buf_size, std::span<const std::uint8_t> payload) {
  if (tex_buf_size == 0) return std::unexpected(section_error("tex_buf_size is 0"));
  if (tex_buf_size > MAX_TEX_BUF_SIZE)
    return std::unexpected(
        section_error(fmt::format("tex_buf_size {} exceeds the limit of {} bytes", tex_buf_size, MAX_TEX_BUF_SIZE)));
  if (payload.size() < 4) return std::unexpected(section_error("section data too short"));
  const std::uint32_t entry_data_size = bytes::load_u32(payload, 0);
  if (entry_data_size == 0) return std::unexpected(section_error("entry_data_size is 0"));
  if (!bytes::fits(payload, 4, entry_data_size))
    return std::unexpected(section_error("entry_data exceeds section bounds"));

  SpriteAtlas atlas;
  const std::uint8_t* area = payload.data() + 4;
  atlas.entry_data.assign(area, area + entry_data_size);
  if (entry_data_size < ENTRY_SIZE) return std::unexpected(section_error("entry data too small for even one entry"));

  // The entry table ends where the first palette data that an entry points to begins.
  const std::size_t slots = entry_data_size / ENTRY_SIZE;
  std::size_t count = slots;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint32_t v = bytes::load_u32(area + i * ENTRY_SIZE + 12);
    if (v % ENTRY_SIZE == 0 && v >= (i + 1) * ENTRY_SIZE && v <= entry_data_size)
      count = std::min<std::size_t>(count, v / ENTRY_SIZE);
  }
  atlas.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = area + i * ENTRY_SIZE;
    atlas.entries[i] = SpriteEntry{i,
                                   bytes::load_u32(e + 8),
                                   bytes::load_u32(e + 12),
                                   bytes::load_u32(e + 16),
                                   bytes::load_u16(e),
                                   bytes::load_u16(e + 4),
                                   bytes::load_u16(e + 6)};
  }

  atlas.rects = parse_pixel_rects(payload, 4 + std::size_t{entry_data_size});
  atlas.atlas.assign(tex_buf_size, 0);
  atlas.atlas_height = tex_buf_size / ATLAS_WIDTH;
  for (const PixelRect& r : atlas.rects) {
    for (std::size_t row = 0; row < r.height; ++row) {
      const std::size_t src = r.offset + row * r.width;
      const std::size_t dst = (std::size_t{r.y} + row) * ATLAS_WIDTH + r.x;
      // Rows that fall outside the payload or the atlas are skipped one by one.
      if (!bytes::fits(payload, src, r.width) || !bytes::fits_len(atlas.atlas.size(), dst, r.width)) continue;
      std::memcpy(atlas.atlas.data() + dst, payload.data() + src, r.width);
    }
  }
  return atlas;
}

}  // namespace qel_formats::sprites
