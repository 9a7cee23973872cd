/*
 * Builds the sprite atlas from a section payload and draws single sprites out of it. parse_sprites
 * checks the stated sizes, copies the entry area, works out how many entries it holds, has
 * parse_pixel_rects list the rectangles, and copies their pixels into a zero-filled atlas. An
 * entry and its rectangle are joined only by position: rect_for compares the entry's tex_offset
 * with the rectangle's start in the atlas. The decoders look the rectangle up that way, then read
 * the atlas bytes as palette indices, with colours from entry_data, or as 15-bit colours. They
 * change nothing in the atlas, and failures come back as section errors.
 */
#include "qel_formats/sprites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qel_formats/bytes.hpp"

namespace qel_formats::sprites {

namespace {

constexpr std::size_t kSection = 3;
// A side of exactly 2048 is still accepted. The limit applies to each side by itself, not to where
// the rectangle lies in the atlas.
constexpr int kMaxRectSide = 2048;

qel_core::QelError section_error(std::string message) {
  return qel_core::QelError::section(kSection, std::move(message));
}

// Copies `n` bytes; rows are mostly a few dozen bytes, where a call to memcpy
// costs more than the copy itself.
void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  // Shorter rows must leave here, because the tail copy below would start before the row's first
  // byte.
  if (n < 16) {
    std::memcpy(dst, src, n);
    return;
  }
  // For n = 40 this copies bytes 0 to 31, and the tail copy then writes 24 to 39, repeating eight
  // of them.
  for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
  std::memcpy(dst + n - 16, src + n - 16, 16);  // the tail, overlapping what is already copied
}

// Copies the rows of rectangle `r` from the payload into the atlas. A row is
// skipped when its source passes the payload's end or its destination the
// atlas's end; rows lie ever further on in both, so the rows copied are the
// ones before the first row skipped.
void copy_rows(std::vector<std::uint8_t>& atlas, bytes::Bytes payload, const PixelRect& r) {
  const std::size_t w = r.width;
  // The width is a divisor below.
  if (w == 0) return;
  // Only the end of the buffer limits a row, not the end of its atlas row: with x = 2040 and w =
  // 16, the last 8 bytes go to the start of the next atlas row.
  const std::size_t first_dst = std::size_t{r.y} * ATLAS_WIDTH + r.x;
  // Row k fits the payload while offset + (k + 1) × w <= size, and the atlas
  // while first_dst + k × 2048 + w <= its size.
  const std::size_t in_payload = r.offset <= payload.size() ? (payload.size() - r.offset) / w : 0;
  // The first row must fit before the subtraction, which would wrap otherwise. With 8192 atlas
  // bytes, first_dst = 2148 and w = 50, 5994 / 2048 + 1 gives 3 rows.
  const std::size_t in_atlas =
      bytes::fits_len(atlas.size(), first_dst, w) ? (atlas.size() - first_dst - w) / ATLAS_WIDTH + 1 : 0;
  const std::size_t rows = std::min({std::size_t{r.height}, in_payload, in_atlas});
  for (std::size_t row = 0; row < rows; ++row)
    copy_row(atlas.data() + first_dst + row * ATLAS_WIDTH, payload.data() + r.offset + row * w, w);
}

}  // namespace

// Each rectangle is an 8-byte head (x0, y0, x1, y1, the ends exclusive) followed by its pixel
// bytes. A head of 10, 20, 14, 23 means 4 × 3 pixels, so the next head lies 20 bytes further on.
std::vector<PixelRect> parse_pixel_rects(std::span<const std::uint8_t> payload, std::size_t start) {
  std::vector<PixelRect> rects;
  const std::size_t n = payload.size();
  std::size_t p = start;
  while (bytes::fits_len(n, p, 2)) {
    const std::uint16_t x0 = bytes::load_u16(payload, p);
    // The end marker needs just two bytes, so it is looked for before a whole head is required.
    if (x0 == STREAM_END || !bytes::fits_len(n, p, 8)) break;
    const std::uint16_t y0 = bytes::load_u16(payload, p + 2);
    const std::uint16_t x1 = bytes::load_u16(payload, p + 4);
    const std::uint16_t y1 = bytes::load_u16(payload, p + 6);
    if (x1 <= x0 || y1 <= y0 || x1 - x0 > kMaxRectSide || y1 - y0 > kMaxRectSide) {
      // Its sides give no usable pixel count, so the scan goes on with the bytes right after it.
      // Every round moves at least 8 bytes, which ends the loop.
      p += 8;  // a malformed head is skipped by itself
      continue;
    }
    const auto w = static_cast<std::uint16_t>(x1 - x0);
    const auto h = static_cast<std::uint16_t>(y1 - y0);
    const std::size_t pixels = std::size_t{w} * h;
    // A rectangle whose pixels are cut short is dropped and ends the scan; those found before it
    // are kept.
    if (!bytes::fits_len(n, p + 8, pixels)) break;
    rects.push_back(PixelRect{p + 8, x0, y0, w, h});
    p += 8 + pixels;
  }
  return rects;
}

