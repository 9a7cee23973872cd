/*
 * Tests the built-in banner against its manifest, the clock in advance, the lookup of a frame's
 * cell through the palette, and the texts of refusals. Some tests use the embedded banner, others
 * a 4 x 4 atlas made by PngWriter. In the small atlas each index equals its pixel's position, so a
 * wrong cell or stride shows up as wrong palette entries. The refusal table runs pairs of manifest
 * and atlas through decode_from and compares the error text, which also pins the order of the
 * checks.
 */
#include "qel_game/launcher/header_animation/header_animation.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_game/launcher/header_animation/png_decoder.hpp"
#include "testkit/png_writer.hpp"

namespace qel_game::launcher::header_animation::header_animation_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::PngWriter;

// `more` lands directly before the closing brace, so it has to bring its own leading comma.
std::string manifest(std::uint64_t width, std::uint64_t height, std::uint64_t count, std::uint64_t columns,
                     std::uint64_t micros, std::string_view more = "") {
  return fmt::format(
      R"({{"frame_width": {}, "frame_height": {}, "frame_count": {}, "columns": {}, "frame_micros": {}{}}})", width,
      height, count, columns, micros, more);
}

// Frames of 2 x 2 pixels, four of them in two columns: a 4 x 4 atlas whose
// pixel (x, y) has the index y * 4 + x, with sixteen colours.
const std::string kSmallManifest = manifest(2, 2, 4, 2, 1000);

// Colour k is (k, 2k, 3k), so entry 10 is (10, 20, 30) and the three channels differ for every
// entry but the first; a swapped channel would be noticed.
Bytes small_palette(std::size_t colours = 16) {
  Bytes rgb;
  for (std::size_t k = 0; k < colours; ++k) rgb.insert(rgb.end(), {std::uint8_t(k), std::uint8_t(k * 2), std::uint8_t(k * 3)});
  return rgb;
}

Bytes small_pixels() {
  Bytes rows;
  for (std::uint8_t i = 0; i < 16; ++i) rows.push_back(i);
  return rows;
}

// Returns the writer, not the finished bytes, so that a test can replace the palette or the pixels
// or add transparency before it calls bytes().
PngWriter small_atlas() { return std::move(PngWriter(4, 4).palette(small_palette()).pixels(small_pixels())); }

}  // namespace

TEST(HeaderAnimation, TheBuiltInBannerMeetsItsManifest) {
  EXPECT_EQ(embedded_manifest().size(), 111u);
  auto header = png_decoder::read_header(embedded_atlas());
  ASSERT_TRUE(header) << header.error();
  // 16 columns of 624 pixels are 9984, and 12 rows of 98 are 1176.
  EXPECT_EQ(header->width, 9984u);
  EXPECT_EQ(header->height, 1176u);
  EXPECT_EQ(header->bit_depth, 8);
  EXPECT_EQ(header->colour_type, png_decoder::kIndexedColour);
  EXPECT_EQ(header->interlace, 0);
  EXPECT_FALSE(header->transparency);
  ASSERT_TRUE(header->palette);
  // A full palette of 256 colours, for which decode_from needs no scan of the indices.
  EXPECT_EQ(header->palette->size(), 768u);

  auto animation = HeaderAnimation::decode();
  ASSERT_TRUE(animation) << animation.error();
  EXPECT_EQ(animation->manifest, (AnimationManifest{624, 98, 192, 16, 20000}));
  EXPECT_EQ(animation->atlas.size(), 9984u * 1176u);
  EXPECT_EQ(animation->pixels.size(), 624u * 98u);
  EXPECT_EQ(animation->width, 624);
  EXPECT_EQ(animation->height, 98);
  EXPECT_EQ(animation->stride, 9984u);
  EXPECT_EQ(animation->cycle_micros, 3'840'000u);
  EXPECT_EQ(animation->elapsed_micros, 0u);
  EXPECT_EQ(animation->selected, 0u);
  // Frame 0 begins at the first byte of the atlas, so its first pixel is that index looked up in
  // the palette.
  EXPECT_EQ(animation->pixels[0], animation->palette[animation->atlas[0]]);
  // Each frame is a picture of its own: the loop moves.
  animation->selected = 96;
  // Setting `selected` does not touch `pixels`, so this copy still holds frame 0 when frame 96 is
  // expanded.
  const auto first = std::vector<std::uint32_t>(animation->pixels);
  animation->expand_selected_frame();
  EXPECT_NE(animation->pixels, first);
}

