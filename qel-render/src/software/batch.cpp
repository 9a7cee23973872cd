#include "qel_render/software/batch.hpp"

#include "qel_render/software/spans.hpp"

namespace qel_render::software {

namespace {

bool same_frame(const FrameTarget& a, const FrameTarget& b) {
  return a.pixels.data() == b.pixels.data() && a.pixels.size() == b.pixels.size() && a.pitch == b.pitch &&
         a.width == b.width && a.height == b.height;
}

}  // namespace

DrawBatch::DrawBatch() : replay_(std::make_unique<SoftwareRaster>()) {}
DrawBatch::~DrawBatch() = default;

void DrawBatch::draw(SoftwareRaster& raster, FillSlot slot, std::span<const std::uint8_t> payload,
                     const FrameTarget& target, const MaterialSource& materials, WordImageSource& word_images) {
  if (!held_.empty() && !same_frame(target, target_)) finish(raster, materials);
  if (corner_count(slot) == 0) {
    // A clip change only changes state, which the held polygons keep their own of.
    if (slot != FillSlot::SetClip) finish(raster, materials);
    raster.draw(slot, payload, target, materials, word_images);
    return;
  }
  const ClipRect clip = raster.clip;
  const std::uint8_t flag = raster.span_colour_flag;
  const PreparedPolygon polygon = raster.prepare(slot, payload, materials);
  if (span::writes_whole_span(raster.span_mode, raster.direct_colour != 0)) {
    if (held_.empty()) target_ = target;
    held_.push_back({slot, payload, clip, flag});
    return;
  }
  finish(raster, materials);
  raster.scan_prepared(polygon, target);
}

void DrawBatch::finish(const SoftwareRaster& raster, const MaterialSource& materials) {
  if (held_.empty()) return;
  SoftwareRaster& replay = *replay_;
  replay.channels = raster.channels;
  replay.handler_stack = raster.handler_stack;
  coverage_.reset(target_.width, target_.height);
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    replay.clip = it->clip;
    replay.span_colour_flag = it->span_colour_flag;
    replay.scan_prepared(replay.prepare(it->slot, it->payload, materials), target_, &coverage_);
    coverage_.commit();
  }
  held_.clear();
}

}  // namespace qel_render::software
