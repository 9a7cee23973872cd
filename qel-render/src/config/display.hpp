#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel_render::config::display {

enum class WindowMode : std::uint8_t {
  Window,      // a normal window
  FullScreen,  // exclusive full screen
  Borderless,  // full screen at the desktop size
};

// A size in pixels; ordered by width, then height.
struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend auto operator<=>(const Resolution&, const Resolution&) = default;
};

// What a display offers, as the window code reads it.
struct DisplayModes {
  std::optional<Resolution> desktop;
  std::vector<Resolution> modes;

  // The sizes a user may choose in `mode`, built afresh on every call.
  std::vector<Resolution> resolutions(WindowMode mode) const;

  // The index in `resolutions(mode)` of the entry that best fits (width, height).
  std::optional<std::size_t> selection(WindowMode mode, std::uint32_t width, std::uint32_t height) const;
};

// The standard window sizes, offered even when the display lists none of them.
inline constexpr Resolution STANDARD_WINDOW_SIZES[] = {{640, 480}, {800, 600}, {1024, 768}};

// Nothing smaller is offered, loaded or saved.
inline constexpr Resolution SMALLEST_SIZE{640, 480};

inline bool below_smallest(std::uint32_t width, std::uint32_t height) {
  return width < SMALLEST_SIZE.width || height < SMALLEST_SIZE.height;
}

}  // namespace qel_render::config::display
