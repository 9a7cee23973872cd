/*
 * Draws one horizontal span of a polygon into a row of 16-bit pixels, in plain, tinted, textured,
 * shaded, lit or fogged form. `filler_for` maps a span mode and texel format to a filler; the
 * filler has `set_up` clip the span and work out start values and steps, then writes the pixels
 * with a fill or through `each_pixel`. Textured fillers go through `with_texture`, which checks
 * the whole span once and picks a pixel loop with or without bounds tests. Colours, mode and fog
 * ramp come from the `SoftwareRaster`. Its `dither_seed` is also written back by the seed-dithered
 * fillers, so the order in which spans are drawn affects the pixels.
 */
#include "qel_render/software/plain_spans.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_render::software::span::plain {

namespace {

using qel_formats::fixed_math::wrap_cast;

// Evaluated at compile time, so the masks below can be template arguments, and a loop's test for a
// carried attribute is against a constant.
constexpr std::uint16_t bits(std::initializer_list<Attr> attrs) {
  std::uint16_t mask = 0;
  for (Attr a : attrs) mask = static_cast<std::uint16_t>(mask | (1u << a));
  return mask;
}
// The attributes each family of spans reads.
constexpr std::uint16_t SOLID = 0;
constexpr std::uint16_t GOURAUD = bits({C0, C1, C2});
constexpr std::uint16_t TEXTURE = bits({U, V});
// C3 is the shade row in 16.16 form: its whole part times 16 is added to the texel to find the
// palette entry.
constexpr std::uint16_t SHADED = bits({U, V, C3});
// W is the fog position, whose bits from 20 up select the ramp entry.
constexpr std::uint16_t FOGGED = bits({U, V, C3, W});
constexpr std::uint16_t LIT = bits({U, V, C0, C1, C2});
constexpr std::uint16_t LIT_FOGGED = bits({U, V, C0, C1, C2, W});

// Texture coordinates and other attributes of the pixel being drawn, stepped in
// the span's drawing direction with wrap-around. Only the attributes in
// `Carried` are stepped; the others stay 0.
template <std::uint16_t Carried>
struct Walk {
  // Unsigned, because the stepping is meant to wrap and signed overflow would be undefined.
  std::array<std::uint32_t, ATTR_COUNT> value{};
  std::array<std::uint32_t, ATTR_COUNT> step{};

