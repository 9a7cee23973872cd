#pragma once

// A model walked for its child instances alone, as a walk over a model tree
// needs it when it draws nothing: the drawing program runs and every slot that
// materialisation resolves is resolved, in the same order and through the
// context's resolver, so that the resolver meets the same requests (external
// frames, jitter, pinned points) as when the model is materialised. No vertex
// pool, faces, edges, billboards or painter operations are built.

#include <span>
#include <vector>

#include "qel_formats/models/interpreter.hpp"
#include "qel_formats/models/materialize.hpp"

namespace qel_formats::models {

// The run of interpret() that keeps no painter operations; it resolves every
// slot their depth keys need all the same, in the same order. The run's
// stream goes to `out` (emptied first, its lists keeping their room) and its
// final variables to `variables`.
void interpret_without_painter_ops(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                                   std::span<const VertexSlot> slots, std::span<const ModelPlane> planes,
                                   StreamStats& stats, vertex::PainterSlotCache& slot_cache, RawStream& out,
                                   VariableBanks& variables);

// The child instances of the model in the context (replacing what
// `instances` held), with the requests of materialize_into_with_context.
void materialize_instances_with_context(std::vector<ModelInstance>& instances, const ModelProgram& model,
                                        const vertex::ModelContext& context, StreamStats& stats,
                                        MaterializationWorkspace& workspace);

}  // namespace qel_formats::models
