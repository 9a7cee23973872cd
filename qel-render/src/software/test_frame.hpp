#pragma once

// For tests: a small RGB565 frame with a raster and a material store, drawn
// into with records from the test kit's primitive writer.

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qel_render/software/raster.hpp"
#include "qel_render/software/store.hpp"
#include "testkit/primitive_writer.hpp"
#include "testkit/sha256.hpp"

namespace qel_render::software::testing {

// The SHA-256 of RGB565 pixels (each little-endian), as 64 hexadecimal digits.
inline std::string sha256(std::span<const std::uint16_t> pixels) {
  std::string bytes;
  bytes.reserve(pixels.size() * 2);
  for (std::uint16_t p : pixels) {
    bytes.push_back(static_cast<char>(p));
    bytes.push_back(static_cast<char>(p >> 8));
  }
  return testkit::sha256_hex(bytes);
}

struct TestFrame {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint16_t> pixels;
  SoftwareRaster raster;
  MaterialStore store;
  NoWordImages word_images;

  TestFrame(std::uint32_t w, std::uint32_t h, std::uint16_t fill = 0) : width(w), height(h), pixels(w * h, fill) {
    raster.clip = ClipRect{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
  }

  FrameTarget target() { return FrameTarget{pixels, width * 2, width, height}; }

  void draw(const testkit::PrimitiveRecord& record) {
    raster.draw(static_cast<FillSlot>(record.slot), record.bytes, target(), store, word_images);
  }
  void clip(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) { raster.clip = {x0, y0, x1, y1}; }

  std::uint16_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
  std::uint16_t& at(std::uint32_t x, std::uint32_t y) { return pixels[y * width + x]; }

  // One character a pixel, a line a row: '.' for `background`, '#' otherwise.
  std::string mask(std::uint16_t background = 0) const {
    std::string out;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) out += at(x, y) == background ? '.' : '#';
      out += '\n';
    }
    return out;
  }
  std::size_t count(std::uint16_t colour) const {
    std::size_t n = 0;
    for (std::uint16_t p : pixels) n += p == colour ? 1 : 0;
    return n;
  }
};

}  // namespace qel_render::software::testing
