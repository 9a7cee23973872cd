/*
 * Picks a filler for a polygon's rows and runs it, using a fast kernel where the active set offers
 * one and plain drawing otherwise. The dither seed lives in the raster and passes from row to row,
 * so rows are drawn in the order given unless they carry their own seed. The remaining functions
 * answer, from the mode and direct flag alone, how a span may be reordered or split and where its
 * dither then resumes.
 */
#include "qel_render/software/spans.hpp"

#include "qel_render/software/plain_spans.hpp"
#include "qel_render/software/span_kernels.hpp"

namespace qel_render::software::span {

void SpanFiller::operator()(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                            std::span<const SpanRow> rows) const {
  if (fast != nullptr) return fast(raster, target, context, rows, plain);
  for (const SpanRow& row : rows) plain_row(plain, raster, target, context, row);
}

void plain_row(RowFiller plain, SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
               const SpanRow& row) {
  // Must precede the draw, which starts from the raster's seed; a negative value keeps what the
  // previous row left there.
  if (row.seed >= 0) raster.dither_seed = static_cast<std::uint16_t>(row.seed);
  if (row.x0 == context.clip.x0 && row.x1 == context.clip.x1) {
    plain(raster, target, context, row.left, row.right, row.y, row.row_stack);
    return;
  }
  // The shared context is const, so a narrowed row pays for a copy. The edges are passed on whole;
  // only the clip columns shrink.
  scan::ScanContext part = context;
  part.clip.x0 = row.x0;
  part.clip.x1 = row.x1;
  plain(raster, target, part, row.left, row.right, row.y, row.row_stack);
}

SpanFiller filler_for(std::uint8_t mode, bool direct) {
  SpanFiller filler{nullptr, plain::filler_for(mode, direct)};
  if (const kernels::Kernels* k = kernels::active()) {
    // Tested before `direct`, so both tables share this kernel. A null kernel leaves `fast` null,
    // and the call operator then goes row by row.
    if (mode == 2 || mode == 14) {
      filler.fast = k->gouraud;
    } else if (!direct && mode < k->palette.size()) {
      filler.fast = k->palette[mode];
    }
  }
  return filler;
}

bool writes_whole_span(std::uint8_t mode, bool direct) {
  switch (mode) {
    case 0:   // flat
    case 1:   // tint
    case 2:   // Gouraud
    case 14:  // Gouraud: the translucent flag changes nothing
    case 4:   // textured, shaded and fogged, opaque and without colour key
    case 5:
    case 6:
    case 7:
      return true;
    case 16:  // 16-bit texels halve without reading the frame
    case 17:
    case 18:
    case 19:
    case 28:
    case 29:
    case 30:
    case 31:
      return direct;
    default:
      return false;
  }
}

// Mode 19 gives 7 and runs leftward; mode 14 gives 2 and runs rightward.
bool draws_right_to_left(std::uint8_t mode, bool direct) { return !direct && mode % 12 >= 4; }

SeedSteps SeedSteps::of(std::uint8_t mode, bool direct) {
  if (direct) return {};
  switch (mode) {
    case 6:  // the register's low half: times 9 a pixel
    case 10:
      return {1, 0};
    case 7:  // times 9 at the start, then times 81 a pixel
    case 11:
    case 19:
    case 23:
      return {2, 1};
    default:
      return {};
  }
}

DitherStart dither_ahead(std::uint8_t mode, bool direct, std::uint16_t seed, std::uint32_t row_stack,
                         std::int32_t count) {
  // A negative count must stop here: cast to unsigned, it would become a huge exponent.
  if (direct || count <= 0) return {seed, row_stack};
  const auto n = static_cast<std::uint32_t>(count);
  switch (mode) {
    case 6: {
      // The whole 32-bit register, whose high half is the row's stack value.
      std::uint32_t reg = (row_stack & 0xFFFF0000u) | seed;
      std::uint32_t factor = 9;
      // Square and multiply: n = 5 (binary 101) multiplies by 9 and by 9^4.
      for (std::uint32_t k = n; k != 0; k >>= 1) {
        if ((k & 1) != 0) reg *= factor;
        factor *= factor;
      }
      // Carries out of the seed reach the high half: seed 0x2000 times 9 is 0x12000, which leaves
      // the seed at 0x2000 and adds 1 above it.
      return {static_cast<std::uint16_t>(reg), (reg & 0xFFFF0000u) | (row_stack & 0xFFFFu)};
    }
    case 10:
      return {static_cast<std::uint16_t>(seed * NINE_TO(n)), row_stack};
    case 7:  // the register moves on by 81 a pixel
    case 11:
    case 19:
    case 23:
      // Leaves out the starting factor that SeedSteps counts: three pixels give 9^6 here but 9^7
      // there.
      return {static_cast<std::uint16_t>(seed * NINE_TO(2 * n)), row_stack};
    default:
      return {seed, row_stack};
  }
}

namespace raw {

// Forwards directly to the plain version, without consulting the active kernels.
void lit(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
         const Vertex& right, std::int32_t y, bool colour_key, bool halve) {
  plain::lit(raster, target, context, left, right, y, colour_key, halve);
}

void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, bool colour_key, bool halve) {
  plain::fogged(raster, target, context, left, right, y, colour_key, halve);
}

}  // namespace raw

}  // namespace qel_render::software::span
