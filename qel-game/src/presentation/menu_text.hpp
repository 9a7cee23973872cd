#pragma once

// Texts and pictures of the menus, the HUD and the notifications are drawn at
// the window's scale: every picture is resampled to its window size before it
// is submitted, on every frame it is drawn.
//
// The game's two sprite fonts (`MenuFonts`) take their glyphs from the sprites
// of a loaded overlay and their metrics from its parameter records; a built-in
// 8 × 12 bitmap font draws the texts the data has no font for.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qel_formats/sprites.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::menu_text {

using gameplay_text_submission::ALL_CHARACTERS;
using qel_render::ui_mapping::UiMapping;

// RGBA pixels of `width` × `height` resampled to `new_width` × `new_height` by
// the nearest source pixel. Pixels the source data does not hold, and every
// pixel when any size is 0, stay transparent black.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t new_width, std::uint32_t new_height);

// Red, green and blue darkened as the menus draw rows that are not highlighted.
void tone_down(std::span<std::uint8_t> rgba);

struct Glyph {
  std::vector<std::uint8_t> pixels;  // RGBA, rows top down; empty when the sprite is missing
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scaled_advance = 0.0f;
  float scaled_gap = 0.0f;
  std::int32_t advance = 0;    // font units
  std::int32_t gap = 0;        // font units, added after the glyph when another follows
  float x_offset = 0.0f;       // left edge relative to the pen, logical pixels
  float bottom_offset = 0.0f;  // bottom row relative to the baseline, logical pixels
};

class MenuFont final : public gameplay_text_submission::TextFont {
 public:
  std::vector<std::optional<Glyph>> glyphs;  // by character code
  std::size_t fallback = 0;
  float line_height_value = 0.0f;
  std::int32_t scale = 100;  // font units per logical pixel, never 0

  // The glyph that draws `character`: its own, else the fallback, else none.
  const Glyph* glyph(char32_t character) const;

  float measure_prefix(std::string_view text, std::size_t characters) const override;
  float line_height() const override { return line_height_value; }
  std::optional<gameplay_text_submission::GlyphExtent> glyph_extent(char32_t character) const override;
  void draw(qel_render::Renderer& renderer, std::string_view text, float x, float y, bool centred,
            std::size_t characters, const UiMapping& mapping, bool toned) const override;
};

// The layout a display tier gives the fonts: its points and logical size.
struct MenuFontLayout {
  std::vector<std::uint32_t> points;  // x in the low 16 bits, y in the high 16 bits, both signed
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
};

struct MenuFonts {
  MenuFont first;
  MenuFont second;
  std::vector<std::array<float, 2>> layout_points;
  float logical_width = 0.0f;
  float logical_height = 0.0f;

  // The fonts of the newest overlay with display modes; none when it lacks
  // the parameter records, sprites or logical size they need.
  static std::optional<MenuFonts> from_level(const resource_cache::ResourceCache& cache);
  // After a display change: new layout points and logical size, the same glyphs.
  void refresh_layout(const MenuFontLayout& layout);

  gameplay_text_submission::TextFonts text_fonts() const { return {&first, &second, logical_width, logical_height}; }
};

// Draws the first `characters` characters of `text` glyph by glyph, the
// baseline at logical `y`; `x` is the left end, or the centre when `centred`.
void draw_menu_text_toned(qel_render::Renderer& renderer, const MenuFont& font, std::string_view text, float x, float y,
                          bool centred, std::size_t characters, const UiMapping& mapping, bool toned);

// A sprite of the loaded overlays decoded as the front end draws it: shade row
// 28 when its flags ask for it, index 0 transparent when they ask for that.
qel_core::QelResult<qel_formats::sprites::DecodedSprite> decode_front_end_sprite(
    const qel_formats::sprites::SpriteAtlas& atlas, const qel_formats::sprites::SpriteEntry& entry);

struct RasterText {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `text` in the built-in 8 × 12 font: 8 pixels per byte of the text, set
// pixels in the colour, the rest transparent.
RasterText rasterize_text_colored(std::string_view text, std::array<std::uint8_t, 3> colour);

}  // namespace qel_game::menu_text
