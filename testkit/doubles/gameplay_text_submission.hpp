#pragma once

// A menu font for tests: every character but the blank and '~' has a glyph
// 10 rows tall standing on the baseline; each advances the pen by a fixed
// width. It records what it is asked to draw.

#include <string>
#include <string_view>
#include <vector>

#include "qel_core/utf8.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"

namespace qel_game::gameplay_text_submission {

class TextFontDouble final : public TextFont {
 public:
  struct Drawn {
    std::string text;
    float x = 0.0f;
    float y = 0.0f;
    UiMapping mapping;
    bool operator==(const Drawn& o) const {
      return text == o.text && x == o.x && y == o.y && mapping.scale == o.mapping.scale &&
             mapping.offset_x == o.mapping.offset_x && mapping.offset_y == o.mapping.offset_y;
    }
  };

  explicit TextFontDouble(float advance = 8.0f, float line = 12.0f) : advance_(advance), line_(line) {}

  float measure_prefix(std::string_view text, std::size_t characters) const override {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < characters; ++n) i += qel_core::next_code_point(text, i).length;
    return static_cast<float>(n) * advance_;
  }
  float line_height() const override { return line_; }
  std::optional<GlyphExtent> glyph_extent(char32_t c) const override {
    if (c == U' ' || c == U'~') return std::nullopt;
    return GlyphExtent{0.0f, 10};
  }
  void draw(qel_render::Renderer&, std::string_view text, float x, float y, bool, std::size_t, const UiMapping& mapping,
            bool) const override {
    drawn.push_back({std::string(text), x, y, mapping});
  }

  mutable std::vector<Drawn> drawn;

 private:
  float advance_;
  float line_;
};

}  // namespace qel_game::gameplay_text_submission
