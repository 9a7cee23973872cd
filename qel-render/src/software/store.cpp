/*
 * Builds materials from RGBA pictures, from ready palette indexes or from finished texel rows, and
 * keeps them in numbered slots for drawing. The RGBA and index paths lay their rows 2048 bytes
 * apart whatever the picture's width, with unused bytes left zero. The palette path first packs
 * one index per pixel, then hands them to indexed() to be spread into rows. A view borrows the
 * material's texels and palette, so the material must outlive it. In the store, a slot number is
 * on the free list exactly while its slot is empty, which is why inserting can take the list's
 * last number unchecked.
 */
#include "qel_render/software/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <memory>

#include "qel_core/fatal.hpp"

namespace qel_render::software {

namespace {

// Heights are kept in 16 bits; a taller image keeps its first 65535 rows.
std::uint16_t stored_height(std::uint32_t height) { return static_cast<std::uint16_t>(std::min(height, 0xFFFFu)); }

// Gives 0 for an empty span. Row padding is scanned too, but zero bytes cannot raise the result.
std::uint8_t greatest_byte(std::span<const std::uint8_t> bytes) {
  std::uint8_t greatest = 0;
  for (const std::uint8_t b : bytes) greatest = std::max(greatest, b);
  return greatest;
}

}  // namespace

OwnedMaterial OwnedMaterial::raw_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint16_t flags) {
  OwnedMaterial m;
  m.width_ = static_cast<std::uint16_t>(std::min(width, MAX_DIRECT_WIDTH));
  m.height_ = stored_height(height);
  // Zero filling covers the padding right of the picture and the pixels the source is too short to
  // supply.
  m.texels_.assign(std::size_t{m.height_} * MATERIAL_ROW_BYTES, 0);
  bool keyed = false;
  for (std::size_t r = 0; r < m.height_; ++r) {
    for (std::size_t c = 0; c < m.width_; ++c) {
      // Source rows keep the full given width even when the material is narrower.
      const std::size_t at = 4 * (r * width + c);
      // A pixel counts only if all four bytes are there. A missing one stays 0 without setting the
      // key.
      if (at + 4 > rgba.size()) continue;
      std::uint16_t texel = 0;
      if (rgba[at + 3] == 0) {
        keyed = true;
      } else {
        texel = rgb565(rgba[at], rgba[at + 1], rgba[at + 2]);
        // This catches more than pure black: (7, 3, 7) also packs to 0 and would vanish under the
        // colour key.
        if (texel == 0) texel = 1;
      }
      // Low byte first, as word_at reads it back. Row 1, column 1 lands at byte 2050, which is
      // word 1025.
      const std::size_t out = r * MATERIAL_ROW_BYTES + 2 * c;
      m.texels_[out] = static_cast<std::uint8_t>(texel);
      m.texels_[out + 1] = static_cast<std::uint8_t>(texel >> 8);
    }
  }
  m.flags_ = static_cast<std::uint16_t>(flags | MATERIAL_DIRECT | (keyed ? MATERIAL_COLOUR_KEY : 0));
  return m;
}

std::optional<OwnedMaterial> OwnedMaterial::indexed_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                              std::uint32_t height, std::uint16_t flags) {
  // Entry 0 is taken before any colour is seen, so opaque colours are numbered from 1.
  std::vector<std::uint16_t> palette{0};
  // Pictures are converted every time they are drawn: the colour lookup is a
  // table over all 16-bit colours, not a hash map.
  auto seen = std::make_unique<std::bitset<0x10000>>();
  // Left uninitialised: an element is read only once its bit in `seen` is set, and that happens
  // together with writing it.
  auto index_of = std::make_unique_for_overwrite<std::uint8_t[]>(0x10000);
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> indexes;
  indexes.reserve(std::min(pixels, rgba.size() / 4));
  bool keyed = false;
  for (std::size_t at = 0; at + 4 <= rgba.size() && indexes.size() < pixels; at += 4) {
    if (rgba[at + 3] == 0) {
      keyed = true;
      indexes.push_back(0);
      continue;
    }
    // Opaque black keeps colour 0, but at an index of its own.
    const auto colour =
        static_cast<std::uint16_t>(((rgba[at] << 8) & 0xF800) | ((rgba[at + 1] & 0xFC) << 3) | (rgba[at + 2] >> 3));
    if (!seen->test(colour)) {
      // With 256 entries the next index would not fit a byte. Only a new colour gets here, so a
      // full palette still accepts repeats.
      if (palette.size() >= 256) return std::nullopt;
      seen->set(colour);
      index_of[colour] = static_cast<std::uint8_t>(palette.size());
      palette.push_back(colour);
    }
    indexes.push_back(index_of[colour]);
  }
  // Pixels missing from a short source become index 0, again without setting the key.
  indexes.resize(pixels, 0);
  // Palettes are counted in whole rows of 16, so a partial row would be lost in that division: 17
  // entries grow to 32, while 256 stay 256.
  palette.resize((palette.size() + 15) / 16 * 16, 0);
  return indexed(indexes, width, height, std::make_shared<const std::vector<std::uint16_t>>(std::move(palette)),
                 static_cast<std::uint16_t>(flags | (keyed ? MATERIAL_COLOUR_KEY : 0)));
}

