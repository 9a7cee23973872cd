#pragma once

// Span fillers: one horizontal run of pixels between two edges. The span mode
// (0..35) and the direct-colour flag of the raster choose the filler; the three
// families are solid colour, palette texels and 16-bit (direct) texels. The
// fillers handed out here are the fast ones where a kind has them; they draw
// the same pixels as the plain fillers (plain_spans.hpp).

#include <array>
#include <cstdint>
#include <span>

#include "qel_render/software/attributes.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/scan.hpp"

namespace qel_render::software::span {

// A row of a polygon as its filler gets it: the two edges' values on the row,
// the left edge first, the row's stack value, the columns x0 .. x1 - 1 it may
// draw in (the clip columns, or part of them), and the dither seed it starts
// from (or -1: the seed the rows before it left in the raster). Plain data:
// rows are queued by the hundred thousand a frame, into a buffer that is not
// cleared first.
struct SpanRow {
  Vertex left;
  Vertex right;
  std::int32_t y;
  std::uint32_t row_stack;
  std::int16_t x0;
  std::int16_t x1;
  std::int32_t seed;
};

// Draws the span of one row.
using RowFiller = void (*)(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                           const Vertex& left, const Vertex& right, std::int32_t y, std::uint32_t row_stack);
// Draws the spans of rows of one polygon, in order, handing to `plain` the rows
// it does not draw itself. Whatever stays the same over a polygon is set up once.
using RowsFiller = void (*)(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                            std::span<const SpanRow> rows, RowFiller plain);

// Draws `row` with a plain filler, within the row's columns, from its seed.
void plain_row(RowFiller plain, SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
               const SpanRow& row);

// The filler of a span mode: a fast one where the mode and the processor have
// one, and the plain one.
struct SpanFiller {
  RowsFiller fast = nullptr;
  RowFiller plain = nullptr;

  void operator()(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                  std::span<const SpanRow> rows) const;
};

// The filler bound to `mode` in the palette table (`direct` false) or the
// direct-colour table. A mode bound to no filler is an internal fault.
SpanFiller filler_for(std::uint8_t mode, bool direct);

// Whether the spans of `mode` write every pixel between their edges whatever
// the frame holds, and read nothing of it: spans that can be drawn over each
// other in any order, keeping the last one's pixels.
bool writes_whole_span(std::uint8_t mode, bool direct);
// Palette spans are drawn from their right end leftward, the others rightward.
bool draws_right_to_left(std::uint8_t mode, bool direct);

// 9^n modulo 2^16 from two small tables (9 has order 2^13 there).
struct PowersOfNine {
  std::array<std::uint16_t, 128> low{};
  std::array<std::uint16_t, 64> high{};
  constexpr PowersOfNine() {
    std::uint32_t p = 1;
    for (auto& v : low) {
      v = static_cast<std::uint16_t>(p);
      p = p * 9 & 0xFFFF;
    }
    // p is now 9^128.
    std::uint32_t q = 1;
    for (auto& v : high) {
      v = static_cast<std::uint16_t>(q);
      q = q * p & 0xFFFF;
    }
  }
  constexpr std::uint32_t operator()(std::uint32_t n) const {
    return std::uint32_t{low[n & 127]} * high[(n >> 7) & 63] & 0xFFFF;
  }
};
inline constexpr PowersOfNine NINE_TO;

// seed x 9^n, its low 16 bits. Kept to whole 32-bit registers: narrowed to
// 16-bit multiplies, as the compiler would, each would first wait for the
// register it writes part of.
inline std::uint16_t times_nine_to(std::uint32_t seed, std::uint32_t n) {
  std::uint32_t power = std::uint32_t{NINE_TO.low[n & 127]} * NINE_TO.high[(n >> 7) & 63];
  asm("" : "+r"(power));
  std::uint32_t product = power * seed;
  asm("" : "+r"(product));
  return static_cast<std::uint16_t>(product);
}

// How the dither seed of a span of a mode that writes whole spans moves over
// `count` pixels, drawn or not: times 9^(per_pixel x count + at_start).
struct SeedSteps {
  std::uint32_t per_pixel = 0;
  std::uint32_t at_start = 0;

  static SeedSteps of(std::uint8_t mode, bool direct);
  std::uint16_t after(std::uint16_t seed, std::int32_t count) const {
    if (per_pixel == 0 || count <= 0) return seed;
    return static_cast<std::uint16_t>(seed * NINE_TO(per_pixel * static_cast<std::uint32_t>(count) + at_start));
  }
};
// The seed and row stack value that start such a span's dither `count` pixels
// into its drawing order, as if those pixels had been drawn: what drawing part
// of a span needs.
struct DitherStart {
  std::uint16_t seed;
  std::uint32_t row_stack;
};
DitherStart dither_ahead(std::uint8_t mode, bool direct, std::uint16_t seed, std::uint32_t row_stack,
                         std::int32_t count);

// The reciprocal that steps the attributes of a span `width` pixels wide. The
// first release stepped spans wider than 640 pixels with words of its own code;
// every width takes the true reciprocal here.
inline std::int32_t span_reciprocal(std::int32_t width) { return fixed::looked_up_reciprocal(width); }

namespace raw {
// 16-bit texels with the interpolated red, green and blue light added.
void lit(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
         const Vertex& right, std::int32_t y, bool colour_key, bool halve);
// As `lit`, with the fog ramp entry of the interpolated fog added, saturated.
void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, bool colour_key, bool halve);
}  // namespace raw

}  // namespace qel_render::software::span
