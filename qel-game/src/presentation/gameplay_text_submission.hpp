#pragma once

// How the gameplay texts reach the screen: the notifications laid out line by
// line and word-wrapped, and the menu sprite fonts they, the HUD clock and the
// map's status lines are drawn with.
//
// The fonts are reached through `TextFont`, the narrow face of one menu sprite
// font: measuring a prefix of a text, the picture extent of a character's
// glyph, the line height and drawing a text glyph by glyph at the window's
// scale (the toned drawing of the menus).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::gameplay_text_submission {

using gameplay_notifications::GameplayNotificationLine;
using qel_render::ui_mapping::UiMapping;

inline constexpr std::size_t ALL_CHARACTERS = std::numeric_limits<std::size_t>::max();

// Where a glyph's picture lies around the baseline, in logical pixels: its
// bottom row at `bottom_offset`, `height` rows tall.
struct GlyphExtent {
  float bottom_offset = 0.0f;
  std::uint32_t height = 0;
};

class TextFont {
 public:
  virtual ~TextFont() = default;
  // Width in logical pixels of the first `characters` characters of UTF-8 `text`.
  virtual float measure_prefix(std::string_view text, std::size_t characters) const = 0;
  // Logical pixels from one baseline to the next.
  virtual float line_height() const = 0;
  // The extent of the picture that draws `character`, when it has a glyph whose
  // picture is not empty.
  virtual std::optional<GlyphExtent> glyph_extent(char32_t character) const = 0;
  // Draws the first `characters` characters of `text` with the baseline at
  // logical `y`; `x` is the left end, or the centre when `centred`. `toned`
  // darkens the glyphs as the menus' unselected rows are drawn.
  virtual void draw(qel_render::Renderer& renderer, std::string_view text, float x, float y, bool centred,
                    std::size_t characters, const UiMapping& mapping, bool toned) const = 0;
};

// The two menu fonts and the logical screen they are laid out on.
struct TextFonts {
  const TextFont* first = nullptr;
  const TextFont* second = nullptr;
  float logical_width = 0.0f;
  float logical_height = 0.0f;
};

// `text` broken into lines no wider than `max_width` logical pixels, at its
// Unicode white space (a run of it is one break). A word wider than the width
// stands alone on its line; an empty text gives no lines.
std::vector<std::string> wrap_notification(const TextFont& font, std::string_view text, float max_width);

// Draws the notification lines with the second font, each placed in percent
// of the screen. Without `logical_layout` (and unless the renderer lays the
// interface out as one fitted picture, or the window is the fonts' logical
// size) the lines are placed in window pixels, wrapped to their width there,
// and each block is kept on the screen; otherwise they are placed on the
// fonts' logical screen, drawn with the first font when `logical_layout`.
void draw_gameplay_notifications(qel_render::Renderer& renderer, const TextFonts& fonts,
                                 std::span<const GameplayNotificationLine> lines, bool logical_layout);

}  // namespace qel_game::gameplay_text_submission
