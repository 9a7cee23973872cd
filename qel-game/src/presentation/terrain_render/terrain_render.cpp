/*
 * Turns the sprites, palettes and fog data of the level layers into the textures and tables the
 * terrain is drawn with. The work has two stages: prepare_terrain_frames only reads the layers and
 * builds plain byte images, so it can run on a worker thread, and upload_terrain_frames then hands
 * those images to the renderer. Layers are searched from the last to the first, so a later layer
 * hides an earlier one. Preparation is all or nothing: one missing or undecodable sprite gives no
 * frames. The native sprites are the one optional part of the upload.
 */
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "qel_game/world_fx/sky.hpp"
#include "qel_render/native.hpp"
#include "qel_render/software/store.hpp"

namespace qel_game::terrain_render {

namespace {

using qel_formats::sprites::DecodedSprite;
using qel_formats::sprites::SpriteAtlas;
using qel_formats::sprites::SpriteEntry;

constexpr std::uint32_t MAX_VISIBLE_WIDTH = 52;
constexpr std::uint32_t MAX_VISIBLE_DEPTH = 30;
constexpr std::uint8_t MAX_PALETTE_ROW = 31;
constexpr std::uint16_t FLAG_ZERO_TRANSPARENT = 0x1;
// The grid of 12 × 10 cells holds exactly the 120 transition tiles. The tile copy does no bounds
// check of its own, so a smaller grid would make it write past the image.
constexpr std::size_t ATLAS_COLUMNS = 12;
constexpr std::size_t ATLAS_ROWS = 10;
constexpr std::size_t KEY_COLOUR_ENTRY = 11;

const qel_formats::levels::LevelDescriptor* newest_level_descriptor(Records records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->level.level_desc) return &*it->level.level_desc;
  }
  return nullptr;
}

// The newest gradient wins even when it is too short: level_draw_parameters then gives none and
// does not fall back to an older layer.
const std::vector<std::uint32_t>* newest_fog_gradient(Records records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->level.fog_gradient) return &*it->level.fog_gradient;
  }
  return nullptr;
}

// Relative brightness, summed over the pixels that show (transparent pixels
// decode as black, so leaving them out changes no sum).
float brightness(std::span<const std::uint8_t> rgba) {
  // The sum is not divided by the number of pixels, so two results compare only when they come
  // from the same sprite, as in fog_factors.
  float sum = 0.0f;
  for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
    if (rgba[at + 3] == 0) continue;
    sum += 0.2126f * static_cast<float>(rgba[at]) + 0.7152f * static_cast<float>(rgba[at + 1]) +
           0.0722f * static_cast<float>(rgba[at + 2]);
  }
  return sum;
}

std::uint32_t visible_width(std::uint32_t draw_depth) {
  // The inner division rounds down before the doubling, so the width is always even: depth 32
  // gives 2 × 25 = 50, and depth 33 or more gives the cap of 52. The 64-bit product keeps a huge
  // depth from wrapping round to a small width.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(2 * (4 * std::uint64_t{draw_depth} / 5), MAX_VISIBLE_WIDTH));
}

// The first eight gradient words of the newest fog record, 0 where missing.
std::array<std::uint32_t, FOG_LEVELS> fog_gradient_words(Records records) {
  std::array<std::uint32_t, FOG_LEVELS> words{};
  if (const auto* gradient = newest_fog_gradient(records)) {
    std::copy_n(gradient->begin(), std::min(gradient->size(), words.size()), words.begin());
  }
  return words;
}

// Copies `rows` rows of `row_bytes` bytes into an image `stride` bytes wide at byte `at`.
void copy_rows(std::vector<std::uint8_t>& image, std::size_t at, std::size_t stride, const std::uint8_t* from,
               std::size_t row_bytes, std::size_t rows) {
  // Nothing is checked here: the caller must make sure that the rows fit in the image and that the
  // source holds all of them.
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(image.data() + at + r * stride, from + r * row_bytes, row_bytes);
}

// Both forms of one transition tile. They are kept until every tile is decoded, because the atlas
// cell size is that of the largest tile.
struct DecodedTile {
  DecodedSprite rgba;
  qel_formats::sprites::DecodedIndexedSprite indices;
};