  // Gives the signed view of the wrapped value, so that a right shift by the callers keeps the
  // sign.
  std::int32_t at(Attr a) const { return static_cast<std::int32_t>(value[a]); }
  void next() {
    for (std::size_t a = 0; a < ATTR_COUNT; ++a) {
      if ((Carried & (1u << a)) != 0) value[a] += step[a];
    }
  }
};

// The visible pixels of one span: `count` pixels starting at `first`, walking
// left (right-to-left spans) or right.
template <std::uint16_t Carried>
struct Run {
  std::uint16_t* row = nullptr;
  std::int32_t first = 0;
  std::int32_t count = 0;
  Walk<Carried> walk;
};

// Palette spans are drawn from the right end leftward, their first pixel taking
// the right edge's values; direct and solid spans from the left end rightward,
// their first pixel taking the left edge's values.
template <bool RightToLeft, std::uint16_t Carried>
bool set_up(const Vertex& left, const Vertex& right, std::int32_t y, const FrameTarget& target, const ClipRect& clip,
            Run<Carried>& run) {
  // The shift rounds down and the right end is exclusive: edges at 10.9 and 13.2 give xl = 10 and
  // xr = 13, so pixels 10, 11 and 12 are drawn. Spans that share an edge therefore neither overlap
  // nor leave a gap.
  const std::int32_t xl = left[X] >> 16;
  const std::int32_t xr = right[X] >> 16;
  const std::int32_t width = xr - xl;
  // This must come before the reciprocal is taken, which needs a positive width. On false the
  // fillers return at once, so an empty span leaves the dither seed as it was.
  if (width <= 0) return false;
  // Clipping keeps spans inside the clip columns; this only guards the frame.
  const std::int32_t lo = std::max<std::int32_t>(xl, clip.x0);
  const std::int32_t hi = std::min<std::int32_t>(xr, clip.x1);
  if (lo >= hi) return false;
  // Only columns are clipped here; the caller has to pass a `y` that lies in the target.
  run.row = target.row(y);
  run.count = hi - lo;
  // Taken from the full width, not the clipped one, so clipping a span does not change its
  // gradients.
  const std::int32_t reciprocal = span_reciprocal(width);
  // Pixels clipped away on the side where drawing starts. A rightward span with xl = -4 and a clip
  // edge at 0 skips 4 and starts at left + 4 steps, the value that pixel would have had unclipped.
  const std::uint32_t skipped = static_cast<std::uint32_t>(RightToLeft ? xr - hi : lo - xl);
  for (std::size_t a = 0; a < ATTR_COUNT; ++a) {
    if ((Carried & (1u << a)) == 0) continue;
    const auto step = static_cast<std::uint32_t>(fixed::step(left[a], right[a], reciprocal, true));
    if constexpr (RightToLeft) {
      run.walk.value[a] = static_cast<std::uint32_t>(right[a]) - step * skipped;
      // The step is measured from left to right, so walking left needs its negative; the unsigned
      // subtraction wraps correctly for either sign.
      run.walk.step[a] = 0u - step;
    } else {
      run.walk.value[a] = static_cast<std::uint32_t>(left[a]) + step * skipped;
      run.walk.step[a] = step;
    }
  }
  // `hi` is exclusive, so a leftward walk starts one pixel before it.
  run.first = RightToLeft ? hi - 1 : lo;
  return true;
}

// The walk advances here and not in the callback, so a callback may return early for a transparent
// pixel without throwing off the pixels after it. `run` is used up by the call.
template <bool RightToLeft, std::uint16_t Carried, typename Pixel>
void each_pixel(Run<Carried>& run, Pixel&& pixel) {
  std::uint16_t* p = run.row + run.first;
  for (std::int32_t i = 0; i < run.count; ++i) {
    pixel(*p, run.walk);
    run.walk.next();
    if constexpr (RightToLeft) {
      --p;
    } else {
      ++p;
    }
  }
}

std::int32_t shr16(std::int32_t v) { return v >> 16; }

// A material's texels and palette for the span loops: reads outside them give
// 0. When a span is known to stay inside (see `within`), `Checked` false drops
// the tests from its loop.
template <bool Checked>
struct Texture {
  static constexpr bool CHECKED = Checked;
  const std::uint8_t* texels;
  std::uint32_t size;
  const std::uint16_t* palette;
  std::uint32_t palette_size;

  // Keeps bare pointers only, so the material's storage has to outlive the span being drawn.
  explicit Texture(const MaterialView& m)
      : texels(m.texels.data()),
        size(static_cast<std::uint32_t>(m.texels.size())),
        palette(m.palette.data()),
        palette_size(static_cast<std::uint32_t>(m.palette.size())) {}

