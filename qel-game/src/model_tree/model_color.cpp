/*
 * Turns material words and billboards into renderer materials, going through three per-sprite maps
 * for flags, size and texture. The three sprite look-ups start with follow_records, which compares
 * the layers' stamps with those of the last call and drops stale entries; then they answer from
 * their map, or search the layers and store what they find along with the stamp of the layer it
 * came from. Texture ids that go stale during a look-up without a renderer wait in to_destroy_
 * until sprite_texture brings one. After a renderer is replaced, forget_textures has to run before
 * the next sprite_texture, or old ids would reach the new renderer.
 */
#include "qel_game/model_tree/model_color.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

namespace qel_game::model_color {

namespace {

using qel_formats::sprites::SpriteAtlas;
using terrain_render::SpriteRef;

constexpr std::uint32_t FULL_BRIGHTNESS_ROW = 31;
// Sprites of more colours than a shade row holds are drawn from their own RGBA.
constexpr std::uint16_t SHADE_ROW_COLOURS = 16;

std::uint8_t render_flags_of(const SpriteRef& sprite) { return static_cast<std::uint8_t>(sprite.entry->flags & 0xff); }

// The additive bit is tested first and so wins when both are set: flags 0x18 give 1, 0x08 gives 2,
// and a sprite with neither bit gives 0.
std::uint8_t blend_of(std::uint8_t flags) {
  if ((flags & SPRITE_ADDITIVE) != 0) return 1;
  if ((flags & SPRITE_HALF_BLEND) != 0) return 2;
  return 0;
}

std::uint8_t sprite_shade(std::uint8_t flags) { return (flags & SPRITE_SHADE_28) != 0 ? 28 : 0; }

// Marks the cache in use; the renderer calls made while it is must not come back into it.
class Borrow {
 public:
  // Holds a reference to the flag, so the flag must outlive the guard. The check comes before the
  // flag is set, and the destructor clears it on early returns too.
  explicit Borrow(bool& busy) : busy_(busy) {
    if (busy_) qel_core::fatal_stop("the model material cache is already borrowed");
    busy_ = true;
  }
  ~Borrow() { busy_ = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  bool& busy_;
};

}  // namespace

ModelMaterial untextured_grey() {
  ModelMaterial m;
  m.colour = {0.6f, 0.6f, 0.6f};
  m.shade_level = 31;
  return m;
}

// flags_, dimensions_ and stamps_ are left alone, so unchanged layers still answer for size and
// flags without a search.
void ModelMaterialCache::forget_textures() {
  textures_.clear();
  // Ids waiting to be destroyed belonged to the renderer that is gone; the new
  // one may hand the same ids out again.
  to_destroy_.clear();
}

// Does the sweep only when the list of stamps differs from the last call's. An entry goes stale in
// two ways: its layer has left, or a newly arrived layer has an entry for the same sprite number,
// which may now take precedence.
void ModelMaterialCache::follow_records(Records records, qel_render::Renderer* renderer) {
  const bool same = records.size() == stamps_.size() &&
                    std::equal(records.begin(), records.end(), stamps_.begin(),
                               [](const resource_cache::CacheLayer& l, std::uint64_t s) { return l.stamp == s; });
  if (!same) {
    std::vector<std::uint64_t> now;
    now.reserve(records.size());
    for (const auto& layer : records) now.push_back(layer.stamp);
    const auto gone = [&](std::uint64_t stamp) { return std::ranges::find(now, stamp) == now.end(); };
    // A record that is new defines its sprites afresh, over anything older.
    const auto redefined = [&](std::uint16_t sprite) {
      for (const auto& layer : records) {
        // Layers already present at the last call were taken into account when the entry was
        // stored, so just the new ones are searched.
        if (std::ranges::find(stamps_, layer.stamp) != stamps_.end() || !layer.level.sprites) continue;
        const auto& entries = layer.level.sprites->entries;
        if (std::ranges::any_of(entries, [&](const auto& e) { return e.header_word == sprite; })) return true;
      }
      return false;
    };
    const auto stale = [&](std::uint16_t sprite, std::uint64_t stamp) { return gone(stamp) || redefined(sprite); };
    for (auto it = textures_.begin(); it != textures_.end();) {
      if (stale(it->first, it->second.stamp)) {
        // The id is queued, not destroyed, because this call may have no renderer. It has to be
        // copied out before erase ends the entry's life.
        to_destroy_.push_back(it->second.value);
        it = textures_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(dimensions_, [&](const auto& kv) { return stale(kv.first, kv.second.stamp); });
    std::erase_if(flags_, [&](const auto& kv) { return stale(kv.first, kv.second.stamp); });
    // Must come after the sweeps: redefined still reads the old stamps_ to tell new layers from
    // known ones.
    stamps_ = std::move(now);
  }
  // Runs even when the layers are unchanged, so ids queued by an earlier call without a renderer
  // are destroyed here.
  if (renderer != nullptr) destroy_pending(*renderer);
}

void ModelMaterialCache::destroy_pending(qel_render::Renderer& renderer) {
  for (const qel_render::TextureId id : to_destroy_) renderer.destroy_texture(id);
  to_destroy_.clear();
}

// A sprite found in no layer is not remembered, so asking for it again repeats the search.
std::optional<std::uint8_t> ModelMaterialCache::sprite_render_flags(Records records, std::uint16_t sprite) {
  follow_records(records, nullptr);
  if (const auto it = flags_.find(sprite); it != flags_.end()) return it->second.value;
  const auto found = terrain_render::find_sprite(records, sprite);
  if (!found) return std::nullopt;
  const std::uint8_t flags = render_flags_of(*found);
  flags_[sprite] = {flags, found->layer->stamp};
  return flags;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ModelMaterialCache::sprite_dimensions(Records records,
                                                                                            std::uint16_t sprite) {
  follow_records(records, nullptr);
  if (const auto it = dimensions_.find(sprite); it != dimensions_.end()) return it->second.value;
  const auto found = terrain_render::find_sprite(records, sprite);
  if (!found) return std::nullopt;
  // Having an entry is not enough: the size also needs a pixel rectangle that rect_dimensions
  // accepts. Failing either, the answer is empty and nothing is stored.
  const qel_formats::sprites::PixelRect* rect = found->atlas->rect_for(*found->entry);
  if (rect == nullptr) return std::nullopt;
  const auto size = SpriteAtlas::rect_dimensions(found->atlas->atlas.size(), found->entry->flags, *rect);
  if (!size) return std::nullopt;
  // A side of 0 is raised to 1, so callers never get an empty size: 0 by 4 becomes 1 by 4.
  const std::pair<std::uint16_t, std::uint16_t> dims{std::max<std::uint16_t>(size->first, 1),
                                                     std::max<std::uint16_t>(size->second, 1)};
  dimensions_[sprite] = {dims, found->layer->stamp};
  return dims;
}

std::optional<qel_render::TextureId> ModelMaterialCache::sprite_texture(Records records,
                                                                        qel_render::Renderer& renderer,
                                                                        std::uint16_t sprite) {
  follow_records(records, &renderer);
  if (const auto it = textures_.find(sprite); it != textures_.end()) return it->second.value;
  const auto found = terrain_render::find_sprite(records, sprite);
  if (!found) return std::nullopt;
  const std::uint8_t flags = render_flags_of(*found);
  const bool colour_key = (flags & SPRITE_COLOUR_KEY) != 0;
  // Both kinds of texture need these RGBA pixels, so a sprite that fails to decode ends here
  // before the renderer is asked for anything.
  auto pixels = SpriteAtlas::decode_sprite_impl(*found->atlas, *found->entry, FULL_BRIGHTNESS_ROW, colour_key);
  if (!pixels) return std::nullopt;

  std::optional<qel_render::TextureId> id;
  {
    const Borrow borrow(busy_);
    // Plain textures go to RGB555 sprites and to those with more than 16 colours; 16 colours
    // without the RGB555 bit still takes the indexed path, which also needs the palette indices
    // and shade rows.
    if ((flags & SPRITE_RGB555) != 0 || found->entry->palette_count > SHADE_ROW_COLOURS) {
      id = renderer.create_texture_nearest(pixels->rgba, pixels->width, pixels->height);
    } else {
      const auto indices = SpriteAtlas::decode_indices(*found->atlas, *found->entry);
      if (!indices) return std::nullopt;
      const auto shades = terrain_render::palette_rows(*found);
      if (!shades) return std::nullopt;
      id = renderer.create_indexed_model_texture(
          {pixels->rgba, indices->indices, *shades, pixels->width, pixels->height, colour_key});
    }
  }
  // A failed creation is not stored, so the next call for this sprite tries again.
  if (id) textures_[sprite] = {*id, found->layer->stamp};
  return id;
}

// Bit 15 picks the meaning and the low 15 bits are the index: 0x8005 is sprite 5, 0x0005 is
// palette entry 5.
ModelMaterial ModelMaterialCache::material_for_word(Records records, qel_render::Renderer& renderer,
                                                    std::uint16_t word, Palette palette) {
  const std::uint16_t index = word & 0x7FFF;
  ModelMaterial m;
  if ((word & MATERIAL_SPRITE) != 0) {
    // An unknown sprite counts as having no flags, which leaves blend and shade level at 0. This
    // look-up passes no renderer, so textures it finds stale are destroyed by the sprite_texture
    // call that follows.
    const std::uint8_t flags = sprite_render_flags(records, index).value_or(0);
    if (const auto texture = sprite_texture(records, renderer, index)) {
      m.textured = qel_render::MATERIAL_TEXTURED;
      m.texture_key = *texture;
    }
    m.blend = blend_of(flags);
    m.shade_level = sprite_shade(flags);
    return m;
  }
  if (index >= palette.size()) return untextured_grey();
  m.colour_from_word = 1;
  m.colour_word = palette[index].raw;
  m.shade_level = 31;
  return m;
}

void ModelMaterialCache::materials_for_palette(std::vector<ModelMaterial>& out, Records records,
                                               qel_render::Renderer& renderer, std::span<const std::uint16_t> words,
                                               Palette palette) {
  out.clear();
  out.reserve(words.size());
  for (const std::uint16_t word : words) out.push_back(material_for_word(records, renderer, word, palette));
}

void ModelMaterialCache::billboard_materials_for_palette(
    std::vector<BillboardMaterial>& out, Records records, qel_render::Renderer& renderer,
    std::span<const qel_formats::models::MaterializedBillboard> billboards, Palette palette) {
  out.clear();
  out.reserve(billboards.size());
  for (const auto& billboard : billboards) {
    BillboardMaterial b;
    if (billboard.is_sprite != 0) {
      // Here is_sprite makes the choice, so look is used whole as the sprite number, without the
      // bit 15 test that material words get.
      const std::uint16_t sprite = billboard.look;
      const std::uint8_t flags = sprite_render_flags(records, sprite).value_or(0);
      if (const auto texture = sprite_texture(records, renderer, sprite)) {
        b.material.textured = qel_render::MATERIAL_TEXTURED;
        b.material.texture_key = *texture;
        b.material.blend = blend_of(flags);
        b.material.shade_level = sprite_shade(flags);
      } else {
        b.material = untextured_grey();
      }
      // Size is looked up separately from the texture and falls back to 1 by 1 when it cannot be
      // found.
      const auto size = sprite_dimensions(records, sprite).value_or(std::pair<std::uint16_t, std::uint16_t>{1, 1});
      b.width = size.first;
      b.height = size.second;
      // The billboard's own blend follows the flags even when the texture failed and the material
      // is the grey one.
      b.blend = blend_of(flags);
    } else {
      b.material = material_for_word(records, renderer, billboard.look, palette);
      b.width = 1;
      b.height = 1;
      b.blend = 1;
    }
    out.push_back(b);
  }
}

}  // namespace qel_game::model_color
