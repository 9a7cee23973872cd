#include "qel_render/software/spans.hpp"

#include "qel_render/software/plain_spans.hpp"

namespace qel_render::software::span {

std::int32_t span_reciprocal(std::int32_t width) {
  // The first release stepped spans wider than 640 pixels with words of its
  // own code; every width takes the true reciprocal here.
  return fixed::reciprocal(width);
}

SpanFiller filler_for(std::uint8_t mode, bool direct) { return plain::filler_for(mode, direct); }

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
