#pragma once

// Texts and pictures of the menus, the HUD and the notifications are drawn at
// the window's scale: every picture is resampled to its window size before it
// is submitted, on every frame it is drawn.

#include <cstdint>
#include <span>
#include <vector>

namespace qel_game::menu_text {

// RGBA pixels of `width` × `height` resampled to `new_width` × `new_height` by
// the nearest source pixel. Pixels the source data does not hold, and every
// pixel when any size is 0, stay transparent black.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t new_width, std::uint32_t new_height);

}  // namespace qel_game::menu_text