// The native sprites of the software renderer: one for every terrain sprite,
// or none at all.
class NativeSprites {
 public:
  NativeSprites(Records records, qel_render::Renderer& renderer) : records_(records), renderer_(renderer) {}

  // The list, or none after the first sprite that cannot be made; the sprites
  // made before it are destroyed then, newest first, since nothing else would
  // ever free them.
  std::optional<std::vector<std::uint64_t>> make(std::uint32_t sprite_base) {
    std::vector<std::uint64_t> handles;
    handles.reserve(TERRAIN_SPRITES);
    // The 64-bit counter cannot wrap for a base near the top of 32 bits; find_sprite refuses such
    // numbers, which ends the list.
    for (std::uint64_t n = sprite_base; n < std::uint64_t{sprite_base} + TERRAIN_SPRITES; ++n) {
      const std::optional<std::uint64_t> word = make_one(n);
      if (!word) {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it)
          renderer_.destroy_texture(static_cast<qel_render::TextureId>(*it));
        return std::nullopt;
      }
      handles.push_back(*word);
    }
    return handles;
  }

 private:
  // The sprite's handle with its placement word above it.
  std::optional<std::uint64_t> make_one(std::uint64_t number) {
    const std::optional<SpriteRef> sprite = find_sprite(records_, number);
    // The source built below consists of indices and a palette, so a sprite flagged as RGB555
    // counts as one that cannot be made, and the whole list is dropped.
    if (!sprite || (sprite->entry->flags & qel_formats::sprites::FLAG_RGB555) != 0) return std::nullopt;
    auto indices = SpriteAtlas::decode_indices(*sprite->atlas, *sprite->entry);
    if (!indices) return std::nullopt;
    auto source = std::make_shared<qel_render::NativeSpriteSource>();
    source->texels = qel_render::NativeSpriteSource::Indexed{std::move(indices->indices),
                                                             palette_of(*sprite->atlas, *sprite->entry)};
    // Only the index vector was moved out above, so the width and height of the decoded sprite are
    // still valid here.
    source->width = indices->width;
    source->height = indices->height;
    // Only the low eight flag bits are passed on: 0x0101 arrives as 0x01.
    source->flags = static_cast<std::uint16_t>(sprite->entry->flags & 0xff);
    const std::optional<qel_render::TextureId> handle = renderer_.create_native_sprite(std::move(source));
    if (!handle) return std::nullopt;
    // The handle sits in the low 32 bits and the extra value above it: handle 5 with extra value 3
    // gives 0x300000005.
    return std::uint64_t{*handle} | std::uint64_t{sprite->entry->extra_value} << 32;
  }

  // The sprite's palette rows in RGB565, one list for all sprites of an atlas
  // that share a palette.
  std::shared_ptr<const std::vector<std::uint16_t>> palette_of(const SpriteAtlas& atlas, const SpriteEntry& entry) {
    const bool direct = entry.palette_count > ROW_COLOURS;
    // Offsets count within one atlas, so the atlas address is part of the key. The colour count
    // matters only for a direct palette, whose list is that long; the others take ROW_COLOURS from
    // each row whatever their count, so it is set to 0 and they share one list.
    const auto key = std::tuple{&atlas, entry.palette_offset, direct ? entry.palette_count : std::uint16_t{0}};
    auto& shared = palettes_[key];
    // A key seen for the first time has just been inserted with a null pointer. A finished list is
    // never null, even when it is empty, so each palette is read once.
    if (shared) return shared;
    std::vector<std::uint16_t> colours;
    // A direct palette is the same in every row.
    const std::uint32_t rows = direct ? 1 : static_cast<std::uint32_t>(PALETTE_ROWS);
    for (std::uint32_t row = 0; row < rows; ++row) {
      auto palette = SpriteAtlas::palette_row(atlas.entry_data, entry, row);
      // An unreadable row ends the list but does not fail the sprite; the rows before it are kept.
      // palette_rows is stricter and gives none.
      if (!palette) break;
      const std::size_t count = direct ? std::min<std::size_t>(entry.palette_count, palette->size()) : ROW_COLOURS;
      for (std::size_t k = 0; k < count; ++k) {
        const auto& c = (*palette)[k];
        colours.push_back(qel_render::software::rgb565(c[0], c[1], c[2]));
      }
    }
    shared = std::make_shared<const std::vector<std::uint16_t>>(std::move(colours));
    return shared;
  }

  Records records_;
  qel_render::Renderer& renderer_;
  std::map<std::tuple<const SpriteAtlas*, std::uint32_t, std::uint16_t>,
           std::shared_ptr<const std::vector<std::uint16_t>>>
      palettes_;
};