  // Row v >> 16, column u >> 16: both fit 16 bits, so the index fits 32.
  std::uint8_t index(std::int32_t u, std::int32_t v) const {
    // Rows are 2048 bytes: u = 5.5 and v = 3.0 give 3 * 2048 + 5 = 6149. A negative sum becomes a
    // huge unsigned number, so one comparison catches both ends. A column outside the row but
    // inside the texels reads from a neighbouring row instead of giving 0.
    const auto at = static_cast<std::uint32_t>(shr16(v) * 2048 + shr16(u));
    if constexpr (Checked) {
      if (at >= size) return 0;
    }
    return texels[at];
  }
  std::uint16_t word(std::int32_t u, std::int32_t v) const {
    // Here a row is 1024 two-byte texels. Column 2 of row 1 is texel 1026, read from bytes 2052
    // (low) and 2053 (high).
    const auto at = static_cast<std::uint32_t>(shr16(v) * 1024 + shr16(u));
    if constexpr (Checked) {
      // Counted in whole texels, so both bytes of an accepted one exist even when the size is odd.
      if (at >= size / 2) return 0;
    }
    return static_cast<std::uint16_t>(texels[2 * at] | (texels[2 * at + 1] << 8));
  }
  std::uint16_t colour(std::int32_t entry) const {
    if constexpr (Checked) {
      // The cast also turns a negative entry, from a shade row below 0, into one past the end.
      if (static_cast<std::uint32_t>(entry) >= palette_size) return 0;
    }
    return palette[entry];
  }
};

// The least and greatest value an attribute takes over a span, without wrap-around.
struct Extent {
  std::int64_t lo;
  std::int64_t hi;
};
template <std::uint16_t Carried>
Extent extent(const Run<Carried>& run, Attr a) {
  // The walk is linear, so its extremes are at the two ends. The sum is 64-bit so that a wrap
  // shows up: 0x7FFF0000 stepped twice by 0x10000 gives column 32769, which fails the test, where
  // the 32-bit value would have turned negative. `count` is at least 1 after `set_up`.
  const std::int64_t first = static_cast<std::int32_t>(run.walk.value[a]);
  const std::int64_t last = first + std::int64_t{static_cast<std::int32_t>(run.walk.step[a])} * (run.count - 1);
  return {std::min(first, last), std::max(first, last)};
}

// What a span reads stays inside the material: texel columns below `columns`
// and rows inside the texels; for palette spans, entry `base` + any texel byte
// (+ 16 x the shade row, with a dither in `dither`) inside the palette; fog
// indexes (with a dither in `fog_dither`) in `fog_min`..`fog_max`.
struct Bounds {
  std::int64_t columns = 2048;
  bool palette = true;
  std::int64_t base = 0;
  bool shade = false;
  Extent dither{0, 0};
  bool fog = false;
  Extent fog_dither{0, 0};
  std::int64_t fog_min = 0;
  std::int64_t fog_max = 0;
};
// The range of a 16-bit register read as signed, which is how the seed-based shade dithers are
// taken.
constexpr Extent SIGNED16{-32768, 32767};
constexpr Extent SIGNED20{-(1 << 19), (1 << 19) - 1};

// True promises that every pixel of the span can be read untested, including those the colour key
// will skip. False only costs the tests, so a doubtful case must answer false. Whatever a filler
// adds to an attribute before indexing has to be covered by `b`, or the untested loop may read
// outside the arrays.
template <std::uint16_t Carried>
bool within(const Run<Carried>& run, const MaterialView& m, const Bounds& b) {
  const Extent u = extent(run, U), v = extent(run, V);
  // The division drops an incomplete last row, since a column in range could still lie past its
  // end. With no texels there are no rows and the answer is false.
  const std::int64_t rows = static_cast<std::int64_t>(m.texels.size() / MATERIAL_ROW_BYTES);
  if ((u.lo >> 16) < 0 || (u.hi >> 16) >= b.columns || (v.lo >> 16) < 0 || (v.hi >> 16) >= rows) return false;
  if (b.palette) {
    // Relies on `max_index` being no less than any texel byte the span can read.
    std::int64_t last_entry = b.base + m.max_index;
    if (b.shade) {
      const Extent c3 = extent(run, C3);
      // With the lowest row at 0 or above, the lowest entry cannot be negative, so only the
      // highest is left to test.
      if (((c3.lo + b.dither.lo) >> 16) < 0) return false;
      // With max_index = 15, base 0, C3 up to 0x58000 and a dither up to 0x7FFF, the sum 0x5FFFF
      // gives row 5 and entry 15 + 80 = 95, so the palette needs at least 96 entries.
      last_entry += 16 * ((c3.hi + b.dither.hi) >> 16);
    }
    if (last_entry >= static_cast<std::int64_t>(m.palette.size())) return false;
  }
  if (b.fog) {
    const Extent w = extent(run, W);
    if (((w.lo + b.fog_dither.lo) >> 20) < b.fog_min || ((w.hi + b.fog_dither.hi) >> 20) > b.fog_max) return false;
  }
  return true;
}

// Runs `draw` with the texture access the span can afford.
template <std::uint16_t Carried, typename Draw>
void with_texture(const Run<Carried>& run, const MaterialView& m, const Bounds& bounds, Draw&& draw) {
  // `draw` is a generic lambda compiled once for each texture type, so the choice is made per span
  // and not per pixel.
  if (within(run, m, bounds)) {
    draw(Texture<false>(m));
  } else {
    draw(Texture<true>(m));
  }
}

template <std::uint16_t Carried, typename T>
std::uint8_t palette_texel(const T& t, const Walk<Carried>& w) {
  return t.index(w.at(U), w.at(V));
}
template <std::uint16_t Carried, typename T>
std::uint16_t direct_texel(const T& t, const Walk<Carried>& w) {
  return t.word(w.at(U), w.at(V));
}
std::uint16_t halved(std::uint32_t p) { return static_cast<std::uint16_t>((p >> 1) & HALF_MASK); }

// The top nibbles of the tint word's red, green and blue bytes at the low end of their fields.
std::uint32_t tint_bits(std::uint32_t t) {
  // For 0x00304050 the nibbles are 5, 4 and 3, giving 5 << 11 | 4 << 6 | 3 = 0x2903. The word's
  // top byte is ignored here; row forms of the textured modes use it as the palette row.
  return (((t >> 4) & 0xF) << 11) | (((t >> 12) & 0xF) << 6) | ((t >> 20) & 0xF);
}

[[noreturn]] void fog_index_fault(std::int32_t index) {
  qel_core::fatal_stop(fmt::format("fog ramp index {} outside the retail table", index));
}

// ---- Solid colour ------------------------------------------------------------

void flat(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
          const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<SOLID> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  // A solid span carries no attributes, so `set_up` serves only to clip it.
  std::fill_n(run.row + run.first, run.count, static_cast<std::uint16_t>(raster.flat_colour));
}

void tint(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
          const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<SOLID> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  // A plain addition without saturation, done once since both colours are constant over the span.
  std::fill_n(run.row + run.first, run.count,
              static_cast<std::uint16_t>(raster.flat_colour + tint_bits(raster.tint_colour)));
}

void gouraud(SoftwareRaster&, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
             const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<GOURAUD> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  each_pixel<false>(run, [](std::uint16_t& dst, const auto& w) {
    // Bits 20..27 of each channel: the attributes wrap at 28 bits.
    const auto channel = [&](Attr a) { return (w.value[a] >> 20) & 0xFF; };
    // The shifts come to C0 << 11, C1 << 6 and C2: channels 3, 4 and 5 give 6144 + 256 + 5 = 6405.
    // The terms are added, so a channel too large for its field carries into the one above.
    dst = static_cast<std::uint16_t>(((channel(C0) * 16) << 7) + ((channel(C1) * 16) << 2) + ((channel(C2) * 16) >> 4));
  });
}

void half_flat(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
               const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<SOLID> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  const std::uint32_t half = halved(raster.flat_colour);
  each_pixel<false>(run,
                    [&](std::uint16_t& dst, const auto&) { dst = static_cast<std::uint16_t>(half + halved(dst)); });
}

void additive_tint(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                   const Vertex& left, const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<SOLID> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  const FogRamp& ramp = raster.fog_ramp;
  // The source is constant, so it is halved and masked once. Both operands are masked before they
  // are added, as in the other saturating blends here.
  const std::uint32_t source = halved(raster.flat_colour + tint_bits(raster.tint_colour)) & ramp.channel_mask;
  each_pixel<false>(run, [&](std::uint16_t& dst, const auto&) {
    dst = static_cast<std::uint16_t>(ramp.saturate_open((dst & ramp.channel_mask) + source));
  });
}

// ---- Palette texels ------------------------------------------------------------

enum Blend : std::uint8_t { Opaque = 0, Translucent = 1, Additive = 2 };

template <Blend B, bool Key>
void textured(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
              const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<TEXTURE> run;
  if (!set_up<true>(left, right, y, target, context.clip, run)) return;
  const FogRamp& ramp = raster.fog_ramp;
  // Row forms pick their palette row from the row colour; the others may use the second bank.
  const std::int32_t base =
      (raster.span_mode & 3) == 1 ? 16 * static_cast<std::int32_t>((raster.tint_colour >> 24) & 0xFF)
      : (context.material.flags & MATERIAL_SECOND_BANK) != 0 ? static_cast<std::int32_t>(SECOND_BANK_ENTRY)
                                                             : 0;
  with_texture(run, context.material, Bounds{.base = base}, [&](const auto& t) {
    each_pixel<true>(run, [&](std::uint16_t& dst, const auto& w) {
      const std::uint8_t texel = palette_texel(t, w);
      // The key tests the palette index, not the colour: texel 0 is transparent whatever its entry
      // holds, and another texel with a black entry is still drawn.
      if (Key && texel == 0) return;
      const std::uint32_t colour = t.colour(base + texel);
      if constexpr (B == Opaque) {
        dst = static_cast<std::uint16_t>(colour);
      } else if constexpr (B == Translucent) {
        // Only the destination is halved; the palette colour goes in at full strength.
        dst = static_cast<std::uint16_t>(colour + halved(dst));
      } else {
        dst = static_cast<std::uint16_t>(ramp.saturate((dst & ramp.channel_mask) + (colour & ramp.channel_mask)));
      }
    });
  });
}

// How a shaded span dithers its shade: mode 6 from a register seeded by the
// stack value, mode 10 from the seed times 9, the translucent modes from the
// texture column, the additive modes from the seed times 17405.
enum class Dither : std::uint8_t { StackRegister, SeedTimesNine, Column, SeedTimesLarge };

template <Blend B, bool Key, Dither D>
void shaded(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, std::uint32_t row_stack) {
  Run<SHADED> run;
  if (!set_up<true>(left, right, y, target, context.clip, run)) return;
  const FogRamp& ramp = raster.fog_ramp;
  std::uint16_t seed = raster.dither_seed;
  // The upper half comes from the caller and the lower half from the running seed. Multiplying
  // carries low bits upward into the half the dither is read from, so both influence the pattern.
  std::uint32_t reg = (row_stack & 0xFFFF0000u) | seed;
  // The limit of 2047 for the column dither holds because `within` has already rejected spans
  // whose column reaches 2048.
  const Bounds bounds{.shade = true, .dither = D == Dither::Column ? Extent{0, 2047} : SIGNED16};
  with_texture(run, context.material, bounds, [&](const auto& t) {
    each_pixel<true>(run, [&](std::uint16_t& dst, const auto& w) {
      const std::uint8_t texel = palette_texel(t, w);
      std::int32_t d = 0;
      if constexpr (D == Dither::SeedTimesNine) {
        // This seed advances before the key test, so transparent pixels use up a dither step too.
        // The other two seeded forms advance after it, for drawn pixels only. Moving either step
        // would change the pattern of the rest of the span and of later spans.
        seed = static_cast<std::uint16_t>(seed * 9u);
        d = static_cast<std::int16_t>(seed);
      }
      if (Key && texel == 0) return;
      if constexpr (D == Dither::StackRegister) {
        reg *= 9u;
        d = wrap_cast<std::int32_t>(reg) >> 16;
      } else if constexpr (D == Dither::Column) {
        d = static_cast<std::int32_t>(w.value[U] >> 16);
      } else if constexpr (D == Dither::SeedTimesLarge) {
        seed = static_cast<std::uint16_t>(seed * 17405u);
        d = static_cast<std::int16_t>(seed);
      }
      // Texel 7 with C3 = 0x2C000 (row 2.75) and a dither of 0x5000 sums to 0x31000, so row 3 and
      // entry 7 + 48 = 55; without the dither it would be row 2 and entry 39.
      const std::uint32_t colour = t.colour(texel + 16 * shr16(static_cast<std::int32_t>(w.value[C3] + d)));
      if constexpr (B == Opaque) {
        dst = static_cast<std::uint16_t>(colour);
      } else if constexpr (B == Translucent) {
        dst = static_cast<std::uint16_t>(colour + halved(dst));
      } else {
        dst = static_cast<std::uint16_t>(ramp.saturate_open((colour & ramp.channel_mask) + (dst & ramp.channel_mask)));
      }
    });
  });
  if constexpr (D == Dither::StackRegister) {
    // Only the low half is kept; the next span gets its upper half from its own `row_stack`. The
    // column dither has no state to save.
    raster.dither_seed = static_cast<std::uint16_t>(reg);
  } else if constexpr (D == Dither::SeedTimesNine || D == Dither::SeedTimesLarge) {
    raster.dither_seed = seed;
  }
}

constexpr std::uint32_t MASK20 = 0xFFFFF;

// Bits 0..19 of v as a signed 20-bit value.
std::int32_t signed20(std::uint32_t v) { return static_cast<std::int32_t>(v << 12) >> 12; }

template <bool TranslucentBlend, bool Key>
void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<FOGGED> run;
  if (!set_up<true>(left, right, y, target, context.clip, run)) return;
  const FogRamp& ramp = raster.fog_ramp;
  const std::uint32_t mask = ramp.channel_mask;
  // The seed is widened to 20 bits with the low four bits of the colour flag and stepped once
  // before the first pixel.
  std::uint32_t reg = ((std::uint32_t{raster.span_colour_flag} << 16) | raster.dither_seed) * 9u & MASK20;
  const Bounds bounds{
      .shade = true, .dither = SIGNED16, .fog = true, .fog_dither = SIGNED20, .fog_min = -1, .fog_max = 16};
  with_texture(run, context.material, bounds, [&](const auto& t) {
    each_pixel<true>(run, [&](std::uint16_t& dst, const auto& w) {
      // Each pixel takes two successive terms of one times-nine sequence: `reg` dithers the shade
      // and `e` the fog. From reg = 1, d is 1, e is 9 and f is 144, and the next pixel starts at
      // 81.
      const std::uint32_t e = reg * 9u & MASK20;
      const std::int32_t d = static_cast<std::int16_t>(reg);
      // The shift keeps the low 16 bits of `e` and scales them by 16, so the fog moves by up to
      // half a ramp step (1 << 20) either way.
      const std::int32_t f = signed20(e << 4);
      // Times 81 is two steps of nine. It comes before the key test, so transparent pixels advance
      // the sequence as well.
      reg = reg * 81u & MASK20;
      const std::uint8_t texel = palette_texel(t, w);
      if (Key && texel == 0) return;
      const std::uint32_t shade = t.colour(texel + 16 * shr16(static_cast<std::int32_t>(w.value[C3] + d)));
      const std::int32_t fog = static_cast<std::int32_t>(w.value[W] + static_cast<std::uint32_t>(f)) >> 20;
      // One unsigned comparison covers both ends: -2 becomes 0xFFFFFFFF and 17 becomes 18. The
      // untested loop can leave it out because `within` proved the range from -1 to 16, dither
      // included.
      if (std::decay_t<decltype(t)>::CHECKED && static_cast<std::uint32_t>(fog + 1) > 17) [[unlikely]] {
        fog_index_fault(fog);
      }
      // The index starts at -1, which the dither can reach from a fog position of 0, so the ramp
      // is read one entry further on.
      const std::uint32_t colour = ramp.saturate((shade & mask) + ramp.entries[static_cast<std::size_t>(fog + 1)]);
      if constexpr (TranslucentBlend) {
        // An average of the two masked colours. The sum can need 17 bits, and the mask keeps that
        // carry until the shift brings it back into range.
        dst = static_cast<std::uint16_t>(((colour + (dst & mask)) & 0x1FFFF) >> 1);
      } else {
        dst = static_cast<std::uint16_t>(colour);
      }
    });
  });
  // Bits 16 to 19 are dropped; the next span rebuilds them from its own colour flag.
  raster.dither_seed = static_cast<std::uint16_t>(reg);
}

