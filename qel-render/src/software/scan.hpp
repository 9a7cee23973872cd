#pragma once

// Polygon scan conversion: the polygon loaded into the raster's vertex pool is
// cut at the clip rectangle by splitting its edge chains, then stepped row by
// row in fixed point and filled with horizontal spans.

#include <cstdint>

#include "qel_render/software/attributes.hpp"
#include "qel_render/software/raster.hpp"

namespace qel_render::software::scan {

// What the spans need beside the raster's own state.
struct ScanContext {
  MaterialView material;         // the bound material of textured modes
  ClipRect clip;                 // the raster's clip rectangle, limited to the target
  Coverage* coverage = nullptr;  // when set, covered pixels are left as they are
};

// Draws the polygon whose corners are pool vertices 0..corners-1. `stack` is
// the first release's stack value of the call, which seeds one dither.
void scan_polygon(SoftwareRaster& raster, unsigned corners, const FrameTarget& target, const ScanContext& context,
                  std::uint32_t stack);

// Rebuilds the raster's two chains so that nothing of them lies above the top
// or outside the side columns of the clip rectangle: the parts outside a column
// become vertical runs on it. False when nothing remains.
bool clip_chains(SoftwareRaster& raster, attr::AttributeClass c, const ClipRect& clip);

// Steps the raster's two chains row by row and draws a span on every row.
void fill_chains(SoftwareRaster& raster, attr::AttributeClass c, const FrameTarget& target, const ScanContext& context,
                 std::uint32_t stack);

}  // namespace qel_render::software::scan
