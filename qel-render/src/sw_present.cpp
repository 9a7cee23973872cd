#include "qel_render/sw_present.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "qel_core/fatal.hpp"

namespace qel_render::sw_present {

namespace {

struct FormatDeleter {
  void operator()(SDL_PixelFormat* format) const { SDL_FreeFormat(format); }
};
using OwnedFormat = std::unique_ptr<SDL_PixelFormat, FormatDeleter>;

// Packed RGB of 2 or 4 bytes with no channel wider than 8 bits: the formats
// whose pixels SDL_MapRGB writes as SDL's blitters do.
bool table_format(std::uint32_t format) {
  if (SDL_ISPIXELFORMAT_FOURCC(format) || SDL_ISPIXELFORMAT_INDEXED(format)) return false;
  const auto type = SDL_PIXELTYPE(format);
  if (type != SDL_PIXELTYPE_PACKED16 && type != SDL_PIXELTYPE_PACKED32) return false;
  if (SDL_PIXELLAYOUT(format) == SDL_PACKEDLAYOUT_2101010) return false;
  const auto bytes = SDL_BYTESPERPIXEL(format);
  return bytes == 2 || bytes == 4;
}

template <class Pixel>
void stretch_as(const Frame& frame, const WindowColours& colours, const Target& target) {
  const std::uint32_t* table = colours.pixels.data();
  const std::uint64_t step_x = (std::uint64_t{frame.width} << 16) / target.width;
  const std::uint64_t step_y = (std::uint64_t{frame.height} << 16) / target.height;
  const std::size_t row_bytes = std::size_t{target.width} * sizeof(Pixel);
  std::uint64_t position_y = step_y / 2;
  std::uint64_t previous_source_y = UINT64_MAX;
  const std::byte* previous = nullptr;
  for (std::uint32_t y = 0; y < target.height; ++y, position_y += step_y) {
    const std::uint64_t source_y = position_y >> 16;
    std::byte* out = target.pixels + std::size_t{y} * target.pitch;
    // A frame row drawn on several window rows is converted once.
    if (source_y == previous_source_y) {
      std::memcpy(out, previous, row_bytes);
    } else {
      const std::uint16_t* in = frame.pixels.data() + source_y * frame.width;
      Pixel* pixel = reinterpret_cast<Pixel*>(out);
      std::uint64_t position_x = step_x / 2;
      for (std::uint32_t x = 0; x < target.width; ++x, position_x += step_x) {
        pixel[x] = static_cast<Pixel>(table[in[position_x >> 16]]);
      }
    }
    previous_source_y = source_y;
    previous = out;
  }
}

}  // namespace

std::optional<WindowColours> window_colours(std::uint32_t format) {
  if (!table_format(format)) return std::nullopt;
  const OwnedFormat from(SDL_AllocFormat(SDL_PIXELFORMAT_RGB565));
  const OwnedFormat to(SDL_AllocFormat(format));
  if (!from || !to) return std::nullopt;
  WindowColours colours{format, static_cast<std::uint32_t>(SDL_BYTESPERPIXEL(format)),
                        std::vector<std::uint32_t>(65536)};
  for (std::uint32_t p = 0; p < 65536; ++p) {
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(p, from.get(), &r, &g, &b);
    colours.pixels[p] = SDL_MapRGB(to.get(), r, g, b);
  }
  return colours;
}

void stretch(const Frame& frame, const WindowColours& colours, const Target& target) {
  if (frame.pixels.size() < std::size_t{frame.width} * frame.height) {
    qel_core::fatal_stop("a frame must hold width x height pixels");
  }
  if (colours.pixels.size() != 65536) qel_core::fatal_stop("a colour table must have an entry for every pixel");
  if (frame.width == 0 || frame.height == 0 || target.width == 0 || target.height == 0) return;
  if (colours.bytes_per_pixel == 2) {
    stretch_as<std::uint16_t>(frame, colours, target);
  } else {
    stretch_as<std::uint32_t>(frame, colours, target);
  }
}

Bars bars_around(std::int32_t width, std::int32_t height, const Rect& picture) {
  Bars bars;
  if (width <= 0 || height <= 0) return bars;
  const auto clamp = [](std::int64_t v, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, hi));
  };
  const std::int32_t x0 = clamp(picture.x, width), x1 = clamp(std::int64_t{picture.x} + picture.width, width);
  const std::int32_t y0 = clamp(picture.y, height), y1 = clamp(std::int64_t{picture.y} + picture.height, height);
  const auto add = [&bars](Rect r) {
    if (r.width > 0 && r.height > 0) bars.rects[bars.count++] = r;
  };
  if (x0 >= x1 || y0 >= y1) {
    add({0, 0, width, height});
    return bars;
  }
  add({0, 0, width, y0});
  add({0, y1, width, height - y1});
  add({0, y0, x0, y1 - y0});
  add({x1, y0, width - x1, y1 - y0});
  return bars;
}

}  // namespace qel_render::sw_present