// ---- 16-bit texels ------------------------------------------------------------

template <bool Halve, bool Key>
void direct(SoftwareRaster&, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, std::uint32_t) {
  Run<TEXTURE> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  // The texels are colours themselves, so there is no palette range to prove.
  with_texture(run, context.material, Bounds{.columns = 1024, .palette = false}, [&](const auto& t) {
    each_pixel<false>(run, [&](std::uint16_t& dst, const auto& w) {
      const std::uint16_t texel = direct_texel(t, w);
      // The key is a whole 16-bit texel of 0, so here a black pixel is the transparent one.
      if (Key && texel == 0) return;
      dst = Halve ? halved(texel) : texel;
    });
  });
}

// The texel with the interpolated light added at the channel positions, without saturation.
template <std::uint16_t Carried>
std::uint32_t lit_texel(std::uint16_t texel, const Walk<Carried>& w) {
  // Keeps bits 20 to 27 of the attribute, the same bits `gouraud` uses. A light of 3 << 20 becomes
  // 48, and 48 << 7 adds 3 to the field starting at bit 11.
  const auto light = [&](Attr a) { return static_cast<std::uint32_t>(shr16(w.at(a))) & 0xFF0; };
  return texel + (light(C0) << 7) + (light(C1) << 2) + (light(C2) >> 4);
}