qel_core::QelResult<SpriteAtlas> parse_sprites(std::uint32_t tex_buf_size, std::span<const std::uint8_t> payload) {
  if (tex_buf_size == 0) return std::unexpected(section_error("tex_buf_size is 0"));
  // This must come before the atlas is allocated from the same number.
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
  // Without a usable palette offset, every whole slot counts as an entry.
  std::size_t count = slots;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint32_t v = bytes::load_u32(area + i * ENTRY_SIZE + 12);
    // An offset counts only if it is a multiple of 28, lies past its own slot and stays within the
    // area. With 280 bytes and an offset of 84 in slot 0, the count drops from 10 to 3. Slots from
    // 3 on may really be palette data, but they can't lower it further, since slot i never
    // proposes fewer than i + 1.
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
  // Bytes that no rectangle covers stay 0 and so read as index 0.
  atlas.atlas.assign(tex_buf_size, 0);
  // A last partial row isn't counted, though its bytes are in the buffer: 5000 bytes give a height
  // of 2.
  atlas.atlas_height = tex_buf_size / ATLAS_WIDTH;
  // Where rectangles overlap, the later one in the stream wins.
  for (const PixelRect& r : atlas.rects) copy_rows(atlas.atlas, payload, r);
  return atlas;
}

// A rectangle at x = 16, y = 3 matches tex_offset 6160. The pointer goes into `rects` and lasts
// only while that vector is unchanged.
const PixelRect* SpriteAtlas::rect_for(const SpriteEntry& entry) const {
  for (const PixelRect& r : rects)
    if (std::uint64_t{r.y} * ATLAS_WIDTH + r.x == entry.tex_offset) return &r;
  return nullptr;
}

namespace {

qel_core::QelResult<const PixelRect*> find_rect(const SpriteAtlas& atlas, const SpriteEntry& entry) {
  if (const PixelRect* r = atlas.rect_for(entry)) return r;
  return std::unexpected(section_error(fmt::format("no rect for tex_offset {}", entry.tex_offset)));
}

bool is_rgb555(std::uint16_t flags) { return (flags & FLAG_RGB555) != 0; }

constexpr palette::Rgba kClear{0, 0, 0, 0};

}  // namespace

qel_core::QelResult<std::pair<std::uint16_t, std::uint16_t>> SpriteAtlas::rect_dimensions(std::size_t atlas_length,
                                                                                          std::uint16_t flags,
                                                                                          const PixelRect& rect) {
  // Indexed rectangles pass unchecked; the decoders test each of their bytes against the atlas
  // size instead.
  if (!is_rgb555(flags)) return std::pair{rect.width, rect.height};
  if (rect.width == 0 || rect.height == 0 || rect.width % 2 != 0)
    return std::unexpected(section_error("RGB555 sprite requires a nonempty rectangle with an even byte width"));
  if (std::size_t{rect.x} + rect.width > ATLAS_WIDTH)
    return std::unexpected(section_error("RGB555 sprite exceeds atlas byte row"));
  // The end of the last row, not of a full atlas row: x = 100, y = 2, width 64 and height 4 give 5
  // × 2048 + 164 = 10404. The height is known to be nonzero here, so the subtraction can't wrap.
  const std::uint64_t end = (std::uint64_t{rect.y} + rect.height - 1) * ATLAS_WIDTH + rect.x + rect.width;
  if (atlas_length < end) return std::unexpected(section_error("RGB555 sprite exceeds atlas byte buffer"));
  return std::pair{static_cast<std::uint16_t>(rect.width / 2), rect.height};
}