// Entry 11 of the master colour palette as RGB565; 0 without it.
std::uint32_t native_key_colour(Records records) {
  const auto* palette = sky::master_colour_palette(records);
  if (palette == nullptr || palette->size() <= KEY_COLOUR_ENTRY) return 0;
  const std::uint32_t c = (*palette)[KEY_COLOUR_ENTRY].raw;
  // The low five bits stay, and the ten above them move up by one to make room for the sixth green
  // bit, which stays 0: 0x7fff becomes 0x001f | 0xffc0 = 0xffdf. Bit 15 is dropped.
  return (c & 0x1fu) | (c & 0x7fe0u) << 1;
}

}  // namespace

// Within a layer the first entry with the number wins. The result points into the layers, so it is
// valid only while they live unchanged. The number is 64 bits wide so that callers can add to a
// sprite base without wrapping.
std::optional<SpriteRef> find_sprite(Records records, std::uint64_t number) {
  if (number > 0xffff) return std::nullopt;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto& atlas = it->level.sprites;
    if (!atlas) continue;
    for (const SpriteEntry& entry : atlas->entries) {
      if (entry.header_word == number) return SpriteRef{&*atlas, &entry, &*it};
    }
  }
  return std::nullopt;
}

// The edges are pulled in by half a texel to the centres of the outermost texels, so that smooth
// filtering does not mix in the neighbouring sprite. With x = 64 and w = 64 in an atlas 768 wide,
// u runs from 64.5 / 768 to 127.5 / 768. The atlas size must not be 0; both callers check that
// first.
TileRect atlas_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t atlas_width,
                    std::uint32_t atlas_height) {
  const auto fw = static_cast<float>(atlas_width);
  const auto fh = static_cast<float>(atlas_height);
  return {(static_cast<float>(x) + 0.5f) / fw, (static_cast<float>(y) + 0.5f) / fh,
          (static_cast<float>(x + w) - 0.5f) / fw, (static_cast<float>(y + h) - 0.5f) / fh};
}

std::optional<LevelDrawParameters> level_draw_parameters(Records records) {
  const auto* descriptor = newest_level_descriptor(records);
  const auto* gradient = newest_fog_gradient(records);
  if (descriptor == nullptr || gradient == nullptr || gradient->size() < FOG_LEVELS) return std::nullopt;
  LevelDrawParameters p;
  for (std::size_t k = 0; k < FOG_LEVELS; ++k) {
    // The top byte of a gradient word is the palette row for that fog level: 0x1f000000 names row
    // 31, the last one allowed, and 0x20000000 makes the whole level give none.
    const std::uint32_t row = (*gradient)[k] >> 24;
    if (row > MAX_PALETTE_ROW) return std::nullopt;
    p.fog_rows[k] = static_cast<std::uint8_t>(row);
  }
  const auto settings = qel_formats::levels::draw_settings(*descriptor);
  p.sprite_base = settings.terrain_sprite_base;
  p.visible_width_cells = visible_width(settings.draw_depth);
  // The width above comes from the uncapped depth, so a draw depth of 40 gives a view of 52 × 30
  // and not the 48 that a depth of 30 would give.
  p.visible_depth_cells = std::min(settings.draw_depth, MAX_VISIBLE_DEPTH);
  return p;
}

std::optional<std::vector<std::uint8_t>> palette_rows(const SpriteRef& sprite) {
  std::vector<std::uint8_t> rows;
  rows.reserve(PALETTE_BYTES);
  for (std::uint32_t row = 0; row < PALETTE_ROWS; ++row) {
    auto palette = SpriteAtlas::palette_row(sprite.atlas->entry_data, *sprite.entry, row);
    // A missing row fails the sprite, because upload_terrain_frames stacks the palettes without
    // gaps and a short one would shift every tile after it.
    if (!palette) return std::nullopt;
    // Every row the reader gives holds at least 16 colours.
    for (std::size_t k = 0; k < ROW_COLOURS; ++k) rows.insert(rows.end(), (*palette)[k].begin(), (*palette)[k].end());
  }
  return rows;
}

