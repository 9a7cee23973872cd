#pragma once

// The looks of model faces, edges and billboards: a 16-bit material word is a
// palette colour or a sprite of the loaded overlays' atlases. Sprites become
// renderer textures on first use; the cache remembers each sprite's texture,
// size and render flags for the rest of the run, so that a frame asks the
// atlas nothing it asked before.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_formats/palette.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::model_color {

// The loaded overlays, oldest first; searched newest first.
using Records = std::span<const resource_cache::CacheLayer>;
using Palette = std::span<const qel_formats::palette::ColorPaletteEntry>;
using qel_render::BillboardMaterial;
using qel_render::ModelMaterial;

// Render flags of a sprite.
inline constexpr std::uint8_t SPRITE_COLOUR_KEY = 0x01;
inline constexpr std::uint8_t SPRITE_RGB555 = 0x02;
inline constexpr std::uint8_t SPRITE_SHADE_28 = 0x04;
inline constexpr std::uint8_t SPRITE_HALF_BLEND = 0x08;
inline constexpr std::uint8_t SPRITE_ADDITIVE = 0x10;

// Bit 15 of a material word: the low 15 bits are a sprite number.
inline constexpr std::uint16_t MATERIAL_SPRITE = 0x8000;

// The material of everything whose look could not be found.
ModelMaterial untextured_grey();

class ModelMaterialCache {
 public:
  // Drops every texture id (the renderer that made them may be gone); sizes and
  // flags stay. The textures are not destroyed: after a display change their
  // renderer no longer holds them.
  void forget_textures();

  std::optional<std::uint8_t> sprite_render_flags(Records records, std::uint16_t sprite);
  std::optional<qel_render::TextureId> sprite_texture(Records records, qel_render::Renderer& renderer,
                                                      std::uint16_t sprite);
  std::optional<std::pair<std::uint16_t, std::uint16_t>> sprite_dimensions(Records records, std::uint16_t sprite);

  // One face material per material word, in order. `out` is replaced.
  void materials_for_palette(std::vector<ModelMaterial>& out, Records records, qel_render::Renderer& renderer,
                             std::span<const std::uint16_t> words, Palette palette);
  // One billboard material per billboard, in order. `out` is replaced.
  void billboard_materials_for_palette(std::vector<BillboardMaterial>& out, Records records,
                                       qel_render::Renderer& renderer,
                                       std::span<const qel_formats::models::MaterializedBillboard> billboards,
                                       Palette palette);

 private:
  // What the cache knows of one sprite number, and the record it came from.
  template <class T>
  struct Known {
    T value{};
    std::uint64_t stamp = 0;
  };

  ModelMaterial material_for_word(Records records, qel_render::Renderer& renderer, std::uint16_t word,
                                  Palette palette);
  // Notices overlays that came or went since the last call (a level replaced
  // by another): what the cache took from a record that is gone, or what a
  // new record defines again, is dropped, its textures destroyed.
  void follow_records(Records records, qel_render::Renderer* renderer);
  void destroy_pending(qel_render::Renderer& renderer);

  std::unordered_map<std::uint16_t, Known<qel_render::TextureId>> textures_;
  std::unordered_map<std::uint16_t, Known<std::pair<std::uint16_t, std::uint16_t>>> dimensions_;
  std::unordered_map<std::uint16_t, Known<std::uint8_t>> flags_;
  std::vector<std::uint64_t> stamps_;  // the records' stamps at the last call
  std::vector<qel_render::TextureId> to_destroy_;
  bool busy_ = false;
};

}  // namespace qel_game::model_color
