/*
 * Draws notification texts through one of two paths chosen per call from the layout flag, the
 * renderer's submission policy and the viewport size. One path positions blocks in window pixels,
 * clips them and keeps them on the screen; the other places them as percentages of the fonts'
 * logical screen. Both break text with the same greedy word wrapper and pass line positions in
 * font units to the font, whose mapping turns them into window pixels. Nothing is kept between
 * calls, and the sprite clip set by the window path is cleared before it returns.
 */
#include "qel_game/presentation/gameplay_text_submission.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/utf8.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::gameplay_text_submission {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::UiSubmissionPolicy;

// The picture rows of one wrapped line around its baseline: from `top` to
// just before `bottom`, over the characters whose glyph has a picture.
struct LineExtent {
  float top = 0.0f;
  float bottom = 0.0f;
};

// Stays empty when no character has a picture, as with an empty line, so callers can tell "nothing
// visible" from a zero-height extent.
std::optional<LineExtent> line_extent(const TextFont& font, std::string_view line) {
  std::optional<LineExtent> extent;
  for (std::size_t i = 0; i < line.size();) {
    const qel_core::Utf8Step step = qel_core::next_code_point(line, i);
    i += step.length;
    const auto glyph = font.glyph_extent(step.code_point);
    if (!glyph) continue;
    // The bottom offset names the last picture row, so both ends get one added: offset 2 and
    // height 10 cover rows -7 to 2, giving top -7 and bottom 3.
    const float top = glyph->bottom_offset - static_cast<float>(glyph->height) + 1.0f;
    const float bottom = glyph->bottom_offset + 1.0f;
    if (!extent) {
      extent = LineExtent{top, bottom};
    } else {
      extent->top = std::min(extent->top, top);
      extent->bottom = std::max(extent->bottom, bottom);
    }
  }
  return extent;
}

// Window pixels: each notification's block wrapped to its width on the window
// and kept on the screen while it fits.
void draw_in_window(qel_render::Renderer& renderer, const TextFont& font,
                    std::span<const GameplayNotificationLine> lines, std::uint32_t vw, std::uint32_t vh,
                    std::uint32_t logical_width, std::uint32_t logical_height) {
  const UiMapping mapping = UiMapping::create(vw, vh, logical_width, logical_height, UiSubmissionPolicy::TopLeft);
  const float s = mapping.scale;
  const auto ox = static_cast<float>(mapping.offset_x);
  const auto oy = static_cast<float>(mapping.offset_y);
  const float h = font.line_height();
  const std::int64_t width = vw;
  const std::int64_t height = vh;
  renderer.set_sprite_clip(
      qel_render::ClipRect{0, 0, fm::wrap_cast<std::int32_t>(vw), fm::wrap_cast<std::int32_t>(vh)});
  for (const GameplayNotificationLine& line : lines) {
    // Needs a non-zero viewport width, since the upper bound is width - 1 and a clamp must not
    // have its bounds reversed.
    const std::int64_t left =
        line.centred ? 0 : std::clamp<std::int64_t>(std::int64_t{line.x} * width / 100, 0, width - 1);
    // The wrap width is cut to what remains right of the left edge and never drops below one
    // pixel. At width 800 with x 10 and wrap width 95, left is 80 and room is min(720, 760) = 720.
    // Dividing by the scale turns it into the font units the wrapper measures in.
    const std::int64_t room = std::min(std::max<std::int64_t>(width - left, 1),
                                       std::max<std::int64_t>(std::int64_t{line.wrap_width} * width / 100, 1));
    const std::vector<std::string> wrapped = wrap_notification(font, line.text, static_cast<float>(room) / s);

    std::vector<std::optional<LineExtent>> extents;
    std::optional<float> block_top;
    std::optional<float> block_bottom;
    for (std::size_t k = 0; k < wrapped.size(); ++k) {
      extents.push_back(line_extent(font, wrapped[k]));
      if (!extents.back()) continue;
      // Line k has its baseline k line heights below the first, so the block's extent is measured
      // from the first baseline, still unscaled.
      const float base = static_cast<float>(k) * h;
      block_top = std::min(block_top.value_or(base + extents.back()->top), base + extents.back()->top);
      block_bottom = std::max(block_bottom.value_or(base + extents.back()->bottom), base + extents.back()->bottom);
    }
    if (!block_top) continue;
    // y0 is the window row of the first baseline, starting at the value that puts the block's top
    // on row 0. With top -10, bottom 30, scale 2 and height 600, it may range from 20 to 540, so a
    // line at 95 percent (570) moves up to 540. A block taller than the window has no such range
    // and stays aligned to the top, ignoring its requested y.
    float y0 = -*block_top * s;
    const float lowest = static_cast<float>(height) - *block_bottom * s;
    if (lowest >= y0) y0 = std::clamp(static_cast<float>(std::int64_t{line.y} * height / 100), y0, lowest);

    for (std::size_t k = 0; k < wrapped.size(); ++k) {
      // Undoes the mapping's offset and scale, because the draw call applies them again.
      const float y = static_cast<float>(k) * h + (y0 - oy) / s;
      float x = (static_cast<float>(left) - ox) / s;
      if (line.centred)
        x = (static_cast<float>(width / 2) - ox) / s - font.measure_prefix(wrapped[k], ALL_CHARACTERS) / 2.0f;
      // Skips a line whose picture rows all fall outside the window. A line with no extent isn't
      // skipped.
      if (const auto& e = extents[k];
          e && !((y + e->bottom) * s + oy > 0.0f && (y + e->top) * s + oy < static_cast<float>(height)))
        continue;
      font.draw(renderer, wrapped[k], x, y, false, ALL_CHARACTERS, mapping, false);
    }
  }
  renderer.set_sprite_clip(std::nullopt);
}