std::optional<std::array<float, FOG_LEVELS>> fog_factors(const SpriteRef& sprite, const DecodedSprite& full,
                                                         const std::array<std::uint8_t, FOG_LEVELS>& fog_rows,
                                                         bool zero_is_transparent) {
  // The floor of 1 keeps an all-black sprite from dividing by zero. Otherwise a factor is the
  // plain ratio: 2000 at full light and 500 in a fog row give 0.25, while 4000 would give 2 and is
  // cut to 1.5.
  const float reference = std::max(brightness(full.rgba), 1.0f);
  std::array<float, FOG_LEVELS> factors{};
  for (std::size_t k = 0; k < FOG_LEVELS; ++k) {
    auto shaded = SpriteAtlas::decode_sprite_impl(*sprite.atlas, *sprite.entry, fog_rows[k], zero_is_transparent);
    if (!shaded) return std::nullopt;
    factors[k] = std::clamp(brightness(shaded->rgba) / reference, 0.0f, 1.5f);
  }
  return factors;
}

std::optional<PackedInfectionFrames> pack_infection_frames(std::span<const DecodedSprite> frames) {
  // The rectangles are stored by position, so exactly one frame per shape is needed, in sprite
  // order.
  if (frames.size() != INFECTION_SHAPES) return std::nullopt;
  PackedInfectionFrames out;
  for (const DecodedSprite& f : frames) {
    out.width += f.width;
    out.height = std::max<std::uint32_t>(out.height, f.height);
  }
  if (out.width == 0 || out.height == 0) return std::nullopt;
  // The frames stand side by side along the top edge. The zero fill leaves the space below a
  // shorter frame fully transparent.
  out.rgba.assign(std::size_t{out.width} * out.height * 4, 0);
  std::uint32_t x = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const DecodedSprite& f = frames[k];
    // The row count below is limited to the rows the pixel data really holds, and a frame of width
    // 0 copies none, which also avoids a division by zero.
    const std::size_t row_bytes = std::size_t{f.width} * 4;
    copy_rows(out.rgba, std::size_t{x} * 4, std::size_t{out.width} * 4, f.rgba.data(), row_bytes,
              std::min<std::size_t>(f.height, row_bytes == 0 ? 0 : f.rgba.size() / row_bytes));
    out.rects[k] = atlas_rect(x, 0, f.width, f.height, out.width, out.height);
    x += f.width;
  }
  return out;
}

