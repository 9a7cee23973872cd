/*
 * Scales a 16-bit frame into window memory by nearest pixel and paints black wherever the picture
 * leaves the window uncovered. window_colours() builds the lookup table for a window format, which
 * show() and stretch() then need. show() works out the bars, cuts the window into bands of rows
 * and has show_rows() fill each band, on a pool if one is given. Bands write separate rows and
 * only read what they share, so they need no locks. stretch() takes the same path with the picture
 * covering the target and no pool.
 */
#include "qel_render/sw_present.hpp"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "qel_core/fatal.hpp"
#include "qel_render/platform/thread.hpp"

namespace qel_render::sw_present {

namespace {

struct FormatDeleter {
  void operator()(SDL_PixelFormat* format) const { SDL_FreeFormat(format); }
};
using OwnedFormat = std::unique_ptr<SDL_PixelFormat, FormatDeleter>;

// Packed RGB of 2 or 4 bytes with no channel wider than 8 bits: the formats
// whose pixels SDL_MapRGB writes as SDL's blitters do.
bool table_format(std::uint32_t format) {
  // This test comes first because the type and layout fields read below mean nothing for a FourCC
  // code.
  if (SDL_ISPIXELFORMAT_FOURCC(format) || SDL_ISPIXELFORMAT_INDEXED(format)) return false;
  const auto type = SDL_PIXELTYPE(format);
  if (type != SDL_PIXELTYPE_PACKED16 && type != SDL_PIXELTYPE_PACKED32) return false;
  if (SDL_PIXELLAYOUT(format) == SDL_PACKEDLAYOUT_2101010) return false;
  const auto bytes = SDL_BYTESPERPIXEL(format);
  return bytes == 2 || bytes == 4;
}

// `count` frame pixels in the window's format.
template <class Pixel>
void convert(const std::uint16_t* in, std::size_t count, const WindowColours& colours, Pixel* out) {
  // A 16-bit index cannot pass the end of the table, whose 65536 entries check() has confirmed.
  const std::uint32_t* const table = colours.pixels.data();
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Pixel>(table[in[i]]);
}

// The window rows from `row_begin` up to `row_end`. A frame row is converted
// once into the window's format and then spread over the picture's columns;
// window rows drawn from the same frame row as the one above are copied.
template <class Pixel>
void show_rows(const Frame& frame, const WindowColours& colours, const Target& window, const Rect& picture,
               const Bars& bars, std::int64_t row_begin, std::int64_t row_end) {
  const auto black = static_cast<Pixel>(colours.black);
  const auto row_at = [&window](std::int64_t y) {
    // The pitch counts bytes, so the row is found before the cast to pixels.
    return reinterpret_cast<Pixel*>(window.pixels + static_cast<std::size_t>(y) * window.pitch);
  };
  for (const Rect& bar : bars.list()) {
    const std::int64_t y0 = std::max<std::int64_t>(bar.y, row_begin);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{bar.y} + bar.height, row_end);
    for (std::int64_t y = y0; y < y1; ++y) std::fill_n(row_at(y) + bar.x, bar.width, black);
  }

  // The part of the picture inside the window and these rows.
  const std::int64_t x0 = std::max<std::int64_t>(picture.x, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{picture.x} + picture.width, window.width);
  const std::int64_t y0 = std::max<std::int64_t>({picture.y, 0, row_begin});
  const std::int64_t y1 = std::min<std::int64_t>({std::int64_t{picture.y} + picture.height, window.height, row_end});
  // Getting past this test also proves the picture's width and height positive, so the divisions
  // below cannot divide by zero.
  if (x0 >= x1 || y0 >= y1 || frame.width == 0 || frame.height == 0) return;

  // Positions in 16.16 frame pixels, from the picture's own first pixel on.
  const std::uint64_t step_x = (std::uint64_t{frame.width} << 16) / static_cast<std::uint64_t>(picture.width);
  const std::uint64_t step_y = (std::uint64_t{frame.height} << 16) / static_cast<std::uint64_t>(picture.height);
  const auto columns = static_cast<std::size_t>(x1 - x0);
  const std::uint64_t first_x = step_x / 2 + static_cast<std::uint64_t>(x0 - picture.x) * step_x;
  const std::size_t first_source = first_x >> 16;
  const std::size_t sources = ((first_x + (columns - 1) * step_x) >> 16) - first_source + 1;
  // Each thread keeps its own buffer, which grows to the widest row it has met.
  thread_local std::vector<Pixel> converted_row;
  if (converted_row.size() < sources) converted_row.resize(sources);
  Pixel* const converted = converted_row.data();