qel_core::QelResult<Palette> SpriteAtlas::palette_row(std::span<const std::uint8_t> entry_data,
                                                      const SpriteEntry& entry, std::uint32_t row) {
  if (is_rgb555(entry.flags)) return std::unexpected(section_error("RGB555 sprite has no palette row"));
  Palette colours;
  colours.fill(kClear);
  if (entry.palette_count >= 17) {
    // A direct palette; colours that lie past the entry area stay transparent.
    const std::size_t n = std::min<std::size_t>(entry.palette_count, 256);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = std::size_t{entry.palette_offset} + 2 * i;
      if (bytes::fits(entry_data, at, 2)) colours[i] = palette::rgba_from_rgb555(bytes::load_u16(entry_data, at));
    }
    return colours;
  }
  const auto shades = palette::ShadePalette::from_entry_data(entry_data, entry.palette_offset);
  // A row number past the last shade row uses the last one. Indices beyond the colours copied from
  // it stay transparent.
  const auto& shade_row = shades.rows[std::min<std::uint32_t>(row, palette::ShadePalette::ROWS - 1)];
  std::copy(shade_row.begin(), shade_row.end(), colours.begin());
  return colours;
}

qel_core::QelResult<DecodedIndexedSprite> SpriteAtlas::decode_indices(const SpriteAtlas& atlas,
                                                                      const SpriteEntry& entry) {
  if (is_rgb555(entry.flags)) return std::unexpected(section_error("RGB555 sprite has no palette indices"));
  auto rect = find_rect(atlas, entry);
  if (!rect) return std::unexpected(rect.error());
  const PixelRect& r = **rect;
  DecodedIndexedSprite out{std::vector<std::uint8_t>(std::size_t{r.width} * r.height, 0), r.width, r.height};
  for (std::size_t row = 0; row < r.height; ++row) {
    for (std::size_t col = 0; col < r.width; ++col) {
      const std::size_t at = (std::size_t{r.y} + row) * ATLAS_WIDTH + r.x + col;
      // Pixels past the atlas's end keep the 0 they were created with.
      if (at < atlas.atlas.size()) out.indices[row * r.width + col] = atlas.atlas[at];
    }
  }
  return out;
}

qel_core::QelResult<DecodedSprite> SpriteAtlas::decode_sprite_impl(const SpriteAtlas& atlas, const SpriteEntry& entry,
                                                                   std::uint32_t row, bool zero_is_transparent) {
  auto rect = find_rect(atlas, entry);
  if (!rect) return std::unexpected(rect.error());
  const PixelRect& r = **rect;
  auto dims = rect_dimensions(atlas.atlas.size(), entry.flags, r);
  if (!dims) return std::unexpected(dims.error());
  // For RGB555 this width is half of r.width, which counts bytes.
  const auto [width, height] = *dims;

  DecodedSprite out{{},
                    entry.index,
                    entry.tex_offset,
                    entry.palette_offset,
                    entry.extra_value,
                    entry.header_word,
                    entry.flags,
                    entry.palette_count,
                    width,
                    height};
  out.rgba.reserve(std::size_t{width} * height * 4);
  auto put = [&out](const palette::Rgba& c) { out.rgba.insert(out.rgba.end(), c.begin(), c.end()); };

  if (is_rgb555(entry.flags)) {
    // rect_dimensions has checked that every row lies inside the atlas.
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* p = atlas.atlas.data() + (std::size_t{r.y} + y) * ATLAS_WIDTH + r.x;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t v = bytes::load_u16(p + 2 * x);
        // The top bit is left out of the test, so 0x8000 is transparent as well as 0.
        put(zero_is_transparent && (v & 0x7fff) == 0 ? kClear : palette::rgba_from_rgb555(v));
      }
    }
    return out;
  }

  // This has to follow the RGB555 branch, because palette_row refuses such sprites.
  auto colours = palette_row(atlas.entry_data, entry, row);
  if (!colours) return std::unexpected(colours.error());
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{r.y} + y) * ATLAS_WIDTH + r.x + x;
      if (at < atlas.atlas.size()) {
        const std::uint8_t k = atlas.atlas[at];
        put(zero_is_transparent && k == 0 ? kClear : (*colours)[k]);
      } else {
        // A pixel past the atlas's end is drawn as if its index were 0.
        put(zero_is_transparent ? kClear : (*colours)[0]);
      }
    }
  }
  return out;
}

}  // namespace qel_formats::sprites