std::optional<PreparedTerrainFrames> prepare_terrain_frames(Records records) {
  const std::optional<LevelDrawParameters> params = level_draw_parameters(records);
  if (!params) return std::nullopt;
  PreparedTerrainFrames out;
  out.sprite_base = params->sprite_base;
  out.fog_rows = params->fog_rows;
  out.visible_width_cells = params->visible_width_cells;
  out.visible_depth_cells = params->visible_depth_cells;
  out.tile_palettes.reserve(TRANSITION_TILES);
  out.tile_uv.reserve(TRANSITION_TILES);
  out.tile_fog_factors.reserve(TRANSITION_TILES);

  std::vector<DecodedTile> tiles;
  tiles.reserve(TRANSITION_TILES);
  for (std::uint32_t i = 0; i < TRANSITION_TILES; ++i) {
    const std::uint64_t number = std::uint64_t{params->sprite_base} + i;
    const std::optional<SpriteRef> sprite = find_sprite(records, number);
    if (!sprite) return std::nullopt;
    // Transition tiles are decoded with colour 0 opaque, whatever their flags say; the infection
    // shapes further down follow their own flag. The fog factors must use the same setting as this
    // full-light image.
    auto rgba = SpriteAtlas::decode_sprite_impl(*sprite->atlas, *sprite->entry, FULL_ROW, false);
    if (!rgba) {
      std::fputs(fmt::format("terrain: failed to decode transition sprite {}: {}\n", number, rgba.error()).c_str(),
                 stderr);
      return std::nullopt;
    }
    auto indices = SpriteAtlas::decode_indices(*sprite->atlas, *sprite->entry);
    if (!indices) return std::nullopt;
    auto palette = palette_rows(*sprite);
    if (!palette) return std::nullopt;
    auto factors = fog_factors(*sprite, *rgba, params->fog_rows, false);
    if (!factors) return std::nullopt;
    out.tile_palettes.push_back(std::move(*palette));
    out.tile_fog_factors.push_back(*factors);
    tiles.push_back(DecodedTile{std::move(*rgba), std::move(*indices)});
  }

  std::vector<DecodedSprite> shapes;
  shapes.reserve(INFECTION_SHAPES);
  // The infection shapes follow the transition tiles directly in number: with base 1000 the tiles
  // are 1000 to 1119 and the shapes start at 1120.
  for (std::uint32_t k = 0; k < INFECTION_SHAPES; ++k) {
    const std::optional<SpriteRef> sprite =
        find_sprite(records, std::uint64_t{params->sprite_base} + TRANSITION_TILES + k);
    if (!sprite) return std::nullopt;
    auto rgba = SpriteAtlas::decode_sprite_impl(*sprite->atlas, *sprite->entry, INFECTION_ROW,
                                                (sprite->entry->flags & FLAG_ZERO_TRANSPARENT) != 0);
    if (!rgba) return std::nullopt;
    shapes.push_back(std::move(*rgba));
  }
  auto infection = pack_infection_frames(shapes);
  if (!infection) return std::nullopt;
  out.infection_rgba = std::move(infection->rgba);
  out.infection_width = infection->width;
  out.infection_height = infection->height;
  out.infection_uv = infection->rects;

  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  for (const DecodedTile& t : tiles) {
    cell_width = std::max<std::uint32_t>(cell_width, t.rgba.width);
    cell_height = std::max<std::uint32_t>(cell_height, t.rgba.height);
  }
  if (cell_width == 0 || cell_height == 0) return std::nullopt;
  out.atlas_width = static_cast<std::uint32_t>(ATLAS_COLUMNS) * cell_width;
  out.atlas_height = static_cast<std::uint32_t>(ATLAS_ROWS) * cell_height;
  const std::size_t stride = std::size_t{out.atlas_width} * 4;
  out.atlas_rgba.assign(stride * out.atlas_height, 0);
  // The index image has the same size and layout as the colour image, so one rectangle in tile_uv
  // serves both.
  out.atlas_indices.assign(stride * out.atlas_height, 0);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const DecodedTile& t = tiles[i];
    // Tiles fill the grid row by row: tile 13 goes to column 1 of row 1. A tile smaller than its
    // cell sits at the cell's upper left, and its rectangle covers only its own size.
    const auto x = static_cast<std::uint32_t>(i % ATLAS_COLUMNS * cell_width);
    const auto y = static_cast<std::uint32_t>(i / ATLAS_COLUMNS * cell_height);
    const std::uint32_t w = t.rgba.width;
    const std::uint32_t h = t.rgba.height;
    const std::size_t at = std::size_t{y} * stride + std::size_t{x} * 4;
    copy_rows(out.atlas_rgba, at, stride, t.rgba.rgba.data(), std::size_t{w} * 4, h);
    // The index image has the tile's own size too (both come from one rectangle).
    for (std::size_t r = 0; r < std::min<std::size_t>(h, t.indices.height); ++r) {
      for (std::size_t c = 0; c < std::min<std::size_t>(w, t.indices.width); ++c) {
        std::uint8_t* p = out.atlas_indices.data() + at + r * stride + c * 4;
        // The palette index goes into the red channel. Alpha is 255 only where a tile has a pixel,
        // so the unused part of a cell stays 0.
        p[0] = t.indices.indices[r * t.indices.width + c];
        p[3] = 255;
      }
    }
    out.tile_uv.push_back(atlas_rect(x, y, w, h, out.atlas_width, out.atlas_height));
  }
  return out;
}

