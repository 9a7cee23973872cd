#include "qel_render/software/spans.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "qel_render/software/plain_spans.hpp"
#include "qel_render/software/span_kernels.hpp"

namespace qel_render::software::spans_test {
namespace {

// Wide enough for spans of 700 pixels with clipped ends on both sides.
constexpr std::uint32_t WIDTH = 760;
constexpr std::int32_t TEXTURE_ROWS = 40;

// Every mode some slot selects; 3, 15 and 24..27 are bound to nothing.
constexpr std::uint8_t BOUND_MODES[] = {0,  1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16,
                                        17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31, 32, 33, 34, 35};

// Materials the spans read: palette ones with a long and a short palette (the
// short one makes many spans read past it), one using the second bank, and a
// 16-bit one. Texel 0, the colour key, is frequent.
struct Materials {
  std::vector<OwnedMaterial> palette;
  OwnedMaterial direct;

  static OwnedMaterial palette_material(std::mt19937& random, std::size_t entries, std::uint16_t flags) {
    std::vector<std::uint8_t> texels(MATERIAL_ROW_BYTES * TEXTURE_ROWS);
    for (auto& t : texels) t = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
    std::vector<std::uint16_t> colours(entries);
    for (auto& c : colours) c = static_cast<std::uint16_t>(random());
    return OwnedMaterial::from_rows(std::move(texels), std::make_shared<const std::vector<std::uint16_t>>(colours),
                                    flags, 2048, TEXTURE_ROWS);
  }

