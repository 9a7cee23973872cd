/*
 * Holds back polygons that overwrite their whole spans and later draws the run newest first, with
 * a coverage map to keep older ones off pixels already written. Every record still goes through
 * the caller's raster, so its state moves on, while a held entry keeps a copy of what the later
 * scan reads. The entries are replayed on a second raster, and finish has to follow the last draw.
 */
#include "qel_render/software/batch.hpp"

#include <algorithm>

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
  // One target_ serves the whole run, so a change of frame first draws out what is held.
  if (!held_.empty() && !same_frame(target, target_)) finish(raster);
  if (corner_count(slot) == 0) {
    // A clip change only changes state, which the held polygons keep their own of.
    if (slot != FillSlot::SetClip) finish(raster);
    raster.draw(slot, payload, target, materials, word_images);
    return;
  }
  const PreparedPolygon polygon = raster.prepare(slot, payload, materials);
  if (span::writes_whole_span(raster.span_mode, raster.direct_colour != 0)) {
    if (held_.empty()) target_ = target;
    Held& held = held_.emplace_back();
    held.polygon = polygon;
    std::copy_n(raster.pool.begin(), polygon.corners, held.corners.begin());
    held.clip = raster.clip;
    held.flat_colour = raster.flat_colour;
    held.tint_colour = raster.tint_colour;
    held.fog_colour = raster.fog_ramp.colour;
    held.span_mode = raster.span_mode;
    held.direct_colour = raster.direct_colour;
    held.span_colour_flag = raster.span_colour_flag;
    return;
  }
  // The corners prepare left in raster.pool survive this, as finish draws with replay_ and takes
  // the raster as const.
  finish(raster);
  raster.scan_prepared(polygon, target);
}

void DrawBatch::finish(const SoftwareRaster& raster) {
  if (held_.empty()) return;
  SoftwareRaster& replay = *replay_;
  replay.channels = raster.channels;
  replay.handler_stack = raster.handler_stack;
  coverage_.reset(target_.width, target_.height);
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    std::copy_n(it->corners.begin(), it->polygon.corners, replay.pool.begin());
    replay.clip = it->clip;
    replay.flat_colour = it->flat_colour;
    replay.tint_colour = it->tint_colour;
    replay.fog_ramp.select(replay.channels, it->fog_colour);
    replay.span_mode = it->span_mode;
    replay.direct_colour = it->direct_colour;
    replay.span_colour_flag = it->span_colour_flag;
    replay.scan_prepared(it->polygon, target_, &coverage_);
    // Covering held during a scan counts only from the commit on, so this comes before the next
    // older polygon.
    coverage_.commit();
  }
  held_.clear();
}

}  // namespace qel_render::software
