#pragma once

// Bringing the software renderer's RGB565 frame to a window of another pixel
// format and size. SDL's own software renderer stretches a texture whose
// format differs from the window's one pixel at a time, through its slowest
// blitter; stretching here through a 65,536-entry table from RGB565 to the
// window's format writes the window's pixels in one pass, shared out over a
// few threads. The pixels written are exactly those SDL's stretch would have
// shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_render/band_pool.hpp"

namespace qel_render::sw_present {

// The window pixel of every RGB565 pixel, indexed by the RGB565 word.
struct WindowColours {
  std::uint32_t format = 0;           // the SDL pixel format the entries are in
  std::uint32_t bytes_per_pixel = 0;  // 2 or 4
  std::vector<std::uint32_t> pixels;  // 65,536 entries
  std::uint32_t black = 0;            // opaque black, as SDL clears the window to it
};

// The table for an SDL pixel format: each RGB565 pixel read into 8-bit
// channels as SDL reads it, then written in `format` as SDL writes it, which
// is what SDL's stretch from an RGB565 texture does per pixel. Nothing for a
// format other than packed RGB of 2 or 4 bytes a pixel.
std::optional<WindowColours> window_colours(std::uint32_t format);

// An RGB565 frame, rows top-down and `width` pixels apart.
struct Frame {
  std::span<const std::uint16_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the stretched frame goes: `width` x `height` pixels of the table's
// format, rows `pitch` bytes apart.
struct Target {
  std::byte* pixels = nullptr;
  std::size_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes `frame` over the whole target, converted through `colours` and
// sampled nearest-neighbour the way SDL samples a scaled copy: steps of
// (source size << 16) / target size in 16.16, starting half a step in.
void stretch(const Frame& frame, const WindowColours& colours, const Target& target);

// A rectangle of the window, in pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Writes what SDL shows after clearing `window` to black and copying `frame`
// scaled onto `picture`: the frame stretched over the picture as `stretch`
// does, cut to the window where the picture reaches beyond it, and
// `colours.black` on every other pixel. Each window pixel is written once; the
// rows are shared out in bands over `pool` when it is given and the window is
// large enough to gain from it.
void show(const Frame& frame, const WindowColours& colours, const Target& window, const Rect& picture,
          band_pool::BandPool* pool);

// The threads to show a frame with: the processors this thread may run on, at
// most 4, so that showing a frame leaves the others to the game's own threads.
std::size_t show_threads();

// The parts of a `width` x `height` window outside `picture`: the bands above
// and below it, then the bars beside it, each only when it is not empty.
struct Bars {
  std::array<Rect, 4> rects{};
  std::size_t count = 0;
  std::span<const Rect> list() const { return {rects.data(), count}; }
};
Bars bars_around(std::int32_t width, std::int32_t height, const Rect& picture);

}  // namespace qel_render::sw_present