std::optional<TerrainFrames> upload_terrain_frames(PreparedTerrainFrames prepared, Records records,
                                                   qel_render::Renderer& renderer) {
  std::vector<std::uint8_t> palettes;
  palettes.reserve(prepared.tile_palettes.size() * PALETTE_BYTES);
  // Tile i's palette starts at row i × PALETTE_ROWS of the combined texture, so the order of the
  // tiles must not change here.
  for (const auto& p : prepared.tile_palettes) palettes.insert(palettes.end(), p.begin(), p.end());
  const auto palette_height = static_cast<std::uint32_t>(palettes.size() / (ROW_COLOURS * 4));

  // The four textures, made in this order; when one fails the others go again, newest first.
  std::vector<qel_render::TextureId> made;
  const auto make = [&](std::optional<qel_render::TextureId> texture) {
    if (texture) made.push_back(*texture);
    return texture.has_value();
  };
  // The && chain runs from left to right and stops at the first failure, so on success made[0] to
  // made[3] follow this order. Indices and palettes need nearest sampling: a blend of indices 3
  // and 9 would name the unrelated colour 6.
  const bool all =
      make(renderer.create_texture(prepared.atlas_rgba, prepared.atlas_width, prepared.atlas_height)) &&
      make(renderer.create_texture_nearest(prepared.atlas_indices, prepared.atlas_width, prepared.atlas_height)) &&
      make(renderer.create_texture_nearest(palettes, static_cast<std::uint32_t>(ROW_COLOURS), palette_height)) &&
      make(renderer.create_texture_nearest(prepared.infection_rgba, prepared.infection_width,
                                           prepared.infection_height));
  if (!all) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) renderer.destroy_texture(*it);
    return std::nullopt;
  }

  TerrainFrames frames;
  frames.rgba_texture = made[0];
  frames.index_texture = made[1];
  frames.palette_texture = made[2];
  frames.overlay_texture = made[3];
  // A renderer that makes no native sprites is no failure: the list stays empty, the key colour is
  // not set, and the four textures are still used.
  frames.native_sprites = NativeSprites(records, renderer).make(prepared.sprite_base);
  if (frames.native_sprites) frames.native_key_colour = native_key_colour(records);
  // The last value of each shape is a tile number from 0 to 119, which also indexes tile_rects and
  // shade_tables; all of them must keep the order of the sprite numbers.
  frames.combinations.assign(CORNER_SHAPES.begin(), CORNER_SHAPES.end());
  frames.tile_rects = std::move(prepared.tile_uv);
  frames.shade_tables = std::move(prepared.tile_fog_factors);
  frames.overlay_rects = prepared.infection_uv;
  frames.shade_values = prepared.fog_rows;
  frames.fog_gradient = fog_gradient_words(records);
  frames.sprite_base = prepared.sprite_base;
  frames.view_width = prepared.visible_width_cells;
  frames.view_depth = prepared.visible_depth_cells;
  return frames;
}

std::optional<TerrainFrames> build_terrain_frames(Records records, qel_render::Renderer& renderer) {
  auto prepared = prepare_terrain_frames(records);
  // Nothing has to be undone here, since the first stage never touches the renderer.
  if (!prepared) return std::nullopt;
  return upload_terrain_frames(std::move(*prepared), records, renderer);
}

TerrainFramesPreparation TerrainFramesPreparation::start(Records records) {
  std::promise<std::optional<PreparedTerrainFrames>> promise;
  TerrainFramesPreparation handle;
  // The future has to be taken before the promise moves into the worker.
  handle.result_ = promise.get_future();
  // The worker reads the layers through records, so they must stay alive and unchanged until it is
  // done. The jthread joins when it is destroyed and the worker checks no stop request, so
  // dropping the handle waits for the preparation to finish.
  handle.worker_ = std::jthread([promise = std::move(promise), records]() mutable {
    // A failure travels to the receiving thread with the result's slot, so
    // that the worker always hands something over.
    try {
      promise.set_value(prepare_terrain_frames(records));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return handle;
}

std::optional<std::optional<PreparedTerrainFrames>> TerrainFramesPreparation::receive_for(
    std::chrono::milliseconds timeout) {
  // The outer none means not ready yet, or already received: get() leaves the future invalid, and
  // waiting on it again would be undefined. An inner none means that the preparation failed. If
  // the worker threw, get() throws the same exception here.
  if (!result_.valid() || result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result_.get();
}

}  // namespace qel_game::terrain_render
