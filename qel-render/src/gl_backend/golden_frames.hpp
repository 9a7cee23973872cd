#pragma once

// Reviewed frames kept beside the tests that draw them. A test compares its
// frame with the reviewed PNG within a small tolerance (drivers may round a
// colour or an edge pixel differently); QEL_UPDATE_GOLDEN=1 writes the frame
// as the new reviewed image, to be looked at before it is checked in.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "qel_render/renderer.hpp"

namespace qel_render::gl_backend::golden {

// An RGBA image from a PNG file, or nothing.
inline std::optional<CapturedFrame> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  CapturedFrame frame{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
  if (png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr) == 0) return std::nullopt;
  return frame;
}

// How many pixels differ from the other image by more than `tolerance` in a channel.
inline std::size_t differing_pixels(const CapturedFrame& a, const CapturedFrame& b, int tolerance) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::abs(a.rgba[i + k] - b.rgba[i + k]) > tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Compares `frame` with the reviewed image at `path`: at most one pixel in
// 200 may differ by more than 6 in a channel.
inline void expect_matches_reviewed(const CapturedFrame& frame, const std::filesystem::path& path) {
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(frame.write_png(path));
  }
  const auto expected = read_png(path);
  ASSERT_TRUE(expected) << path;
  ASSERT_EQ(expected->width, frame.width);
  ASSERT_EQ(expected->height, frame.height);
  EXPECT_LE(differing_pixels(frame, *expected, 6), std::size_t{frame.width} * frame.height / 200) << path;
}

}  // namespace qel_render::gl_backend::golden
