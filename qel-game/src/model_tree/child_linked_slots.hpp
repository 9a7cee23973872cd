#pragma once

// The parent slots a child model inherits, carried into the child's own
// coordinates: what the child's linked_model slots read.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"

namespace qel_game::model_tree {

// The display's shape, for parent slots 1 and 2 that a wide display stretches.
struct DisplayAspect {
  bool stretch = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One pair (side 0, side 1) per parent slot the child inherits, resolved in
// the parent with the drawing's phases and the child's own, then moved to the
// child's origin and turned into its axes.
std::vector<qel_formats::models::vertex::LinkedSlotPair> build_child_linked_slots(
    const qel_formats::models::ModelEntry& parent, const native_model_frame::ModelInstance& child,
    const native_model_frame::DrawPhases& phases, const DisplayAspect& aspect,
    std::span<const qel_formats::models::vertex::LinkedSlotPair> parent_linked,
    qel_formats::models::vertex::ModelVertexResolver* resolver);

}  // namespace qel_game::model_tree
