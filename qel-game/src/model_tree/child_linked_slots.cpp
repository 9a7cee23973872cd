/*
 * Resolves in the parent the slots named by a child's link words and carries each position found
 * into the child's coordinates. The stretch comes first, in the parent's axes, then the move to
 * the child's anchor and last the turn by its basis; another order would give other points.
 */
#include "qel_game/model_tree/child_linked_slots.hpp"

#include <algorithm>

#include "qel_game/model_tree/external_frame.hpp"

namespace qel_game::model_tree {

std::vector<qel_formats::models::vertex::LinkedSlotPair> build_child_linked_slots(
    const qel_formats::models::ModelEntry& parent, const native_model_frame::ModelInstance& child,
    const native_model_frame::DrawPhases& phases, const DisplayAspect& aspect,
    std::span<const qel_formats::models::vertex::LinkedSlotPair> parent_linked,
    qel_formats::models::vertex::ModelVertexResolver* resolver) {
  qel_formats::models::vertex::ModelContext context;
  context.variables = banks_of(native_model_frame::phase_table(phases, child.word_snapshot));
  context.linked_slots = parent_linked;
  context.resolver = resolver;
  const auto reads_as_one = [](std::uint32_t v) { return static_cast<double>(v == 0 ? 1 : v); };
  // A size of 0 counts as 1, and the factor never falls below 1: 1920 x 1080 gives 5760 / 4320 =
  // 1.333, 640 x 480 gives 1.
  const double stretch = std::max(1.0, (reads_as_one(aspect.width) * 3) / (reads_as_one(aspect.height) * 4));
  const auto& b = child.basis;

  std::vector<qel_formats::models::vertex::LinkedSlotPair> out;
  // Entry 0 is passed over, so link word i fills out[i - 1], even when neither side resolves.
  for (std::size_t i = 1; i < child.link_words.size(); ++i) {
    const std::uint16_t j = child.link_words[i];
    auto& pair = out.emplace_back();
    pair[0] = parent.resolve_slot_with_context(j, context);
    // Flipping the lowest bit names the other side of the same slot.
    pair[1] = parent.resolve_slot_with_context(static_cast<std::uint16_t>(j ^ 1u), context);
    for (auto& side : pair) {
      if (!side) continue;
      qel_formats::models::Vec3d p = side->position;
      if (aspect.stretch && j >= 2 && j <= 5) p[0] *= stretch;
      if (child.anchor_position) {
        for (std::size_t k = 0; k < 3; ++k) p[k] -= (*child.anchor_position)[k];
      }
      for (std::size_t k = 0; k < 3; ++k) side->position[k] = p[0] * b[k] + p[1] * b[3 + k] + p[2] * b[6 + k];
    }
  }
  return out;
}

}  // namespace qel_game::model_tree