template <bool Halve, bool Key>
void direct_lit(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
                const Vertex& right, std::int32_t y, std::uint32_t) {
  // Gives the shared `lit` the signature of a `RowFiller`. The flags are passed key first, the
  // reverse of the template order.
  plain::lit(raster, target, context, left, right, y, Key, Halve);
}

template <bool Halve, bool Key>
void direct_fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                   const Vertex& left, const Vertex& right, std::int32_t y, std::uint32_t) {
  // The qualifier is needed: a bare `fogged` would find the palette filler template of that name
  // in this unnamed namespace.
  plain::fogged(raster, target, context, left, right, y, Key, Halve);
}

template <bool Halve, bool Key>
void lit_span(const FrameTarget& target, const scan::ScanContext& context, const Vertex& left, const Vertex& right,
              std::int32_t y) {
  Run<LIT> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  with_texture(run, context.material, Bounds{.columns = 1024, .palette = false}, [&](const auto& t) {
    each_pixel<false>(run, [&](std::uint16_t& dst, const auto& w) {
      const std::uint16_t texel = direct_texel(t, w);
      if (Key && texel == 0) return;
      const std::uint32_t lit = lit_texel(texel, w);
      // Halving takes the 32-bit sum, before it is cut to 16 bits.
      dst = Halve ? halved(lit) : static_cast<std::uint16_t>(lit);
    });
  });
}

