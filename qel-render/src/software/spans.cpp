#include "qel_render/software/spans.hpp"

#include <array>

#include "qel_render/software/plain_spans.hpp"
#include "qel_render/software/span_kernels.hpp"

namespace qel_render::software::span {

namespace {

constexpr std::int32_t TABLED_WIDTHS = 1024;
constexpr auto RECIPROCALS = [] {
  std::array<std::int32_t, TABLED_WIDTHS + 1> r{};
  for (std::int32_t n = 1; n <= TABLED_WIDTHS; ++n) r[static_cast<std::size_t>(n)] = fixed::reciprocal(n);
  return r;
}();

}  // namespace

std::int32_t span_reciprocal(std::int32_t width) {
  // The first release stepped spans wider than 640 pixels with words of its
  // own code; every width takes the true reciprocal here.
  if (width > 0 && width <= TABLED_WIDTHS) return RECIPROCALS[static_cast<std::size_t>(width)];
  return fixed::reciprocal(width);
}

SpanFiller filler_for(std::uint8_t mode, bool direct) {
  if (const kernels::Kernels* k = kernels::active()) {
    if (mode == 2 || mode == 14) return k->gouraud;
    if (!direct && mode < k->palette.size() && k->palette[mode] != nullptr) return k->palette[mode];
  }
  return plain::filler_for(mode, direct);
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
