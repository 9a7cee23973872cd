/*
 * Checks the embedded icon's size and transparency, and which PNGs the decoder takes or refuses,
 * using tiny images encoded on the spot by libpng.
 */
#include "qel_render/window/icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

namespace qel_render::window::icon::icon_test {
namespace {

// A 2 x 1 PNG in the given pixel format, written with libpng.
std::vector<std::uint8_t> tiny_png(png_uint_32 format, const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only stores the size it needs; the second call then writes into a
  // buffer of that size.
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<std::uint8_t> bytes(size);
  EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  bytes.resize(size);
  return bytes;
}

TEST(Icon, TheEmbeddedIconIs256SquareRgba) {
  auto image = decode_rgba_png(embedded_png());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 256u);
  EXPECT_EQ(image->height, 256u);
  ASSERT_EQ(image->pixels.size(), 256u * 256 * 4);
  EXPECT_EQ(image->pixels[3], 0) << "a transparent corner";
  // Alpha is the fourth byte of a pixel, so row 128, column 128 has it at (128 * 256 + 128) * 4 +
  // 3.
  EXPECT_EQ(image->pixels[(128 * 256 + 128) * 4 + 3], 255) << "an opaque middle";
}

TEST(Icon, OnlyRgbaPngsDecode) {
  auto rgba = decode_rgba_png(tiny_png(PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_FALSE(decode_rgba_png(tiny_png(PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6})));
  EXPECT_FALSE(decode_rgba_png(tiny_png(PNG_FORMAT_GA, {1, 2, 3, 4})));
  auto damaged = tiny_png(PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8});
  // Cuts off the second half, so that the end of the PNG is missing.
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(decode_rgba_png(damaged));
  EXPECT_FALSE(decode_rgba_png({}));
}

}  // namespace
}  // namespace qel_render::window::icon::icon_test
