/*
 * Resamples an RGBA picture by copying whole four-byte pixels, each from the source position found
 * by integer division, rounded down.
 */
#include "qel_game/menu_text.hpp"

#include <algorithm>
#include <cstring>

namespace qel_game::menu_text {

std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t new_width, std::uint32_t new_height) {
  std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4, 0);
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return out;
  // The source column of each target column, worked out once.
  std::vector<std::uint32_t> columns(new_width);
  // The product is taken in 64 bits so that large sizes do not wrap. From 2 columns to 4, targets
  // 0 to 3 read sources 0, 0, 1 and 1.
  for (std::uint32_t x = 0; x < new_width; ++x)
    columns[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(width - 1, std::uint64_t{x} * width / new_width));
  for (std::uint32_t y = 0; y < new_height; ++y) {
    const auto sy = std::min<std::uint64_t>(height - 1, std::uint64_t{y} * height / new_height);
    std::uint8_t* row = out.data() + std::size_t{y} * new_width * 4;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      const std::size_t at = (sy * width + columns[x]) * 4;
      // A pixel is copied whole or not at all, so short data never leaves a half-written one.
      if (at + 4 <= rgba.size()) std::memcpy(row + std::size_t{x} * 4, rgba.data() + at, 4);
    }
  }
  return out;
}

}  // namespace qel_game::menu_text
