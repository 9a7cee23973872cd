/*
 * Finds the level's sea, decodes its shoreline sprites and lays them side by side in one strip of
 * pixels. The strip becomes two textures of the same layout, one holding colours and one holding
 * palette indices, while the frames' palettes are stacked into a third. The work runs in stages:
 * inputs are checked, then the frames are decoded, then the pixels are packed, and textures are
 * made last. Any failure before that last stage therefore leaves nothing to destroy in the
 * renderer.
 */
#include "qel_game/world_fx/water.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace qel_game::water {

namespace {

using qel_formats::sprites::DecodedIndexedSprite;
using qel_formats::sprites::DecodedSprite;
using qel_formats::sprites::SpriteAtlas;
using terrain_render::FOG_LEVELS;
using terrain_render::ROW_COLOURS;
using terrain_render::SHORELINE_FRAMES;

constexpr std::uint16_t FLAG_ZERO_TRANSPARENT = 0x1;
// The frame that covers a whole cell; it is drawn opaque where its sprite is transparent.
constexpr std::size_t WHOLE_CELL_FRAME = 4;
constexpr std::uint8_t STRIP_ALPHA = 128;

// One decoded sprite in the forms the packing needs: colours at full brightness, palette indices
// for the same pixels, and the palette that turns an index into a colour for a given brightness
// row.
struct Frame {
  DecodedSprite rgba;
  DecodedIndexedSprite indices;
  std::vector<std::uint8_t> palette;  // 32 rows of 16 RGBA colours
};

// Walks the records from the back, so the last one that carries terrain wins. The pointer refers
// into the records and is valid only as long as they are.
const qel_formats::terrain::TerrainGrid* newest_terrain(terrain_render::Records records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->level.terrain) return &*it->level.terrain;
  }
  return nullptr;
}

// Decodes shoreline frame `number`; none on any failure.
std::optional<Frame> decode_frame(terrain_render::Records records, std::uint64_t number,
                                  const std::array<std::uint8_t, FOG_LEVELS>& fog_rows,
                                  std::array<float, FOG_LEVELS>& factors) {
  const auto sprite = terrain_render::find_sprite(records, number);
  if (!sprite) return std::nullopt;
  const bool transparent = (sprite->entry->flags & FLAG_ZERO_TRANSPARENT) != 0;
  auto rgba = SpriteAtlas::decode_sprite_impl(*sprite->atlas, *sprite->entry, terrain_render::FULL_ROW, transparent);
  if (!rgba) {
    std::fputs(fmt::format("water: failed to decode shoreline sprite {}: {}\n", number, rgba.error()).c_str(), stderr);
    return std::nullopt;
  }
  auto indices = SpriteAtlas::decode_indices(*sprite->atlas, *sprite->entry);
  if (!indices) return std::nullopt;
  auto palette = terrain_render::palette_rows(*sprite);
  if (!palette) return std::nullopt;
  // The factors are computed from the decoded pixels, so this must come before those are moved
  // into the result. They reach the caller's array only once nothing more can fail.
  auto shading = terrain_render::fog_factors(*sprite, *rgba, fog_rows, transparent);
  if (!shading) return std::nullopt;
  factors = *shading;
  return Frame{std::move(*rgba), std::move(*indices), std::move(*palette)};
}

}  // namespace