template <bool Halve, bool Key>
void fogged_span(const FogRamp& ramp, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
                 const Vertex& right, std::int32_t y) {
  Run<LIT_FOGGED> run;
  if (!set_up<false>(left, right, y, target, context.clip, run)) return;
  // No dither is applied here, and the fog position indexes the ramp directly from 0 to 17,
  // without the offset of one used by the palette form.
  const Bounds bounds{.columns = 1024, .palette = false, .fog = true, .fog_min = 0, .fog_max = 17};
  with_texture(run, context.material, bounds, [&](const auto& t) {
    each_pixel<false>(run, [&](std::uint16_t& dst, const auto& w) {
      const std::uint16_t texel = direct_texel(t, w);
      if (Key && texel == 0) return;
      const std::int32_t fog = w.at(W) >> 20;
      if (std::decay_t<decltype(t)>::CHECKED && (fog < 0 || fog > 17)) [[unlikely]] {
        // One less, so that the message counts as the palette form does, where the first ramp
        // entry is -1.
        fog_index_fault(fog - 1);
      }
      const std::uint32_t s =
          ramp.saturate((lit_texel(texel, w) & ramp.channel_mask) + ramp.entries[static_cast<std::size_t>(fog)]);
      dst = Halve ? halved(s) : static_cast<std::uint16_t>(s);
    });
  });
}