TEST(HeaderAnimation, FramesFollowTheTimeThatPassed) {
  auto animation = HeaderAnimation::decode();
  ASSERT_TRUE(animation) << animation.error();
  // One frame a step of 20 ms, and back to the first after 3.84 s.
  for (std::uint64_t step = 1; step <= 192; ++step) {
    // Each step is exactly one frame long, so every call must report a change, the last one
    // included: it goes from frame 191 back to 0.
    EXPECT_TRUE(animation->advance(20'000)) << step;
    ASSERT_EQ(animation->selected, step % 192) << step;
  }
  // 192 * 20000 is the whole cycle, so nothing is left over and the next jump is counted from
  // frame 0.
  EXPECT_EQ(animation->elapsed_micros, 0u);
  // A late tick of a second skips 50 frames.
  EXPECT_TRUE(animation->advance(1'000'000));
  // 1000000 / 20000 = 50.
  EXPECT_EQ(animation->selected, 50u);
  // Half a frame more keeps the frame, and asks for no repaint.
  animation->elapsed_micros = 20'000;
  // Both fields are set by hand and must agree, or advance would see a difference and report a new
  // frame. Then 20000 + 10000 = 30000 still divides down to frame 1.
  animation->selected = 1;
  EXPECT_FALSE(animation->advance(10'000));
  EXPECT_EQ(animation->selected, 1u);
  // Steps that would overflow the sum still land inside the cycle.
  animation->advance(std::numeric_limits<std::uint64_t>::max());
  // Only the range is checked, since that is what a wrapped sum could break.
  EXPECT_LT(animation->elapsed_micros, animation->cycle_micros);
}

TEST(HeaderAnimation, AFrameIsItsCellOfTheAtlasThroughThePalette) {
  auto animation = HeaderAnimation::decode_from(kSmallManifest, small_atlas().bytes());
  ASSERT_TRUE(animation) << animation.error();
  EXPECT_EQ(animation->palette[3], opaque_pixel(3, 6, 9));
  EXPECT_EQ(animation->palette[16], opaque_pixel(0, 0, 0)) << "beyond the atlas's colours";
  // Frame 0 covers columns 0 and 1 of atlas rows 0 and 1. The second row starts four indices on,
  // which is the atlas's stride and not the frame's width.
  EXPECT_EQ(animation->pixels, (std::vector<std::uint32_t>{animation->palette[0], animation->palette[1],
                                                           animation->palette[4], animation->palette[5]}));
  animation->selected = 3;  // column 1, row 1
  animation->expand_selected_frame();
  // The cell starts at 1 * 2 * 4 + 1 * 2 = 10, and its second row at 14.
  EXPECT_EQ(animation->pixels, (std::vector<std::uint32_t>{animation->palette[10], animation->palette[11],
                                                           animation->palette[14], animation->palette[15]}));
  // Entry 10 is red 10, green 20 and blue 30, or 0A, 14 and 1E in hex.
  EXPECT_EQ(animation->palette[10], 0xFF0A141Eu) << "blue, green, red and 255 from the lowest byte up";
}

TEST(HeaderAnimation, AManifestMayHoldMoreKeysButNoneTwice) {
  // The extra key holds a nested object, which shows that values of unknown keys may have any
  // shape.
  EXPECT_TRUE(HeaderAnimation::decode_from(manifest(2, 2, 4, 2, 1000, R"(, "title": {"a": [1]})"),
                                           small_atlas().bytes()));
  // Both copies of the key carry the same valid number, so only the repetition can be the cause of
  // the refusal.
  const std::string twice = R"({"frame_width": 2, "frame_height": 2, "frame_count": 4, "columns": 2, "columns": 2,
                                 "frame_micros": 1000})";
  auto refused = HeaderAnimation::decode_from(twice, small_atlas().bytes());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot read launcher animation manifest: duplicate field `columns`");
}

TEST(HeaderAnimation, EveryRejectedManifestOrAtlasSaysWhy) {
  const Bytes atlas = small_atlas().bytes();
  const Bytes embedded(embedded_atlas().begin(), embedded_atlas().end());
  // 193 frames in 16 columns need a thirteenth row, 1274 pixels of height, while the embedded
  // atlas has 1176.
  const std::string embedded_193 = manifest(624, 98, 193, 16, 20000);
  Bytes broken_data = PngWriter(4, 4).palette(small_palette()).pixels(small_pixels()).bytes();
  {
    // The image data's zlib stream stops after its header: a valid chunk that cannot be inflated.
    auto header = png_decoder::read_header(broken_data);
    ASSERT_TRUE(header);
    // image_data is the offset of the first IDAT chunk, so the cut keeps the signature, the header
    // and the palette, and the new chunks take the place of the old data.
    broken_data.resize(header->image_data);
    for (const Bytes& chunk : {testkit::png_chunk("IDAT", Bytes{0x78, 0x9C, 0x07}), testkit::png_chunk("IEND", {})})
      broken_data.insert(broken_data.end(), chunk.begin(), chunk.end());
  }
  Bytes out_of_palette = small_pixels();
  // 16 is the first index past the sixteen colours. The animation's palette array does have an
  // entry there, so nothing but the scan in decode_from would notice it.
  out_of_palette[5] = 16;
  struct Case {
    const char* name;
    std::string manifest;
    Bytes atlas;
    std::string error;  // the whole text, or its start when it ends with ": "
  };
  const std::string manifest_error = "Cannot read launcher animation manifest: ";
  const std::string positive = "Launcher animation needs positive frame dimensions, count and timing";
  const std::string overflow = "Launcher animation dimensions or duration overflow their format";
  // A case must pass every check before the one it names. A width of 2147483647 just fits 31 bits,
  // but three columns of it need 6442450941 pixels, past 32 bits. A frame time of 1 << 63 is a
  // valid u64, but four frames of it overflow the cycle. Where the manifest itself is refused, the
  // atlas plays no part.
  const Case cases[] = {
      {"not JSON", "{", atlas, manifest_error},
      {"not an object", "[]", atlas, manifest_error + "invalid type: array, expected an object"},
      {"missing key", R"({"frame_width": 2, "frame_height": 2, "frame_count": 4, "columns": 2})", atlas,
       manifest_error + "missing field `frame_micros`"},
      {"too wide for 32 bits", manifest(4294967296, 2, 4, 2, 1000), atlas,
       manifest_error + "invalid value: 4294967296, expected u32"},
      {"a string", R"({"frame_width": "2", "frame_height": 2, "frame_count": 4, "columns": 2, "frame_micros": 1})",
       atlas, manifest_error + "invalid type: string, expected u32"},
      {"trailing text", kSmallManifest + " x", atlas, manifest_error},
      {"more columns than frames", manifest(624, 98, 8, 16, 20000), embedded, positive},
      {"zero width", manifest(0, 2, 4, 2, 1000), atlas, positive},
      {"width past 31 bits", manifest(2147483648, 2, 4, 2, 1000), atlas, positive},
      {"no timing", manifest(2, 2, 4, 2, 0), atlas, positive},
      {"atlas too wide", manifest(2147483647, 2, 4, 3, 1000), atlas, overflow},
      {"cycle too long", manifest(2, 2, 4, 2, 1ull << 63), atlas, overflow},
      {"not a PNG", kSmallManifest, Bytes{1, 2, 3}, "Cannot read launcher animation atlas: "},
      {"a thirteenth row", embedded_193, embedded, "Launcher animation atlas dimensions do not match its manifest"},
      {"RGB", kSmallManifest, PngWriter(4, 4, 8, PngWriter::RGB).bytes(),
       "Launcher animation atlas must use 8-bit indexed color"},
      {"4-bit indexed", kSmallManifest, PngWriter(4, 4, 4).palette(small_palette()).bytes(),
       "Launcher animation atlas must use 8-bit indexed color"},
      {"transparency", kSmallManifest, small_atlas().transparency({0, 0}).bytes(),
       "Launcher animation atlas must be opaque, without transparency"},
      {"no palette", kSmallManifest, PngWriter(4, 4).pixels(small_pixels()).bytes(),
       "Launcher animation atlas has no palette"},
      {"palette not of whole colours", kSmallManifest, small_atlas().palette({1, 2, 3, 4}).bytes(),
       "Launcher animation atlas has an invalid RGB palette"},
      {"empty palette", kSmallManifest, small_atlas().palette({}).bytes(),
       "Launcher animation atlas has an invalid RGB palette"},
      {"257 colours", kSmallManifest, small_atlas().palette(Bytes(771, 0)).bytes(),
       "Launcher animation atlas has an invalid RGB palette"},
      {"data that will not inflate", kSmallManifest, broken_data, "Cannot decode launcher animation atlas: "},
      {"an index past the palette", kSmallManifest, small_atlas().pixels(out_of_palette).bytes(),
       "Launcher animation atlas contains invalid palette indices"},
  };
  for (const Case& c : cases) {
    auto decoded = HeaderAnimation::decode_from(c.manifest, c.atlas);
    // Stops the test at the first case that is accepted, because error() may be read only when
    // there is no value.
    ASSERT_FALSE(decoded) << c.name;
    // These endings come from the JSON, PNG or zlib code, so the exact wording is left open. The
    // size test still demands that some reason follows the prefix.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(decoded.error().starts_with(c.error) && decoded.error().size() > c.error.size())
          << c.name << ": " << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
  }
}

}  // namespace qel_game::launcher::header_animation::header_animation_test
