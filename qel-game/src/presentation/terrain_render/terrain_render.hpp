#pragma once

// The landscape's textures: the 120 transition tiles and the 5 infection shapes
// of a level, sprites of the loaded overlays, turned into the atlases, palettes
// and shading factors that the renderer's terrain drawing takes.
//
// Preparing decodes and packs pixels and reads nothing but the cache's records,
// so it runs on a worker thread while the loading card is shown; uploading makes
// the renderer's textures and runs on the thread that owns the renderer.

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "qel_formats/sprites.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/terrain_render/corner_shapes.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_game::terrain_render {

using qel_render::terrain_tiles::TerrainFrames;
using qel_render::terrain_tiles::TileRect;

// The resource cache's records, oldest first.
using Records = std::span<const resource_cache::CacheLayer>;

inline constexpr std::size_t INFECTION_SHAPES = 5;
inline constexpr std::size_t SHORELINE_FRAMES = 5;
// Tiles, infection shapes and shoreline frames, from the sprite base on.
inline constexpr std::size_t TERRAIN_SPRITES = TRANSITION_TILES + INFECTION_SHAPES + SHORELINE_FRAMES;
inline constexpr std::uint32_t FIRST_SHORELINE_SPRITE = TRANSITION_TILES + INFECTION_SHAPES;
inline constexpr std::size_t FOG_LEVELS = 8;
inline constexpr std::size_t PALETTE_ROWS = 32;
inline constexpr std::size_t ROW_COLOURS = 16;
// One sprite's palette rows as RGBA: 32 rows of 16 colours, row 0 first.
inline constexpr std::size_t PALETTE_BYTES = PALETTE_ROWS * ROW_COLOURS * 4;
// The sprites' full-brightness palette row, and the one infection is drawn with.
inline constexpr std::uint32_t FULL_ROW = 31;
inline constexpr std::uint32_t INFECTION_ROW = 28;

// A sprite of the loaded overlays: its atlas and its entry there.
struct SpriteRef {
  const qel_formats::sprites::SpriteAtlas* atlas = nullptr;
  const qel_formats::sprites::SpriteEntry* entry = nullptr;
  const resource_cache::CacheLayer* layer = nullptr;  // the record that holds it
};

// The first sprite numbered `number`, searching the newest record first; none
// when no atlas holds it or the number does not fit 16 bits.
std::optional<SpriteRef> find_sprite(Records records, std::uint64_t number);

// What the terrain and the water frames take from the level: the terrain sprite
// base, from the draw depth the drawn extent in cells, and the fog rows (the
// palette row of each of the eight fog levels).
struct LevelDrawParameters {
  std::uint32_t sprite_base = 0;
  std::uint32_t visible_width_cells = 0;
  std::uint32_t visible_depth_cells = 0;
  std::array<std::uint8_t, FOG_LEVELS> fog_rows{};
};

// From the newest record with a level descriptor and the newest with a fog
// gradient; none when either is missing, the gradient holds fewer than eight
// words or one of their top bytes is above 31.
std::optional<LevelDrawParameters> level_draw_parameters(Records records);

// Palette rows 0 to 31 of an indexed sprite, 16 RGBA colours each (opaque black
// where a row is shorter); none for a sprite without palette rows.
std::optional<std::vector<std::uint8_t>> palette_rows(const SpriteRef& sprite);

// How bright a sprite is in each fog level's palette row compared with its full
// row (decoded as `full`), 0.0 to 1.5; none when a decode fails.
std::optional<std::array<float, FOG_LEVELS>> fog_factors(const SpriteRef& sprite,
                                                         const qel_formats::sprites::DecodedSprite& full,
                                                         const std::array<std::uint8_t, FOG_LEVELS>& fog_rows,
                                                         bool zero_is_transparent);

// Where a frame of w × h pixels at (x, y) lies in an atlas: left, top, right
// and bottom texture coordinates, inset by half a texel.
TileRect atlas_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t atlas_width,
                    std::uint32_t atlas_height);

// The worker's result; owns everything, refers to nothing in the cache.
struct PreparedTerrainFrames {
  std::vector<std::uint8_t> atlas_rgba;
  // Per pixel (index, 0, 0, 255); (0, 0, 0, 0) where no tile lies.
  std::vector<std::uint8_t> atlas_indices;
  // Per tile, its 32 palette rows (PALETTE_BYTES).
  std::vector<std::vector<std::uint8_t>> tile_palettes;
  std::vector<std::uint8_t> infection_rgba;
  std::vector<TileRect> tile_uv;
  std::vector<std::array<float, FOG_LEVELS>> tile_fog_factors;
  std::array<TileRect, INFECTION_SHAPES> infection_uv{};
  std::array<std::uint8_t, FOG_LEVELS> fog_rows{};
  std::uint32_t sprite_base = 0;
  std::uint32_t atlas_width = 0;
  std::uint32_t atlas_height = 0;
  std::uint32_t infection_width = 0;
  std::uint32_t infection_height = 0;
  std::uint32_t visible_width_cells = 0;
  std::uint32_t visible_depth_cells = 0;
};

// Five frames side by side in one strip.
struct PackedInfectionFrames {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<TileRect, INFECTION_SHAPES> rects{};
};

// Packs exactly five decoded sprites, top-aligned from the left; none for any
// other count or an empty strip.
std::optional<PackedInfectionFrames> pack_infection_frames(std::span<const qel_formats::sprites::DecodedSprite> frames);

// Decodes and packs the level's tiles and infection shapes; none when anything
// is missing or does not decode (a tile whose image does not decode is reported
// on standard error). Any thread.
std::optional<PreparedTerrainFrames> prepare_terrain_frames(Records records);

// Makes the renderer's textures from prepared frames (destroying those already
// made when one fails) and, for the software renderer, the native sprites. Main
// thread.
std::optional<TerrainFrames> upload_terrain_frames(PreparedTerrainFrames prepared, Records records,
                                                   qel_render::Renderer& renderer);

// Both in one call, on the main thread (after a display change).
std::optional<TerrainFrames> build_terrain_frames(Records records, qel_render::Renderer& renderer);

// Terrain frames prepared on a worker thread while the loading card is shown.
// The worker reads the records it was given, sends its one result (present or
// not) and ends; the owner waits in slices and uploads on its own thread. The
// records must not change until the handle is dropped, which joins the worker.
class TerrainFramesPreparation {
 public:
  static TerrainFramesPreparation start(Records records);

  // The worker's result once it has been sent, within `timeout`; handed out
  // once. A worker that failed rethrows its exception here.
  std::optional<std::optional<PreparedTerrainFrames>> receive_for(std::chrono::milliseconds timeout);

 private:
  std::future<std::optional<PreparedTerrainFrames>> result_;
  std::jthread worker_;
};

}  // namespace qel_game::terrain_render
