#pragma once

// The painter of the software backend: a model node's painter program run
// across nested nodes. A node's program orders its faces, edges, billboards,
// depth groups and the attach points of its children; a child submitted
// between its parent's body and the parent's end is queued at its attach
// point, so that the parent's primitives before that point come first.

#include <cstdint>
#include <vector>

#include "qel_formats/models/painter.hpp"
#include "qel_render/software/model_primitives.hpp"

namespace qel_render::sw_painter {

using qel_formats::models::painter::ModelPainterOp;
using software::QueueResult;
using software::model::ModelScene;
using software::model::PreparedBillboards;
using software::model::PreparedNode;

enum class RunMode : std::uint8_t {
  ToAttachPoint = 0,  // stop before the next attach point
  ThroughKey = 1,     // run through the attach point of the given key, skipping others
  ToEnd = 2,          // run to the end, skipping attach points
};

class PainterStack {
 public:
  // One node on the stack.
  struct Frame {
    std::vector<ModelPainterOp> program;
    bool has_node = false;  // false: nothing of the node is drawn
    PreparedNode node;
    bool has_billboards = false;
    PreparedBillboards billboards;
    // Where depth keys of the node's groups are seen from.
    ModelScene scene;
    std::array<float, 9> rotation{};
    camera::Vec3 position{};
    float scale_factor = 1.0f;
    std::size_t cursor = 0;
    bool awaiting_billboards = true;
  };

  bool empty() const { return depth_ == 0; }
  std::size_t depth() const { return depth_; }
  Frame& top() { return frames_[depth_ - 1]; }
  // A frame not yet on the stack whose lists keep their storage from earlier
  // nodes: the next node is prepared into it, then pushed. Ending nodes in
  // between leaves it alone.
  Frame& spare();
  // Puts the spare frame on the stack, ready to run from its first op.
  void push_spare();

  QueueResult run(software::PrimitiveQueue& queue, RunMode mode, std::uint32_t key = 0);
  // Ends the top node: its billboards (if none came) and the rest of its
  // program, then pops it. When the stack empties, every group its nodes left
  // open is closed.
  QueueResult end_node(software::PrimitiveQueue& queue);
  // The node's billboards arrived (or none): the top node runs to its first attach point.
  QueueResult attach_billboards(software::PrimitiveQueue& queue, bool present, PreparedBillboards& billboards);
  // Ends every node, keeping the first error.
  QueueResult settle(software::PrimitiveQueue& queue);

 private:
  // The depth key of a group, or nothing for a group without one.
  std::optional<std::int32_t> group_key(const Frame& frame,
                                        const qel_formats::models::painter::ModelPainterDepthKey& key) const;

  std::vector<Frame> frames_;  // [0, depth_) on the stack, the rest kept for reuse
  std::size_t depth_ = 0;
  std::size_t spare_at_ = 0;
  // One per group opened by a program: whether a queue group stands behind it.
  std::vector<bool> markers_;
};

}  // namespace qel_render::sw_painter
