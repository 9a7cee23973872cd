#include "qel_render/software/spans.hpp"

#include "qel_render/software/plain_spans.hpp"
#include "qel_render/software/span_kernels.hpp"

namespace qel_render::software::span {

void SpanFiller::operator()(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                            std::span<const SpanRow> rows) const {
  if (fast != nullptr) return fast(raster, target, context, rows, plain);
  for (const SpanRow& row : rows) plain(raster, target, context, row.left, row.right, row.y, row.row_stack);
}

SpanFiller filler_for(std::uint8_t mode, bool direct) {
  SpanFiller filler{nullptr, plain::filler_for(mode, direct)};
  if (const kernels::Kernels* k = kernels::active()) {
    if (mode == 2 || mode == 14) {
      filler.fast = k->gouraud;
    } else if (!direct && mode < k->palette.size()) {
      filler.fast = k->palette[mode];
    }
  }
  return filler;
}

namespace raw {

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