OwnedMaterial OwnedMaterial::indexed(std::span<const std::uint8_t> indexes, std::uint32_t width, std::uint32_t height,
                                     Palette palette, std::uint16_t flags) {
  OwnedMaterial m;
  m.width_ = static_cast<std::uint16_t>(std::min(width, MAX_PALETTE_WIDTH));
  m.height_ = stored_height(height);
  m.texels_.assign(std::size_t{m.height_} * MATERIAL_ROW_BYTES, 0);
  for (std::size_t r = 0; r < m.height_; ++r) {
    const std::size_t from = r * width;
    if (from >= indexes.size()) break;
    // The last row present may be partial: 7 indexes at width 3 give row 2 a single byte.
    const std::size_t n = std::min<std::size_t>(m.width_, indexes.size() - from);
    std::copy_n(indexes.begin() + static_cast<std::ptrdiff_t>(from), n,
                m.texels_.begin() + static_cast<std::ptrdiff_t>(r * MATERIAL_ROW_BYTES));
  }
  if (!palette) palette = std::make_shared<const std::vector<std::uint16_t>>();
  m.palette_rows_ = static_cast<std::uint16_t>(palette->size() / 16);
  m.palette_ = std::move(palette);
  // The mask drops MATERIAL_DIRECT, so these byte indexes cannot be flagged as 16-bit texels.
  m.flags_ = static_cast<std::uint16_t>(
      flags & (MATERIAL_COLOUR_KEY | MATERIAL_SECOND_BANK | MATERIAL_TRANSLUCENT | MATERIAL_ADDITIVE));
  // Taken from the copied texels, so indexes in columns cut off at the width limit do not count.
  m.max_index_ = greatest_byte(m.texels_);
  return m;
}

// Takes texels, flags and size as given, with no masking or size check. The caller must supply
// rows of the right layout.
OwnedMaterial OwnedMaterial::from_rows(std::vector<std::uint8_t> texels, Palette palette, std::uint16_t flags,
                                       std::uint16_t width, std::uint16_t height) {
  OwnedMaterial m;
  m.texels_ = std::move(texels);
  if (!palette) palette = std::make_shared<const std::vector<std::uint16_t>>();
  m.palette_rows_ = static_cast<std::uint16_t>(palette->size() / 16);
  m.palette_ = std::move(palette);
  m.flags_ = flags;
  m.width_ = width;
  m.height_ = height;
  // Bytes of direct texels are halves of colours, not indexes, so the maximum stays 0 for them.
  if ((flags & MATERIAL_DIRECT) == 0) m.max_index_ = greatest_byte(m.texels_);
  return m;
}

MaterialView OwnedMaterial::view() const {
  std::span<const std::uint16_t> palette;
  // An offset equal to the size gives an empty palette; a larger one would be invalid for subspan.
  if (palette_ && palette_offset_ <= palette_->size()) palette = std::span(*palette_).subspan(palette_offset_);
  return MaterialView{texels_, palette, flags_, palette_rows_, width_, height_, max_index_};
}

std::uint32_t MaterialStore::insert(OwnedMaterial material) {
  if (!free_.empty()) {
    const std::uint32_t slot = free_.back();
    free_.pop_back();
    slots_[slot] = std::move(material);
    return slot;
  }
  // Growing the vector can move the materials, so a pointer from get() must not be kept across an
  // insert.
  slots_.emplace_back(std::move(material));
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

std::optional<OwnedMaterial> MaterialStore::free(std::uint32_t slot) {
  // Refusing an empty slot keeps its number from entering the free list twice and being given to
  // two materials.
  if (slot >= slots_.size() || !slots_[slot]) return std::nullopt;
  std::optional<OwnedMaterial> taken = std::move(slots_[slot]);
  // Moving from an optional leaves it engaged, so the reset is what marks the slot empty.
  slots_[slot].reset();
  free_.push_back(slot);
  return taken;
}

const OwnedMaterial* MaterialStore::get(std::uint32_t slot) const {
  return slot < slots_.size() && slots_[slot] ? &*slots_[slot] : nullptr;
}

MaterialView MaterialStore::material(std::uint32_t slot) const {
  const OwnedMaterial* m = get(slot);
  if (m == nullptr) qel_core::fatal_stop(fmt::format("material {} is not bound", slot));
  return m->view();
}

}  // namespace qel_render::software
