#pragma once

// The draws of one queue flush. Polygons whose spans write every pixel without
// reading the frame are held back; a run of them is drawn last one first when
// a primitive that reads the frame (or anything other than a polygon) comes,
// and at the end, each writing only the pixels no later one writes. The frame
// ends as it would have in queue order, but a pixel drawn over many times is
// worked out once.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qel_render/software/coverage.hpp"
#include "qel_render/software/raster.hpp"

namespace qel_render::software {

class DrawBatch {
 public:
  DrawBatch();
  ~DrawBatch();
  DrawBatch(const DrawBatch&) = delete;
  DrawBatch& operator=(const DrawBatch&) = delete;

  // Forgets whatever a draw that stopped half-way left held.
  void begin() { held_.clear(); }
  // As `raster.draw`, or holds the polygon back. The raster's state moves on as
  // if it had drawn; the materials a held polygon names must stay until `finish`.
  void draw(SoftwareRaster& raster, FillSlot slot, std::span<const std::uint8_t> payload, const FrameTarget& target,
            const MaterialSource& materials, WordImageSource& word_images);
  // Draws whatever is held.
  void finish(const SoftwareRaster& raster);

 private:
  // A held polygon as its record loaded it, with the raster state its scan reads.
  struct Held {
    PreparedPolygon polygon;
    std::array<Vertex, 4> corners;
    ClipRect clip;
    std::uint32_t flat_colour;
    std::uint32_t tint_colour;
    std::uint32_t fog_colour;
    std::uint8_t span_mode;
    std::uint8_t direct_colour;
    std::uint8_t span_colour_flag;
  };

  std::vector<Held> held_;
  FrameTarget target_;  // the frame the held polygons are drawn into
  // Draws the held polygons, so that the raster the caller draws with keeps
  // the state of the last record it was handed.
  std::unique_ptr<SoftwareRaster> replay_;
  Coverage coverage_;
};

}  // namespace qel_render::software
