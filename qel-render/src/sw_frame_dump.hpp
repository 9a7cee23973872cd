#pragma once

// The software renderer's frame in other forms: 8-bit channels, and the 24-bit
// BMP file that the frame dump writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qel_render::sw_frame_dump {

struct Rgb8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// An RGB565 pixel with each channel widened to 8 bits by repeating its top bits.
constexpr Rgb8 expand(std::uint16_t p) {
  const unsigned r5 = p >> 11, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
  return Rgb8{static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2)), static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4)),
              static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2))};
}

// A 24-bit BMP of `width` x `height` RGB565 pixels (rows top-down, `pitch`
// bytes apart): rows bottom-up, each padded to a multiple of 4 bytes.
std::vector<std::uint8_t> encode_bmp(std::span<const std::uint16_t> pixels, std::uint32_t pitch, std::uint32_t width,
                                     std::uint32_t height);

// The file name of dump number `counter`: "frame" and six digits, ".bmp".
std::string file_name(std::uint32_t counter);

// Writes `bytes` to `path` in one piece, replacing a file that is there; the
// error text on failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace qel_render::sw_frame_dump
