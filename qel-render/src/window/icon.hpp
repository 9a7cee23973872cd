#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel_render::window::icon {

// Pixels as rows of R, G, B, A bytes, top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The window icon: a 256 x 256 PNG, 8-bit RGBA.
std::span<const std::uint8_t> embedded_png();

// Decodes a PNG whose pixels are 8-bit RGBA; nothing for any other PNG or a
// damaged one.
std::optional<RgbaImage> decode_rgba_png(std::span<const std::uint8_t> png);

}  // namespace qel_render::window::icon