  Materials() : direct(OwnedMaterial::from_rows({}, nullptr, MATERIAL_DIRECT, 1024, TEXTURE_ROWS)) {
    std::mt19937 random(46);
    palette.push_back(palette_material(random, 1024, 0));
    palette.push_back(palette_material(random, 1024, MATERIAL_SECOND_BANK));
    palette.push_back(palette_material(random, 200, 0));
    std::vector<std::uint8_t> words(MATERIAL_ROW_BYTES * TEXTURE_ROWS);
    for (std::size_t i = 0; i < words.size(); i += 2) {
      const auto word = static_cast<std::uint16_t>(random() % 4 == 0 ? 0 : random());
      words[i] = static_cast<std::uint8_t>(word);
      words[i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    direct = OwnedMaterial::from_rows(std::move(words), nullptr, MATERIAL_DIRECT, 1024, TEXTURE_ROWS);
  }
};

const Materials& materials() {
  static const Materials m;
  return m;
}

// One span with everything it reads: its two edges, the raster state, the
// material, the clip columns and the destination underneath.
struct SpanCase {
  std::uint8_t mode = 0;
  bool direct = false;
  Vertex left{};
  Vertex right{};
  std::uint32_t row_stack = 0;
  std::uint16_t seed = 0;
  std::uint8_t colour_flag = 0;
  std::uint32_t flat = 0;
  std::uint32_t tint = 0;
  std::uint32_t fog_colour = 0;
  std::size_t material = 0;
  ClipRect clip{};
  std::uint32_t fill_seed = 0;

  std::string describe() const {
    return fmt::format(
        "mode {} {} x {:#x}..{:#x} u {:#x}..{:#x} v {:#x}..{:#x} c3 {:#x}..{:#x} w {:#x}..{:#x} seed {:#x} "
        "flag {} stack {:#x} clip {}..{} material {}",
        mode, direct ? "direct" : "palette", left[X], right[X], left[U], right[U], left[V], right[V], left[C3],
        right[C3], left[W], right[W], seed, colour_flag, row_stack, clip.x0, clip.x1, material);
  }
};

struct Drawn {
  std::vector<std::uint16_t> pixels;
  std::uint16_t seed;
};

// Draws the case's span with `fill`, handed a raster, the frame and the span's context.
template <typename Fill>
Drawn draw(const SpanCase& c, Fill&& fill) {
  const Materials& m = materials();
  Drawn out{std::vector<std::uint16_t>(WIDTH), 0};
  std::uint32_t noise = c.fill_seed;
  for (auto& p : out.pixels) {
    noise = noise * 1664525u + 1013904223u;
    p = static_cast<std::uint16_t>(noise >> 16);
  }
  auto raster = std::make_unique<SoftwareRaster>();
  raster->span_mode = c.mode;
  raster->dither_seed = c.seed;
  raster->span_colour_flag = c.colour_flag;
  raster->flat_colour = c.flat;
  raster->tint_colour = c.tint;
  raster->fog_ramp.select(raster->channels, c.fog_colour);
  const MaterialView material = c.direct ? m.direct.view() : m.palette[c.material].view();
  const FrameTarget target{out.pixels, WIDTH * 2, WIDTH, 1};
  fill(*raster, target, scan::ScanContext{material, c.clip});
  out.seed = raster->dither_seed;
  return out;
}

void expect_same_as_plain(const SpanCase& c) {
  const Drawn expected =
      draw(c, [&](SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context) {
        span::plain::filler_for(c.mode, c.direct)(raster, target, context, c.left, c.right, 0, c.row_stack);
      });
  const Drawn actual =
      draw(c, [&](SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context) {
        const span::SpanRow row{c.left, c.right, 0, c.row_stack, c.clip.x0, c.clip.x1, -1};
        span::filler_for(c.mode, c.direct)(raster, target, context, std::span(&row, 1));
      });
  ASSERT_EQ(actual.seed, expected.seed) << c.describe();
  if (actual.pixels == expected.pixels) return;
  for (std::uint32_t x = 0; x < WIDTH; ++x) {
    ASSERT_EQ(actual.pixels[x], expected.pixels[x]) << "pixel " << x << " of " << c.describe();
  }
}

// A random span `width` pixels wide of `mode`, whose attributes mostly stay
// inside the material, its palette and the fog ramp, but now and then leave
// them; its ends are often clipped.
SpanCase random_case(std::mt19937& random, std::uint8_t mode, bool direct, std::int32_t width) {
  const auto in = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(std::uniform_int_distribution<std::int64_t>(lo, hi - 1)(random));
  };
  const auto mostly = [&](std::int64_t lo, std::int64_t hi, std::int64_t wide_lo, std::int64_t wide_hi) {
    return random() % 8 == 0 ? in(wide_lo, wide_hi) : in(lo, hi);
  };
  SpanCase c;
  c.mode = mode;
  c.direct = direct;
  c.clip = ClipRect{static_cast<std::int16_t>(in(0, 30)), 0, static_cast<std::int16_t>(WIDTH - in(0, 30)), 1};
  const std::int32_t xl = in(-40, WIDTH - width + 40);
  c.left[X] = xl * 65536 + in(0, 65536);
  c.right[X] = (xl + width) * 65536 + in(0, 65536);
  const std::int64_t columns = direct ? 1024 : 2048;
  for (Vertex* v : {&c.left, &c.right}) {
    Vertex& e = *v;
    e[U] = mostly(0, columns << 16, -(2 << 16), (columns + 2) << 16);
    e[V] = mostly(0, TEXTURE_ROWS << 16, -(2 << 16), (TEXTURE_ROWS + 2) << 16);
    e[C0] = static_cast<std::int32_t>(random());
    e[C1] = static_cast<std::int32_t>(random());
    e[C2] = static_cast<std::int32_t>(random());
    e[C3] = mostly(0, 48 << 16, -(1 << 16), 70 << 16);
    // Fog indexes outside the ramp stop the program: both ends stay where every
    // dithered index lies on the ramp.
    e[W] = direct ? in(0, 18 << 20) : in(-(1 << 19), 33 << 19);
  }
  if (random() % 3 == 0) {
    // Along one texture row at up to 3 texels a pixel, as flat-on surfaces near the eye are.
    c.right[V] = c.left[V];
    c.right[U] = static_cast<std::int32_t>(c.left[U] + std::int64_t{width} * in(-(3 << 16), 3 << 16));
  }
  c.row_stack = static_cast<std::uint32_t>(random());
  c.seed = static_cast<std::uint16_t>(random());
  c.colour_flag = static_cast<std::uint8_t>(random() % 2);
  c.flat = static_cast<std::uint32_t>(random());
  c.tint =
      (static_cast<std::uint32_t>(random()) & 0x00FFFFFF) | (static_cast<std::uint32_t>(mostly(0, 16, 0, 256)) << 24);
  c.fog_colour = static_cast<std::uint16_t>(random());
  c.material = static_cast<std::size_t>(in(0, static_cast<std::int64_t>(materials().palette.size())));
  c.fill_seed = static_cast<std::uint32_t>(random());
  return c;
}

TEST(Spans, EveryBoundModeDrawsAsThePlainFillerOnRandomSpans) {
  if (!span::kernels::available()) GTEST_SKIP() << "the fast fillers need AVX2";
  std::mt19937 random(1546);
  for (const bool direct : {false, true}) {
    for (const std::uint8_t mode : BOUND_MODES) {
      for (int i = 0; i < 150; ++i) {
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % (random() % 4 == 0 ? 700 : 48));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(random_case(random, mode, direct, width)));
      }
    }
  }
}

// Each dither register at every span width up to 700: the register runs on
// over the whole span and hands its state to the next span.
TEST(Spans, DitherRegistersAtEveryWidthDrawAsThePlainFiller) {
  if (!span::kernels::available()) GTEST_SKIP() << "the fast fillers need AVX2";
  std::mt19937 random(1547);
  for (const std::uint8_t mode : {6, 7, 10, 30}) {
    for (std::int32_t width = 1; width <= 700; ++width) {
      ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(random_case(random, static_cast<std::uint8_t>(mode), false, width)));
    }
  }
}