// The fonts' logical screen, mapped as the renderer lays its interface out.
void draw_on_logical_screen(qel_render::Renderer& renderer, const TextFont& font,
                            std::span<const GameplayNotificationLine> lines, std::uint32_t vw, std::uint32_t vh,
                            const TextFonts& fonts) {
  const UiMapping mapping =
      UiMapping::create(vw, vh, fm::saturating_cast<std::uint32_t>(fonts.logical_width),
                        fm::saturating_cast<std::uint32_t>(fonts.logical_height), renderer.ui_submission_policy());
  const float w = fonts.logical_width;
  for (const GameplayNotificationLine& line : lines) {
    const float y = static_cast<float>(line.y) * fonts.logical_height / 100.0f;
    if (line.centred) {
      // Centred text is drawn here as one unwrapped line, unlike in the window path, where each
      // wrapped line is centred by itself. The subtraction is done in 64 bits so that saturated
      // 32-bit widths can't overflow it.
      const std::int64_t left = (std::int64_t{fm::saturating_f32_to_i32(w)} -
                                 fm::saturating_f32_to_i32(font.measure_prefix(line.text, ALL_CHARACTERS))) /
                                2;
      font.draw(renderer, line.text, static_cast<float>(left), y, false, ALL_CHARACTERS, mapping, false);
      continue;
    }
    const float x = static_cast<float>(line.x) * w / 100.0f;
    const auto wrapped = wrap_notification(font, line.text, static_cast<float>(line.wrap_width) * w / 100.0f);
    for (std::size_t i = 0; i < wrapped.size(); ++i)
      font.draw(renderer, wrapped[i], x, y + static_cast<float>(i) * font.line_height(), false, ALL_CHARACTERS, mapping,
                false);
  }
}

}  // namespace

// Breaks only between words: a word wider than max_width keeps a line of its own, uncut. Runs of
// white space collapse to one space, and blank text gives no lines.
std::vector<std::string> wrap_notification(const TextFont& font, std::string_view text, float max_width) {
  std::vector<std::string> lines;
  std::string current;
  auto take_word = [&](std::string_view word) {
    if (word.empty()) return;
    if (current.empty()) {
      current = word;
      return;
    }
    std::string candidate = current + " ";
    candidate += word;
    // Measures the whole joined line, and an exact fit stays: at 10 units per character and a
    // limit of 50, "aa bb" is kept and "cc" starts the next line.
    if (font.measure_prefix(candidate, ALL_CHARACTERS) > max_width) {
      lines.push_back(std::move(current));
      current = word;
    } else {
      current = std::move(candidate);
    }
  };
  std::size_t word_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const qel_core::Utf8Step step = qel_core::next_code_point(text, i);
    if (qel_core::is_white_space(step.code_point)) {
      take_word(text.substr(word_start, i - word_start));
      word_start = i + step.length;
    }
    i += step.length;
  }
  // The last word has no white space after it, so the loop never hands it over.
  take_word(text.substr(word_start));
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

void draw_gameplay_notifications(qel_render::Renderer& renderer, const TextFonts& fonts,
                                 std::span<const GameplayNotificationLine> lines, bool logical_layout) {
  const auto [vw, vh] = renderer.viewport_size();
  const auto logical_width = fm::saturating_cast<std::uint32_t>(fonts.logical_width);
  const auto logical_height = fm::saturating_cast<std::uint32_t>(fonts.logical_height);
  const bool fitted = renderer.ui_submission_policy() == UiSubmissionPolicy::CenteredFit;
  // The window path needs a viewport that differs from the logical size: for a 640x480 logical
  // screen, a 1280x720 window takes it, while a 640x480 one goes on to the logical path.
  if (!logical_layout && !fitted && (vw != logical_width || vh != logical_height)) {
    if (vw == 0 || vh == 0 || fonts.second == nullptr) return;
    draw_in_window(renderer, *fonts.second, lines, vw, vh, logical_width, logical_height);
    return;
  }
  const TextFont* font = logical_layout ? fonts.first : fonts.second;
  if (font != nullptr) draw_on_logical_screen(renderer, *font, lines, vw, vh, fonts);
}

}  // namespace qel_game::gameplay_text_submission
