/*
 * Feeds model nodes into a primitive queue from a stack of reusable frames, resuming each node's
 * op list where it last paused. A node is prepared in spare(), pushed by push_spare(), run to its
 * first attach point by attach_billboards() and finished by end_node(), with children pushed and
 * ended in between. The frame's cursor carries progress from one run to the next, while markers_
 * is shared by the whole stack and pairs group ends with group begins. The renderer methods at the
 * end keep at most one ordered-run group open.
 */
#include "qel_render/sw_painter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/sw_backend.hpp"

namespace qel_render::sw_painter {

namespace fm = qel_formats::fixed_math;
namespace painter = qel_formats::models::painter;
using qel_core::Overloaded;
using software::QueueError;

namespace {

// Keeps the first error of a sequence of steps that all run.
void keep(QueueResult& first, const QueueResult& next) {
  if (first && !next) first = next;
}

}  // namespace

// Growing frames_ can move every frame, so a reference from top() must not be held across this
// call.
PainterStack::Frame& PainterStack::spare() {
  if (frames_.size() <= depth_) frames_.resize(depth_ + 1);
  spare_at_ = depth_;
  return frames_[depth_];
}

// Needs a spare() call before each push, since after a push spare_at_ names the live top. If the
// spare was handed out at depth 2 and one node has ended since, frame 2 is swapped into slot 1 and
// the ended node's lists go to slot 2 for reuse.
void PainterStack::push_spare() {
  // Nodes ended since the spare was handed out leave it above the stack's top.
  if (spare_at_ != depth_) std::swap(frames_[spare_at_], frames_[depth_]);
  spare_at_ = depth_;
  Frame& f = frames_[depth_];
  f.cursor = 0;
  f.awaiting_billboards = true;
  f.has_billboards = false;
  ++depth_;
}

std::optional<std::int32_t> PainterStack::group_key(const Frame& frame,
                                                    const painter::ModelPainterDepthKey& key) const {
  // The depth of a model point: placed by the node's transform, seen from the node.
  const auto depth_of = [&](const std::array<double, 3>& p) {
    const auto& r = frame.rotation;
    const float s = frame.scale_factor;
    const float x = fm::narrow_to_f32(p[0]) * s, y = fm::narrow_to_f32(p[1]) * s, z = fm::narrow_to_f32(p[2]) * s;
    const camera::Vec3 world = {frame.position[0] + (r[0] * x + r[1] * y + r[2] * z),
                                frame.position[1] + (r[3] * x + r[4] * y + r[5] * z),
                                frame.position[2] + (r[6] * x + r[7] * y + r[8] * z)};
    return frame.scene.node_view_raw(frame.position, world)[2];
  };
  return std::visit(Overloaded{
                        [](const painter::Native& k) -> std::optional<std::int32_t> { return k.depth; },
                        [](const painter::Fixed& k) -> std::optional<std::int32_t> { return k.depth; },
                        [&](const painter::Point& k) -> std::optional<std::int32_t> {
                          // The bias is scaled with the node: depth 100, bias 3 and scale 2 give
                          // 106. The saturating conversion keeps huge values in range.
                          const float biased = static_cast<float>(depth_of(k.position)) +
                                               static_cast<float>(k.bias) * frame.scale_factor;
                          return fm::saturating_f32_to_i32(std::round(biased));
                        },
                        [&](const painter::NearestOf& k) -> std::optional<std::int32_t> {
                          std::int32_t nearest = std::numeric_limits<std::int32_t>::max();
                          for (const auto& p : k.points) nearest = std::min(nearest, depth_of(p));
                          return nearest;
                        },
                        [&](const painter::FarthestOf& k) -> std::optional<std::int32_t> {
                          // One above INT32_MIN, the key of mode 1 ordered runs, so an empty point
                          // list does not share that key.
                          std::int32_t farthest = std::numeric_limits<std::int32_t>::min() + 1;
                          for (const auto& p : k.points) farthest = std::max(farthest, depth_of(p));
                          return farthest;
                        },
                        [](const painter::Unresolved&) -> std::optional<std::int32_t> { return std::nullopt; },
                    },
                    key);
}

// Resumes at the cursor and works until the mode stops it, the ops run out or an op fails. A
// failing op leaves the cursor on itself, so the next run begins with that op again.
QueueResult PainterStack::run(software::PrimitiveQueue& queue, RunMode mode, std::uint32_t key) {
  if (depth_ == 0) return {};
  Frame& f = top();
  // Such a node queues nothing but still occupies its frame, so that each end_node() pops the node
  // it belongs to.
  if (!f.has_node) return {};
  if (f.program.empty()) {
    // No program: the whole node once, in list order.
    if (f.cursor != 0) return {};
    if (auto done = f.node.emit_all(queue); !done) return done;
    if (f.has_billboards) {
      if (auto done = f.billboards.emit_all(queue); !done) return done;
    }
    f.cursor = 1;
    return {};
  }
  while (f.cursor < f.program.size()) {
    QueueResult result;
    bool stop = false;
    std::visit(Overloaded{
                   [&](const painter::FaceRange& r) {
                     const std::size_t end = std::min<std::size_t>(r.end, f.node.faces.size());
                     for (std::size_t i = r.first; i < end && result; ++i) result = f.node.emit_face(queue, i);
                   },
                   [&](const painter::Edge& e) { result = f.node.emit_edge(queue, e.index); },
                   [&](const painter::Billboard& b) {
                     if (f.has_billboards) result = f.billboards.emit(queue, b.index);
                   },
                   [&](const painter::Instance& attach) {
                     // Stopping here leaves the cursor on the attach point, so repeating this mode
                     // goes no further. ThroughKey steps past its match first, and the next run
                     // continues behind it; a key that matches nothing runs the program to its
                     // end.
                     if (mode == RunMode::ToAttachPoint) {
                       stop = true;
                     } else if (mode == RunMode::ThroughKey && attach.index == key) {
                       ++f.cursor;
                       stop = true;
                     }
                   },
                   [&](const painter::BeginGroup& g) {
                     const std::optional<std::int32_t> depth = group_key(f, g.key);
                     if (!depth) {
                       // The false marker lets the matching EndGroup pop its own entry without
                       // closing a queue group that an outer BeginGroup opened.
                       markers_.push_back(false);
                       return;
                     }
                     const bool arrival = g.group_kind != 0;
                     result = queue.begin_group(
                         *depth, arrival ? software::ARRIVAL_GROUP_HANDLER : software::SORTED_GROUP_HANDLER, !arrival);
                     if (result) markers_.push_back(true);
                   },
                   [&](const painter::EndGroup&) {
                     if (markers_.empty()) return;
                     const bool opened = markers_.back();
                     markers_.pop_back();
                     if (opened && !queue.end_group()) result = std::unexpected(QueueError::EndAtRoot);
                   },
               },
               f.program[f.cursor]);
    if (!result) return result;
    if (stop) return {};
    ++f.cursor;
  }
  return {};
}

QueueResult PainterStack::end_node(software::PrimitiveQueue& queue) {
  if (depth_ == 0) return {};
  QueueResult first;
  Frame& f = top();
  if (f.awaiting_billboards) {
    f.awaiting_billboards = false;
    f.has_billboards = false;
    keep(first, run(queue, RunMode::ToAttachPoint));
  }
  keep(first, run(queue, RunMode::ToEnd));
  // The node goes whatever failed: a node left on the stack would be drawn
  // again after the flush, into the next frame.
  --depth_;
  // Markers can outlive the node that pushed them, so leftovers are closed only once no node
  // remains, innermost first.
  if (depth_ == 0) {
    while (!markers_.empty()) {
      const bool opened = markers_.back();
      markers_.pop_back();
      if (opened && !queue.end_group()) keep(first, std::unexpected(QueueError::EndAtRoot));
    }
  }
  return first;
}

QueueResult PainterStack::attach_billboards(software::PrimitiveQueue& queue, bool present,
                                            PreparedBillboards& billboards) {
  if (depth_ == 0) return {};
  Frame& f = top();
  if (present) std::swap(f.billboards, billboards);
  f.has_billboards = present;
  f.awaiting_billboards = false;
  return run(queue, RunMode::ToAttachPoint);
}

QueueResult PainterStack::settle(software::PrimitiveQueue& queue) {
  QueueResult first;
  while (depth_ != 0) keep(first, end_node(queue));
  return first;
}

}  // namespace qel_render::sw_painter

