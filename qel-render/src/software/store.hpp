#pragma once

// Materials of the software renderer: every texture it draws, in the layout the
// span fillers address directly (rows of 2048 bytes), kept in numbered slots.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::software {

// Material flag bits.
inline constexpr std::uint16_t MATERIAL_COLOUR_KEY = 0x01;   // texel 0 (palette index 0) is transparent
inline constexpr std::uint16_t MATERIAL_DIRECT = 0x02;       // 16-bit RGB565 texels instead of palette indexes
inline constexpr std::uint16_t MATERIAL_SECOND_BANK = 0x04;  // palette entries from 448 on
inline constexpr std::uint16_t MATERIAL_TRANSLUCENT = 0x08;
inline constexpr std::uint16_t MATERIAL_ADDITIVE = 0x10;

inline constexpr std::size_t MATERIAL_ROW_BYTES = 2048;
inline constexpr std::uint32_t MAX_DIRECT_WIDTH = 1024;
inline constexpr std::uint32_t MAX_PALETTE_WIDTH = 2048;
// First entry of the second palette bank.
inline constexpr std::size_t SECOND_BANK_ENTRY = 448;

// RGB565 entries, shared between materials cut from one sprite sheet.
using Palette = std::shared_ptr<const std::vector<std::uint16_t>>;

// 8-bit RGBA channels to an RGB565 word.
constexpr std::uint16_t rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A colour channel given in 0..1 as a byte: clamped, times 255, truncated; NaN is 0.
inline std::uint8_t unit_channel_byte(float v) {
  return qel_formats::fixed_math::saturating_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}
inline std::uint16_t rgb565_of_unit(const std::array<float, 3>& c) {
  return rgb565(unit_channel_byte(c[0]), unit_channel_byte(c[1]), unit_channel_byte(c[2]));
}

// What the rasteriser sees of a material.
struct MaterialView {
  std::span<const std::uint8_t> texels;    // height rows of 2048 bytes
  std::span<const std::uint16_t> palette;  // from the material's palette offset on
  std::uint16_t flags = 0;
  std::uint16_t palette_rows = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // The greatest texel byte: no palette read of a span goes past entry
  // base + max_index + 16 x its greatest shade row.
  std::uint8_t max_index = 0;

  // Palette index at byte `index` of the texels, 0 outside them.
  std::uint8_t index_at(std::int64_t index) const {
    return index >= 0 && static_cast<std::uint64_t>(index) < texels.size() ? texels[static_cast<std::size_t>(index)]
                                                                           : std::uint8_t{0};
  }
  // 16-bit texel number `index` (1024 to a row), 0 outside the texels.
  std::uint16_t word_at(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= texels.size() / 2) return 0;
    const auto at = static_cast<std::size_t>(index) * 2;
    return static_cast<std::uint16_t>(texels[at] | (texels[at + 1] << 8));
  }
  // Palette entry, 0 outside the palette.
  std::uint16_t colour_at(std::int64_t index) const {
    return index >= 0 && static_cast<std::uint64_t>(index) < palette.size() ? palette[static_cast<std::size_t>(index)]
                                                                            : std::uint16_t{0};
  }
};

class OwnedMaterial {
 public:
  // A 16-bit material from 8-bit RGBA rows. Transparent pixels become texel 0
  // and set the colour key; opaque black becomes texel 1 so it stays visible.
  static OwnedMaterial raw_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint16_t flags);
  // A palette material, or nothing when the image has more than 255 distinct
  // opaque colours (index 0 is kept for transparency).
  static std::optional<OwnedMaterial> indexed_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint16_t flags);
  // A palette material from ready indexes (rows of `width` bytes) and palette.
  // Rows missing from `indexes` stay index 0.
  static OwnedMaterial indexed(std::span<const std::uint8_t> indexes, std::uint32_t width, std::uint32_t height,
                               Palette palette, std::uint16_t flags);
  // A material whose texels are already in the 2048-byte row layout.
  static OwnedMaterial from_rows(std::vector<std::uint8_t> texels, Palette palette, std::uint16_t flags,
                                 std::uint16_t width, std::uint16_t height);

  MaterialView view() const;
  // A copy of the material (its texels, the same shared palette) with `flags`
  // added to its own.
  OwnedMaterial with_flags(std::uint16_t flags) const {
    OwnedMaterial copy = *this;
    copy.flags_ = static_cast<std::uint16_t>(copy.flags_ | flags);
    return copy;
  }

  std::span<const std::uint8_t> texels() const { return texels_; }
  const Palette& palette() const { return palette_; }
  std::uint16_t flags() const { return flags_; }
  std::uint16_t palette_rows() const { return palette_rows_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

 private:
  std::vector<std::uint8_t> texels_;
  Palette palette_;
  std::uint32_t palette_offset_ = 0;
  std::uint16_t flags_ = 0;
  std::uint16_t palette_rows_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::uint8_t max_index_ = 0;
};

// The rasteriser's lookup of a material by slot number. A slot that holds no
// material is an internal fault: the caller queued a primitive it had freed.
class MaterialSource {
 public:
  virtual MaterialView material(std::uint32_t slot) const = 0;

 protected:
  ~MaterialSource() = default;
};

class MaterialStore final : public MaterialSource {
 public:
  // Stores `material` in the slot freed last, else in a new one.
  std::uint32_t insert(OwnedMaterial material);
  // Empties the slot and hands its number back for reuse; nothing when it holds
  // no material.
  std::optional<OwnedMaterial> free(std::uint32_t slot);
  const OwnedMaterial* get(std::uint32_t slot) const;

  MaterialView material(std::uint32_t slot) const override;

 private:
  std::vector<std::optional<OwnedMaterial>> slots_;
  std::vector<std::uint32_t> free_;
};

}  // namespace qel_render::software