// Being marked as not returning, it lets `filler_for` end in its default case without a value.
[[noreturn]] void never_bound(std::uint8_t mode) {
  qel_core::fatal_stop(fmt::format("SpanMode({}) is never bound by a fill slot", mode));
}

// Fillers of the textured modes by blend twelve and colour key.
template <bool Direct>
RowFiller textured_filler(std::uint8_t mode) {
  // Modes repeat in groups of twelve, with the keyed ones in the last four: 4 % 12 and 28 % 12 are
  // 4, unkeyed, while 20 % 12 and 32 % 12 are 8, keyed.
  const bool key = mode % 12 >= 8;
  // Modes 4 to 9 give 0, 16 to 21 give 1 and 28 to 33 give 2, matching the values of `Blend`,
  // which must stay in this order.
  const auto blend = static_cast<Blend>(mode / 12);
  if constexpr (Direct) {
    if (blend == Opaque) return key ? &direct<false, true> : &direct<false, false>;
    // Translucent and additive modes draw 16-bit texels alike: halved, and without reading the
    // destination.
    return key ? &direct<true, true> : &direct<true, false>;
  } else {
    switch (blend) {
      case Opaque:
        return key ? &textured<Opaque, true> : &textured<Opaque, false>;
      case Translucent:
        return key ? &textured<Translucent, true> : &textured<Translucent, false>;
      case Additive:
        break;
    }
    return key ? &textured<Additive, true> : &textured<Additive, false>;
  }
}