namespace qel_render::sw_backend {

// Consecutive calls with one key share a group: keys 7, 7 and 9 under mode 2 open two groups, the
// first closed when 9 arrives. Mode 0 ends the run. If opening fails, the run stays marked closed
// and the next call with a nonzero mode tries again.
void SoftwareRenderer::enter_ordered_run(std::uint32_t mode, std::int32_t key) {
  if (mode != 0) {
    // Mode 1 keys the run with the smallest key: drawn after the rest of its list.
    const std::int32_t run_key = mode == 1 ? std::numeric_limits<std::int32_t>::min() : key;
    if (ordered_run_open_ && ordered_run_key_ == run_key) return;
    close_ordered_run();
    if (auto opened = queue_.begin_group(run_key, software::ARRIVAL_GROUP_HANDLER, false); !opened) {
      report_queue_error(opened.error(), QueueReport::Models);
      return;
    }
    ordered_run_open_ = true;
    ordered_run_key_ = run_key;
    return;
  }
  close_ordered_run();
}

void SoftwareRenderer::close_ordered_run() {
  if (!ordered_run_open_) return;
  // Cleared before the queue is asked, so a failed close is reported once and not repeated by the
  // next call.
  ordered_run_open_ = false;
  if (auto closed = queue_.end_group(); !closed) report_queue_error(closed.error(), QueueReport::Models);
}

}  // namespace qel_render::sw_backend
