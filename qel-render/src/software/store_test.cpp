/*
 * Checks the texels, palettes and flags that materials get from small hand-made pictures, and the
 * order in which the store gives out slot numbers. Results are mostly read through a MaterialView,
 * where row 1 starts at word 1024 for direct texels and at byte 2048 for palette indexes, however
 * narrow the picture. Each test builds its own materials or store, so they can run in any order.
 */
#include "qel_render/software/store.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_render::software::store_test {
namespace {

// Flattens pixels, given as red, green, blue, alpha, into the byte rows the converters take.
std::vector<std::uint8_t> rgba(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An image of `n` distinct opaque colours, then `transparent` clear pixels.
std::vector<std::uint8_t> distinct_colours(std::size_t n, std::size_t transparent) {
  std::vector<std::uint8_t> out;
  // Colours stay distinct up to n = 2048, 32 reds times 64 greens. The first is opaque black,
  // which needs a palette entry like the others.
  for (std::size_t i = 0; i < n; ++i) {
    // Distinct in RGB565: step red by 8 and green by 4.
    out.insert(out.end(), {static_cast<std::uint8_t>((i % 32) * 8), static_cast<std::uint8_t>((i / 32) * 4), 0, 255});
  }
  // The 9s must not matter: alpha 0 alone makes a pixel index 0, with no palette entry for its
  // colour.
  for (std::size_t i = 0; i < transparent; ++i) out.insert(out.end(), {9, 9, 9, 0});
  return out;
}

TEST(OwnedMaterial, RawFromRgbaConvertsAndKeysTransparency) {
  // Opaque black becomes texel 1 so it is never taken for transparent.
  const auto image = rgba({{255, 0, 0, 255}, {0, 0, 0, 255}, {10, 20, 30, 0}, {0, 255, 255, 128}});
  const auto m = OwnedMaterial::raw_from_rgba(image, 2, 2, MATERIAL_TRANSLUCENT);
  const MaterialView v = m.view();
  // The caller's flag survives beside the two that the conversion adds.
  EXPECT_EQ(v.flags, MATERIAL_TRANSLUCENT | MATERIAL_DIRECT | MATERIAL_COLOUR_KEY);
  EXPECT_EQ(v.width, 2);
  EXPECT_EQ(v.height, 2);
  EXPECT_EQ(v.texels.size(), 2u * 2048);
  EXPECT_EQ(v.word_at(0), 0xF800);
  EXPECT_EQ(v.word_at(1), 1);
  // The clear pixel's own colour (10, 20, 30) is dropped.
  EXPECT_EQ(v.word_at(1024), 0);
  // Alpha 128 counts as opaque; green 0x07E0 and blue 0x001F combine to 0x07FF.
  EXPECT_EQ(v.word_at(1025), 0x07FF);
  EXPECT_TRUE(v.palette.empty());
}

TEST(OwnedMaterial, RawFromRgbaWithoutTransparencyHasNoKey) {
  // Alpha 4 is faint but not 0, so the pixel is opaque and no key is set.
  const auto m = OwnedMaterial::raw_from_rgba(rgba({{1, 2, 3, 4}}), 1, 1, 0);
  EXPECT_EQ(m.flags(), MATERIAL_DIRECT);
}

TEST(OwnedMaterial, WideRawImageKeepsItsSourceStride) {
  // 1500 wide: the material keeps 1024 columns, the rows are still read 1500 apart.
  std::vector<std::uint8_t> image(1500 * 2 * 4, 0);
  const auto put = [&](std::size_t x, std::size_t y, std::uint8_t r) {
    const std::size_t at = 4 * (y * 1500 + x);
    image[at] = r;
    image[at + 3] = 255;
  };
  put(1023, 0, 0xF8);
  // A decoy just past the kept columns: reading rows 1024 apart would put its 0x0800 at row 1,
  // column 0.
  put(1024, 0, 0x08);
  put(0, 1, 0x10);
  const auto m = OwnedMaterial::raw_from_rgba(image, 1500, 2, 0);
  const MaterialView v = m.view();
  EXPECT_EQ(v.width, 1024);
  EXPECT_EQ(v.word_at(1023), 0xF800);
  EXPECT_EQ(v.word_at(1024), 0x1000);  // row 1, column 0: the source pixel at stride 1500
}

TEST(OwnedMaterial, ShortRgbaLeavesTheMissingPixelsZero) {
  // One pixel is supplied for a 2 by 2 picture.
  const auto m = OwnedMaterial::raw_from_rgba(rgba({{255, 255, 255, 255}}), 2, 2, 0);
  const MaterialView v = m.view();
  EXPECT_EQ(v.word_at(0), 0xFFFF);
  EXPECT_EQ(v.word_at(1), 0);
  EXPECT_EQ(v.flags, MATERIAL_DIRECT);  // pixels never read are not transparent ones
}

TEST(OwnedMaterial, IndexedFromRgbaBuildsAPalette) {
  const auto image = rgba({{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}});
  // The pixels get indexes 0, 1, 2, 1: the clear one takes the reserved entry and the second black
  // reuses the first one's index.
  const auto m = OwnedMaterial::indexed_from_rgba(image, 2, 2, MATERIAL_ADDITIVE);
  ASSERT_TRUE(m);
  const MaterialView v = m->view();
  EXPECT_EQ(v.flags, MATERIAL_ADDITIVE | MATERIAL_COLOUR_KEY);
  // Opaque black keeps colour 0 at an index of its own.
  EXPECT_EQ(v.index_at(0), 0);
  EXPECT_EQ(v.index_at(1), 1);
  EXPECT_EQ(v.index_at(2048), 2);
  EXPECT_EQ(v.index_at(2049), 1);
  // Three entries are in use, padded to one full row of 16.
  ASSERT_EQ(v.palette.size(), 16u);
  EXPECT_EQ(v.palette[1], 0);
  EXPECT_EQ(v.palette[2], 0xFFFF);
  EXPECT_EQ(v.palette_rows, 1);
}

TEST(OwnedMaterial, IndexedFromRgbaColourLimit) {
  struct Case {
    std::size_t colours;
    std::size_t transparent;
    bool converts;
    std::size_t palette;
  };
  // Entry 0 is reserved even with nothing transparent, so 256 colours fail and 255 fill the
  // palette either way. 16 colours make 17 entries, padded to 32.
  constexpr Case CASES[] = {{255, 1, true, 256}, {256, 0, false, 0}, {16, 0, true, 32}, {255, 0, true, 256}};
  for (const auto& c : CASES) {
    const auto image = distinct_colours(c.colours, c.transparent);
    const auto n = static_cast<std::uint32_t>(c.colours + c.transparent);
    const auto m = OwnedMaterial::indexed_from_rgba(image, n, 1, 0);
    ASSERT_EQ(m.has_value(), c.converts) << c.colours;
    if (m) {
      EXPECT_EQ(m->view().palette.size(), c.palette) << c.colours;
    }
  }
}

TEST(OwnedMaterial, IndexedPadsAndCopiesRows) {
  const std::vector<std::uint8_t> indexes = {1, 2, 3, 4, 5, 6};
  auto palette = std::make_shared<const std::vector<std::uint16_t>>(32, std::uint16_t{7});
  // Six indexes at width 3 fill two of the three rows. The flags argument sets every low bit to
  // show which ones get through.
  const auto m = OwnedMaterial::indexed(indexes, 3, 3, palette, 0xFF);
  const MaterialView v = m.view();
  // 0x01, 0x04, 0x08 and 0x10 add up to 0x1D; the direct bit 0x02 is among those dropped.
  EXPECT_EQ(v.flags, 0x1D);  // only the key, bank and blend bits are kept
  EXPECT_EQ(v.palette_rows, 2);
  EXPECT_EQ(v.index_at(2), 3);
  EXPECT_EQ(v.index_at(2048), 4);
  EXPECT_EQ(v.index_at(4096), 0);  // the third row is missing from the source
}

TEST(OwnedMaterial, SeventeenEntriesArePaddedToTwoRows) {
  std::vector<std::uint8_t> image;
  // Red steps of 8 survive the cut to 5 bits, so the 16 colours stay distinct.
  for (int i = 0; i < 16; ++i) image.insert(image.end(), {static_cast<std::uint8_t>(i * 8), 0, 0, 255});
  const auto m = OwnedMaterial::indexed_from_rgba(image, 16, 1, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->view().palette.size(), 32u);  // 16 colours and the transparent entry
  EXPECT_EQ(m->view().palette_rows, 2);
}

TEST(MaterialStore, FreedSlotsAreReusedLastFreedFirst) {
  MaterialStore store;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Empty pixel data is accepted and gives zero texels; the differing widths tell the materials
    // apart later.
    EXPECT_EQ(store.insert(OwnedMaterial::raw_from_rgba({}, i + 1, 1, 0)), i);
  }
  ASSERT_TRUE(store.free(3));
  ASSERT_TRUE(store.free(7));
  EXPECT_FALSE(store.free(7));   // already empty: not handed out twice
  EXPECT_FALSE(store.free(99));  // never made
  // The free list holds 3 then 7 and is taken from the end, so 7 comes back first. Once both are
  // used, the next insert opens slot 8.
  EXPECT_EQ(store.insert(OwnedMaterial::raw_from_rgba({}, 20, 1, 0)), 7u);
  EXPECT_EQ(store.insert(OwnedMaterial::raw_from_rgba({}, 30, 1, 0)), 3u);
  EXPECT_EQ(store.insert(OwnedMaterial::raw_from_rgba({}, 40, 1, 0)), 8u);
  // Width 20 shows the slot holds the new material, not the first one, which was 8 wide.
  EXPECT_EQ(store.material(7).width, 20);
}

TEST(MaterialStore, UnboundSlotIsAFatalStop) {
  MaterialStore store;
  store.insert(OwnedMaterial::raw_from_rgba({}, 1, 1, 0));
  store.free(0);
  // Slot 0 was filled and then emptied, while slot 5 lies past the end; both must stop the same
  // way.
  for (std::uint32_t slot : {0u, 5u}) {
    try {
      (void)store.material(slot);
      // Reached only if the lookup returned instead of throwing.
      ADD_FAILURE() << slot;
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_EQ(std::string(stop.what()), "material " + std::to_string(slot) + " is not bound");
    }
  }
}

}  // namespace
}  // namespace qel_render::software::store_test
