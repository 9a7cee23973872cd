#pragma once

// The model drawing program: a vector of 16-bit words run once per drawing
// context. It decides which faces, edges and billboards a model shows, which
// child models hang where, and the painter order, depending on the model's
// variables and on which side of its planes the viewer stands.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_formats/models/painter.hpp"
#include "qel_formats/models/primitives.hpp"
#include "qel_formats/models/variables.hpp"
#include "qel_formats/models/vertex.hpp"

namespace qel_formats::models {

// At most this many instructions run.
inline constexpr std::uint32_t STEP_LIMIT = 400000;
// Bound on the rest of a run's work: words that list, skip and link
// instructions walk or copy, transform-log entries copied into instances, and
// slot computations. A loop through a view branch can repeat a long list or a
// long slot chain up to the step limit; this ends such runs in reasonable time
// and memory. A run that reaches it counts as stopped by the step limit.
inline constexpr std::uint64_t RUN_WORK_LIMIT = std::uint64_t{1} << 20;

struct RawStream {
  std::vector<RawFace> faces;
  std::vector<RawEdge> edges;
  std::vector<RawBillboard> billboards;
  std::vector<RawInstance> instances;
  std::vector<painter::ModelPainterOp> painter_ops;
  // 1 when the run executed a view branch instruction, tested or not.
  std::uint8_t view_dependent = 0;
  bool operator==(const RawStream&) const = default;
};

struct InterpretResult {
  RawStream stream;
  // The working copy of the context's variables as the run left it.
  VariableBanks variables;
};

// Runs a drawing program from its first word. Never fails: a malformed
// program ends the run early, keeping what it produced, and most reasons are
// counted in the statistics.
InterpretResult interpret(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                          std::span<const VertexSlot> slots, std::span<const ModelPlane> planes, StreamStats& stats);
// The same through the caller's slot memo, which is emptied first and left
// holding what the run resolved since its last variable write (against the
// variables the run returns), so that materialisation can go on from it.
// `room` is emptied and becomes the result's stream, so that a caller that
// hands the last result's stream back in reuses its lists.
InterpretResult interpret(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                          std::span<const VertexSlot> slots, std::span<const ModelPlane> planes, StreamStats& stats,
                          vertex::PainterSlotCache& slot_cache, RawStream room = {});

}  // namespace qel_formats::models