std::optional<WaterFrames> build_water_frames(terrain_render::Records records, qel_render::Renderer& renderer) {
  const auto* terrain = newest_terrain(records);
  if (terrain == nullptr || !terrain->sea_present()) return std::nullopt;
  const auto params = terrain_render::level_draw_parameters(records);
  if (!params) return std::nullopt;

  WaterFrames out;
  std::vector<Frame> frames;
  frames.reserve(SHORELINE_FRAMES);
  for (std::uint32_t k = 0; k < SHORELINE_FRAMES; ++k) {
    // The sum is taken in 64 bits so that a large base cannot wrap round to a low sprite number.
    const std::uint64_t number = std::uint64_t{params->sprite_base} + terrain_render::FIRST_SHORELINE_SPRITE + k;
    auto frame = decode_frame(records, number, params->fog_rows, out.shade_tables[k]);
    if (!frame) return std::nullopt;
    frames.push_back(std::move(*frame));
  }

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frames stand side by side along the top edge: widths add up and the tallest sets the height.
  // Widths 1 to 5 with heights 5 to 1 give a strip of 15 by 5.
  for (const Frame& f : frames) {
    width += f.rgba.width;
    height = std::max<std::uint32_t>(height, f.rgba.height);
  }
  if (width == 0 || height == 0) return std::nullopt;
  std::vector<std::uint8_t> strip(std::size_t{width} * height * 4, 0);
  // Both strips start as zeros, so pixels that are skipped, or lie below a short frame, keep alpha
  // 0.
  std::vector<std::uint8_t> index_strip(strip.size(), 0);
  std::uint32_t x = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    const std::uint32_t w = f.rgba.width;
    const std::uint32_t h = f.rgba.height;
    for (std::size_t r = 0; r < h; ++r) {
      for (std::size_t c = 0; c < w; ++c) {
        const std::uint8_t* from = f.rgba.rgba.data() + (r * w + c) * 4;
        const bool shows = from[3] != 0;
        if (!shows && k != WHOLE_CELL_FRAME) continue;
        // The indices are decoded separately from the colours, so their size is checked on its
        // own; a pixel outside them counts as index 0. An index beyond the palette row keeps the
        // decoded colour, as looking it up would read from another row.
        const std::uint8_t index =
            r < f.indices.height && c < f.indices.width ? f.indices.indices[r * f.indices.width + c] : 0;
        // The whole-cell frame has no holes: where its sprite is transparent it
        // shows the full-brightness colour of its palette index.
        const std::uint8_t* colour = shows || index >= ROW_COLOURS
                                         ? from
                                         : f.palette.data() + (terrain_render::FULL_ROW * ROW_COLOURS + index) * 4;
        // The position uses the strip's width, not the frame's. In a strip 15 wide, column 1 of a
        // frame starting at x = 1 is pixel 2 in the top row, so byte 8.
        const std::size_t at = ((r * width) + x + c) * 4;
        std::copy_n(colour, 3, strip.begin() + static_cast<std::ptrdiff_t>(at));
        strip[at + 3] = STRIP_ALPHA;
        // The index travels in the red channel, and alpha 255 tells a drawn pixel of index 0 from
        // an empty one.
        index_strip[at] = index;
        index_strip[at + 3] = 255;
      }
    }
    out.tile_rects[k] = terrain_render::atlas_rect(x, 0, w, h, width, height);
    x += w;
  }

  std::vector<std::uint8_t> palettes;
  palettes.reserve(SHORELINE_FRAMES * terrain_render::PALETTE_BYTES);
  // Frame order matters here: the 32 rows of frame k start at row 32 * k of the palette texture.
  for (const Frame& f : frames) palettes.insert(palettes.end(), f.palette.begin(), f.palette.end());

  const auto strip_texture = renderer.create_texture(strip, width, height);
  if (!strip_texture) return std::nullopt;
  // Indices must be sampled without blending: a mix of 2 and 6 would read as 4, an unrelated
  // colour.
  const auto index_texture = renderer.create_texture_nearest(index_strip, width, height);
  if (!index_texture) {
    renderer.destroy_texture(*strip_texture);
    return std::nullopt;
  }
  const auto palette_texture =
      renderer.create_texture_nearest(palettes, static_cast<std::uint32_t>(ROW_COLOURS),
                                      static_cast<std::uint32_t>(palettes.size() / (ROW_COLOURS * 4)));
  if (!palette_texture) {
    renderer.destroy_texture(*index_texture);
    renderer.destroy_texture(*strip_texture);
    return std::nullopt;
  }
  // The ids are handed over only when all three textures exist; from here on destroying them is up
  // to the caller.
  out.rgba_texture = *strip_texture;
  out.index_texture = *index_texture;
  out.palette_texture = *palette_texture;
  out.shade_values = params->fog_rows;
  out.view_width = params->visible_width_cells;
  out.view_depth = params->visible_depth_cells;
  return out;
}

}  // namespace qel_game::water
