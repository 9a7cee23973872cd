#pragma once

// Span fillers: one horizontal run of pixels between two edges. The span mode
// (0..35) and the direct-colour flag of the raster choose the filler; the three
// families are solid colour, palette texels and 16-bit (direct) texels.

#include <cstdint>

#include "qel_render/software/attributes.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/scan.hpp"

namespace qel_render::software::span {

using SpanFiller = void (*)(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                            const Vertex& left, const Vertex& right, std::int32_t y, std::uint32_t row_stack);

// The filler bound to `mode` in the palette table (`direct` false) or the
// direct-colour table. A mode bound to no filler is an internal fault.
SpanFiller filler_for(std::uint8_t mode, bool direct);

// The reciprocal that steps the attributes of a span `width` pixels wide.
std::int32_t span_reciprocal(std::int32_t width);

namespace raw {
// 16-bit texels with the interpolated red, green and blue light added.
void lit(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
         const Vertex& right, std::int32_t y, bool colour_key, bool halve);
// As `lit`, with the fog ramp entry of the interpolated fog added, saturated.
void fogged(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context, const Vertex& left,
            const Vertex& right, std::int32_t y, bool colour_key, bool halve);
}  // namespace raw

}  // namespace qel_render::software::span
