#pragma once

// The span fillers one pixel at a time, exactly as the rule of each span kind
// reads. The fast fillers (spans.hpp) hand them every span they do not take
// themselves: spans that read outside their material, fog indexes that may
// leave the ramp, and the kinds without a fast form.

#include <cstdint>

#include "qel_render/software/spans.hpp"

namespace qel_render::software::span::plain {

// The plain filler bound to `mode` in the palette table (`direct` false) or the
// direct-colour table. A mode bound to no filler is an internal fault.
RowFiller filler_for(std::uint8_t mode, bool direct);

// The direct-colour lit and fogged spans (see `span::raw`).
void lit(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
         const Vertex& right, std::int32_t y, bool colour_key, bool halve);
void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, bool colour_key, bool halve);

}  // namespace qel_render::software::span::plain