// Spans that write every pixel drawn in parts, each part within its own
// columns and from the dither the whole span has there, by the fast fillers
// and the plain ones: the pixels the whole span draws, and the seed it leaves.
TEST(Spans, PartsOfASpanDrawWhatTheWholeSpanDraws) {
  std::mt19937 random(1548);
  for (const bool direct : {false, true}) {
    for (const std::uint8_t mode : BOUND_MODES) {
      if (!span::writes_whole_span(mode, direct)) continue;
      for (int i = 0; i < 60; ++i) {
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % (random() % 4 == 0 ? 700 : 48));
        const SpanCase c = random_case(random, mode, direct, width);
        const Drawn whole =
            draw(c, [&](SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context) {
              span::plain::filler_for(c.mode, c.direct)(raster, target, context, c.left, c.right, 0, c.row_stack);
            });
        const std::int32_t lo = std::max<std::int32_t>(c.left[X] >> 16, c.clip.x0);
        const std::int32_t hi = std::min<std::int32_t>(c.right[X] >> 16, c.clip.x1);
        if (lo >= hi) continue;
        // Cut points, every part drawn: parts of one pixel, and the whole.
        std::vector<std::int32_t> cuts = {lo, hi};
        for (int k = static_cast<int>(random() % 6); k > 0; --k)
          cuts.push_back(lo + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(hi - lo)));
        std::sort(cuts.begin(), cuts.end());
        const bool right_to_left = span::draws_right_to_left(mode, direct);
        for (const bool fast : {false, true}) {
          const Drawn parts = draw(c, [&](SoftwareRaster& raster, const FrameTarget& target,
                                          const scan::ScanContext& context) {
            const span::SpanFiller filler = span::filler_for(c.mode, c.direct);
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
              const std::int32_t a = cuts[k], b = cuts[k + 1];
              if (a == b) continue;
              const span::DitherStart start =
                  span::dither_ahead(mode, direct, c.seed, c.row_stack, right_to_left ? hi - b : a - lo);
              const span::SpanRow row{
                  c.left,    c.right, 0, start.row_stack, static_cast<std::int16_t>(a), static_cast<std::int16_t>(b),
                  start.seed};
              if (fast) {
                filler(raster, target, context, std::span(&row, 1));
              } else {
                span::plain_row(filler.plain, raster, target, context, row);
              }
            }
          });
          ASSERT_EQ(parts.pixels, whole.pixels) << c.describe() << (fast ? " fast" : " plain");
          ASSERT_EQ(span::SeedSteps::of(mode, direct).after(c.seed, hi - lo), whole.seed) << c.describe();
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel_render::software::spans_test