  // Counted from the picture's top and not the band's, so a window row reads the same frame row
  // however the window is cut.
  std::uint64_t position_y = step_y / 2 + static_cast<std::uint64_t>(y0 - picture.y) * step_y;
  std::uint64_t previous_source_y = UINT64_MAX;
  const Pixel* previous = nullptr;
  for (std::int64_t y = y0; y < y1; ++y, position_y += step_y) {
    const std::uint64_t source_y = position_y >> 16;
    Pixel* const out = row_at(y) + x0;
    if (source_y == previous_source_y) {
      // The source is a row this same call has written, so no band reads rows another thread is
      // writing.
      std::memcpy(out, previous, columns * sizeof(Pixel));
    } else {
      convert(frame.pixels.data() + source_y * frame.width + first_source, sources, colours, converted);
      std::uint64_t position_x = first_x - (std::uint64_t{first_source} << 16);
      for (std::size_t x = 0; x < columns; ++x, position_x += step_x) out[x] = converted[position_x >> 16];
    }
    previous_source_y = source_y;
    previous = out;
  }
}

// The window is cut into bands of about this many pixels, small enough for a
// helper that starts late to leave its share to the others, large enough for
// the frame rows drawn twice in a row to be converted once.
constexpr std::uint64_t BAND_PIXELS = std::uint64_t{1} << 15;
constexpr std::uint64_t MAX_BANDS = 64;

void check(const Frame& frame, const WindowColours& colours) {
  if (frame.pixels.size() < std::size_t{frame.width} * frame.height) {
    qel_core::fatal_stop("a frame must hold width x height pixels");
  }
  if (colours.pixels.size() != 65536) qel_core::fatal_stop("a colour table must have an entry for every pixel");
}

}  // namespace

std::optional<WindowColours> window_colours(std::uint32_t format) {
  if (!table_format(format)) return std::nullopt;
  const OwnedFormat from(SDL_AllocFormat(SDL_PIXELFORMAT_RGB565));
  const OwnedFormat to(SDL_AllocFormat(format));
  if (!from || !to) return std::nullopt;
  WindowColours colours{format, static_cast<std::uint32_t>(SDL_BYTESPERPIXEL(format)),
                        std::vector<std::uint32_t>(65536), SDL_MapRGBA(to.get(), 0, 0, 0, 255)};
  for (std::uint32_t p = 0; p < 65536; ++p) {
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(p, from.get(), &r, &g, &b);
    colours.pixels[p] = SDL_MapRGB(to.get(), r, g, b);
  }
  return colours;
}

void stretch(const Frame& frame, const WindowColours& colours, const Target& target) {
  check(frame, colours);
  // With an empty frame the target stays as it was, whereas show() still paints the bars.
  if (frame.width == 0 || frame.height == 0 || target.width == 0 || target.height == 0) return;
  show(frame, colours, target,
       {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(target.width, INT32_MAX)),
        static_cast<std::int32_t>(std::min<std::uint32_t>(target.height, INT32_MAX))},
       nullptr);
}

void show(const Frame& frame, const WindowColours& colours, const Target& window, const Rect& picture,
          band_pool::BandPool* pool) {
  check(frame, colours);
  if (window.width == 0 || window.height == 0) return;
  const auto width = static_cast<std::int32_t>(std::min<std::uint32_t>(window.width, INT32_MAX));
  const auto height = static_cast<std::int32_t>(std::min<std::uint32_t>(window.height, INT32_MAX));
  const Bars bars = bars_around(width, height, picture);
  const auto rows = [&](std::int64_t begin, std::int64_t end) {
    if (colours.bytes_per_pixel == 2) {
      show_rows<std::uint16_t>(frame, colours, window, picture, bars, begin, end);
    } else {
      show_rows<std::uint32_t>(frame, colours, window, picture, bars, begin, end);
    }
  };
  const std::uint64_t pixels = std::uint64_t{window.width} * window.height;
  // A window of 1280 x 720 has 921600 pixels and gives 28 bands; 2560 x 1440 would give 112 and is
  // capped at 64.
  const std::size_t bands =
      pool == nullptr || pool->threads() == 1
          ? 1
          : static_cast<std::size_t>(std::clamp<std::uint64_t>(pixels / BAND_PIXELS, 1, MAX_BANDS));
  if (bands == 1) {
    rows(0, height);
    return;
  }
  // Neighbouring bands share a boundary, so no row is missed or drawn twice: 720 rows in 28 bands
  // start with 0 to 25 and 25 to 51. The lambdas refer to locals of this call, so run() must not
  // return before the last band is done.
  pool->run(bands, [&](std::size_t band) {
    rows(height * static_cast<std::int64_t>(band) / static_cast<std::int64_t>(bands),
         height * static_cast<std::int64_t>(band + 1) / static_cast<std::int64_t>(bands));
  });
}

std::size_t show_threads() { return std::min<std::size_t>(platform::thread::usable_cores(), 4); }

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
  // A picture wholly outside the window, or one without area, leaves a single bar over the whole
  // window.
  if (x0 >= x1 || y0 >= y1) {
    add({0, 0, width, height});
    return bars;
  }
  add({0, 0, width, y0});
  add({0, y1, width, height - y1});
  // The side bars span only the picture's rows, so the bars never overlap. In a 640 x 400 window,
  // a picture 480 wide and 400 high at x 80 leaves two bars of 80 columns, at x 0 and x 560.
  add({0, y0, x0, y1 - y0});
  add({x1, y0, width - x1, y1 - y0});
  return bars;
}

}  // namespace qel_render::sw_present
