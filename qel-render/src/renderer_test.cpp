/*
 * Checks the test for complete RGBA images and the PNG writer of `CapturedFrame`. Written files
 * are read back with libpng and also examined by the external pngcheck tool, so the writer isn't
 * judged by its own code. The failure tests tell apart pixel data that doesn't fit the size,
 * reported as `Encoder`, and files that cannot be written, reported as `Io`.
 */
#include "qel_render/renderer.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>

#include "testkit/process.hpp"

namespace qel_render::renderer_test {
namespace {

TEST(Renderer, WholeImagesOnly) {
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    bool whole;
  };
  // At four bytes a pixel, 2x2 needs 16 bytes: 15 is too few, and 17 passes because a spare byte
  // does no harm. A side of 0 is never whole, even when 0 bytes would match.
  constexpr Case cases[] = {
      {16, 2, 2, true},
      {15, 2, 2, false},
      {17, 2, 2, true},
      {0, 0, 0, false},
      {16, 0, 2, false},
      {16, 2, 0, false},
      {0, 1, 1, false},
      // A size whose byte count overflows 64 bits is never whole.
      {16, 0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> rgba(c.bytes);
    EXPECT_EQ(is_whole_image(rgba, c.width, c.height), c.whole) << c.bytes << " " << c.width << "x" << c.height;
  }
}

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The format stored in the file, whereas `rgb` is converted to RGB whatever the file holds.
  std::uint32_t format = 0;
  std::vector<std::uint8_t> rgb;
};

DecodedPng decode(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // `EXPECT` and not `ASSERT`, because gtest's `ASSERT` macros return without a value and this
  // function returns one.
  EXPECT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  // Keeps the file's own format before the next line overwrites it with the requested one, which
  // `PNG_IMAGE_SIZE` then uses.
  DecodedPng out{image.width, image.height, image.format, {}};
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr), 0) << image.message;
  return out;
}

TEST(CapturedFrame, WritesAnRgbPngWithoutAlpha) {
  testkit::TempDir dir;
  // Rows top first; the alpha of every pixel is dropped, even a transparent one.
  const CapturedFrame frame{
      {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 7}, 3, 2};
  const auto path = dir / "frame.png";
  ASSERT_TRUE(frame.write_png(path));

  // Found through PATH; if pngcheck isn't installed, env exits with a non-zero code and the test
  // fails.
  const auto check = testkit::run_process({"/usr/bin/env", "pngcheck", "-v", path.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("3 x 2 image, 24-bit RGB, non-interlaced"), std::string::npos) << check.out;
  // No text or other ancillary chunks.
  for (const char* chunk : {"tEXt", "zTXt", "iTXt", "tIME", "gAMA", "sRGB", "pHYs"}) {
    EXPECT_EQ(check.out.find(chunk), std::string::npos) << chunk;
  }

  const DecodedPng png = decode(path);
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.format, PNG_FORMAT_RGB);
  // 24 RGBA bytes become 18: six pixels with every fourth byte left out and the colours unchanged.
  EXPECT_EQ(png.rgb, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST(CapturedFrame, WritingFailsWithTheEncoderOrFileError) {
  testkit::TempDir dir;
  struct Case {
    CapturedFrame frame;
    PngWriteError::Kind kind;
  };
  // For 2x2, 15 bytes hold only three whole pixels and 20 bytes hold five. Both are refused,
  // because the count of whole pixels must match the size.
  const Case cases[] = {
      {{{}, 0, 0}, PngWriteError::Kind::Encoder},
      {{{}, 4, 0}, PngWriteError::Kind::Encoder},
      // Fewer pixels than the size says are refused, never read past.
      {{std::vector<std::uint8_t>(15), 2, 2}, PngWriteError::Kind::Encoder},
      {{std::vector<std::uint8_t>(20), 2, 2}, PngWriteError::Kind::Encoder},
  };
  for (const auto& c : cases) {
    const auto written = c.frame.write_png(dir / "bad.png");
    ASSERT_FALSE(written) << c.frame.width << "x" << c.frame.height;
    EXPECT_EQ(written.error().kind, c.kind);
    EXPECT_FALSE(written.error().message.empty());
  }
  // A trailing partial pixel is ignored.
  const CapturedFrame ragged{{1, 2, 3, 4, 9, 9}, 1, 1};
  // Six bytes are one whole pixel and two spare bytes, which matches 1x1.
  EXPECT_TRUE(ragged.write_png(dir / "ragged.png"));
  EXPECT_EQ(decode(dir / "ragged.png").rgb, (std::vector<std::uint8_t>{1, 2, 3}));

  // The pixels are valid here, so only the missing folder can fail; the writer doesn't create it.
  const CapturedFrame one{{1, 2, 3, 4}, 1, 1};
  const auto missing_folder = one.write_png(dir / "no" / "such" / "folder.png");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind, PngWriteError::Kind::Io);
  EXPECT_NE(missing_folder.error().message.find("folder.png"), std::string::npos) << missing_folder.error().message;
}

// Linux lets /dev/full be opened but fails writes to it with "no space left". This covers errors
// that come after the open, unlike the missing folder above.
TEST(CapturedFrame, AFullDeviceIsAnIoError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const CapturedFrame frame{std::vector<std::uint8_t>(64 * 64 * 4, 7), 64, 64};
  const auto written = frame.write_png("/dev/full");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, PngWriteError::Kind::Io);
}

}  // namespace
}  // namespace qel_render::renderer_test
