#pragma once

// What walking one node of a model tree asks of an actor's external frame,
// worked out once per model instead of once per actor.
//
// Walking a node runs the model's drawing program and resolves the slots that
// drawing would resolve; of all that, only the external-frame parameters it
// asks for (in the order first asked) and the child instances are seen
// outside the node. Which parameters are asked, and when, follows from the
// model's data, its phases and the slots it inherits, except where the walk
// looks at an answer: a painter list ends at its first slot without a point,
// a face whose polygon lost a corner asks for no more corners, a beam stops at
// the water or the near plane. A plan is kept only where it can show that
// such looks change nothing: the model has no slots that the surface or
// jitter answer, draws no beams, anchors and orients its children only on
// slots no actor answers, and asks for the same parameters in the same order
// whether every external-frame slot resolves or none does (every look ends a
// run of requests at the first slot without an answer, so any actor's
// answers lie between those two). Otherwise the node is walked in full.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"

namespace qel_game::model_tree {

// One external-frame slot first resolved by the node, with its parameter.
struct ExternalRequest {
  std::uint16_t slot = 0;
  std::uint16_t parameter = 0;
  friend constexpr bool operator==(const ExternalRequest&, const ExternalRequest&) = default;
};

struct NodeRequestPlan {
  // False: the requests may depend on the actor, so the node must be walked in full.
  bool replayable = false;
  std::vector<ExternalRequest> requests;
  std::vector<native_model_frame::ModelInstance> children;
  // The slots each child inherits (the same for every actor, as the children are).
  std::vector<std::vector<qel_formats::models::vertex::LinkedSlotPair>> child_linked;

  // The plan of `model`'s node walked with `phases` and `linked`, with a
  // native frame (`native`) or without.
  static NodeRequestPlan make(const qel_formats::models::ModelEntry& model,
                              const native_model_frame::DrawPhases& phases,
                              std::span<const qel_formats::models::vertex::LinkedSlotPair> linked, bool native);
};

// The plans of a model tree, node by node, made as the walks first reach them.
struct PlannedNode {
  std::uint64_t model = 0;
  bool loaded = false;  // the model was in the cache when the plan was made
  NodeRequestPlan plan;
  // Per child, its node walked without and with a native frame.
  std::vector<std::array<std::unique_ptr<PlannedNode>, 2>> children;
};

}  // namespace qel_game::model_tree