// Expects only the modes `filler_for` sends here, since the default case takes in any other
// number. With direct texels the dither forms do not apply and modes from 18 up are halved.
RowFiller shaded_filler(std::uint8_t mode, bool direct) {
  if (direct) {
    const bool key = mode % 12 >= 8;
    if (mode >= 18) return key ? &direct_lit<true, true> : &direct_lit<true, false>;
    return key ? &direct_lit<false, true> : &direct_lit<false, false>;
  }
  switch (mode) {
    case 6:
      return &shaded<Opaque, false, Dither::StackRegister>;
    case 10:
      return &shaded<Opaque, true, Dither::SeedTimesNine>;
    case 18:
      return &shaded<Translucent, false, Dither::Column>;
    case 22:
      return &shaded<Translucent, true, Dither::Column>;
    case 30:
    case 31:
      return &shaded<Additive, false, Dither::SeedTimesLarge>;
    default:  // 34, 35
      return &shaded<Additive, true, Dither::SeedTimesLarge>;
  }
}

RowFiller fogged_filler(std::uint8_t mode, bool direct) {
  // Modes 7 and 19 are unkeyed, 11 and 23 keyed; 19 and 23 are also the blended or halved ones.
  const bool key = mode % 12 >= 8;
  const bool upper = mode >= 12;
  if (direct) {
    if (upper) return key ? &direct_fogged<true, true> : &direct_fogged<true, false>;
    return key ? &direct_fogged<false, true> : &direct_fogged<false, false>;
  }
  if (upper) return key ? &fogged<true, true> : &fogged<true, false>;
  return key ? &fogged<false, true> : &fogged<false, false>;
}

}  // namespace

// The one place where mode numbers are accepted: a number not listed, such as 3 or 24, stops the
// program, so the helpers need not check theirs. `direct` has no effect on the untextured modes.
RowFiller filler_for(std::uint8_t mode, bool direct) {
  switch (mode) {
    case 0:
      return &flat;
    case 1:
      return &tint;
    case 2:
    // Mode 14 draws exactly as mode 2 does, with no blending.
    case 14:
      return &gouraud;
    case 12:
      return &half_flat;
    case 13:
      return &additive_tint;
    case 4:
    case 5:
    case 8:
    case 9:
    case 16:
    case 17:
    case 20:
    case 21:
    case 28:
    case 29:
    case 32:
    case 33:
      return direct ? textured_filler<true>(mode) : textured_filler<false>(mode);
    case 6:
    case 10:
    case 18:
    case 22:
    case 30:
    case 31:
    case 34:
    case 35:
      return shaded_filler(mode, direct);
    case 7:
    case 11:
    case 19:
    case 23:
      return fogged_filler(mode, direct);
    default:
      never_bound(mode);
  }
}

void lit(SoftwareRaster&, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
         const Vertex& right, std::int32_t y, bool colour_key, bool halve) {
  // Turns the run-time flags into template arguments, so the pixel loop does not test them. The
  // template takes them in the order halve, key.
  if (colour_key) {
    halve ? lit_span<true, true>(target, context, left, right, y)
          : lit_span<false, true>(target, context, left, right, y);
  } else {
    halve ? lit_span<true, false>(target, context, left, right, y)
          : lit_span<false, false>(target, context, left, right, y);
  }
}

void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, bool colour_key, bool halve) {
  // Only the ramp is passed on, so these spans neither read nor advance the dither seed.
  const FogRamp& ramp = raster.fog_ramp;
  if (colour_key) {
    halve ? fogged_span<true, true>(ramp, target, context, left, right, y)
          : fogged_span<false, true>(ramp, target, context, left, right, y);
  } else {
    halve ? fogged_span<true, false>(ramp, target, context, left, right, y)
          : fogged_span<false, false>(ramp, target, context, left, right, y);
  }
}

}  // namespace qel_render::software::span::plain
