#include "qel_game/model_tree/transform_plan.hpp"

#include <algorithm>

#include "qel_formats/models/materialize_instances.hpp"
#include "qel_formats/models/slot_operands.hpp"
#include "qel_game/model_tree/child_linked_slots.hpp"
#include "qel_game/model_tree/external_frame.hpp"

namespace qel_game::model_tree {

namespace {

namespace vk = qel_formats::models::vertex_kind;
namespace vertex = qel_formats::models::vertex;
using qel_formats::models::Vec3i;


// Stands in for the world resolver of a walked node: it answers as that
// resolver does in everything the walk's requests follow from (which slots
// have a point, which have a native one), and every external-frame slot
// alike, all with a point or all without.
class RequestProbe final : public vertex::ModelVertexResolver {
 public:
  RequestProbe(std::span<const VertexSlot> slots, bool native, bool answered)
      : slots_(slots), native_(native), answered_(answered) {}

  const std::vector<ExternalRequest>& requests() const { return requests_; }

  vertex::MaybeSlot resolve_vertex_raw(bool, const vertex::ResolvedModelSlot&) override { return std::nullopt; }
  bool owns_external_frame_slots() const override { return true; }
  bool owns_native_view() const override { return native_; }
  std::optional<Vec3i> native_node_origin_view() const override {
    return native_ ? std::optional<Vec3i>(Vec3i{}) : std::nullopt;
  }
  std::optional<Vec3i> resolve_native_view_point(std::uint16_t slot) override {
    if (!native_ || (slot >> 1) >= slots_.size()) return std::nullopt;
    const std::uint16_t kind = slots_[slot >> 1].kind;
    if (kind != vk::POINT && kind != vk::AXIS_POINT) return std::nullopt;
    return Vec3i{};
  }
  std::optional<Vec3i> resolve_native_spatial_point(const vertex::ModelNativeSpatialGenerator&) override {
    return native_ ? std::optional<Vec3i>(Vec3i{}) : std::nullopt;
  }
  bool answers_repeatably() const override { return true; }
  bool owns_process_random() const override { return false; }
  vertex::MaybeSlot resolve_jitter_raw(const vertex::ModelJitterRequest&) override { return std::nullopt; }
  vertex::MaybeSlot resolve_external_frame_raw(std::uint16_t slot, std::uint64_t operands,
                                               const vertex::ResolveSlotCallback&) override {
    // The world resolver asks its source once per slot.
    if (std::ranges::find(requests_, slot, &ExternalRequest::slot) == requests_.end())
      requests_.push_back({slot, static_cast<std::uint16_t>(operands)});
    if (!answered_) return std::nullopt;
    vertex::ResolvedModelSlot out;
    if (native_) out.native_point = Vec3i{};
    return out;
  }

 private:
  std::span<const VertexSlot> slots_;
  bool native_;
  bool answered_;
  std::vector<ExternalRequest> requests_;
};

// Slot ids whose point an actor's external frame decides: its own slots and
// every slot derived from one.
std::vector<bool> answered_by_actor(std::span<const VertexSlot> slots) {
  const std::size_t ids = std::min<std::size_t>(slots.size() * 2, std::size_t{1} << 16);
  std::vector<bool> marked(ids, false);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t id = 0; id < ids; ++id) {
      if (marked[id]) continue;
      bool mark = slots[id >> 1].kind == vk::EXTERNAL_FRAME;
      const vertex::SlotOperands operands = vertex::slot_operands(slots, static_cast<std::uint16_t>(id));
      for (std::size_t i = 0; i < operands.count && !mark; ++i) mark = operands.ids[i] < ids && marked[operands.ids[i]];
      if (mark) {
        marked[id] = true;
        changed = true;
      }
    }
  }
  return marked;
}

// Whether the children come out the same for every actor: anchored on slots
// no actor answers, and oriented by a three-point transform only of such slots.
bool children_fixed(std::span<const native_model_frame::ModelInstance> children, const std::vector<bool>& by_actor) {
  const auto fixed = [&by_actor](std::uint16_t id) { return id >= by_actor.size() || !by_actor[id]; };
  for (const auto& child : children) {
    if (!fixed(child.anchor_slot)) return false;
    if (!child.transform_log || child.transform_log->empty()) continue;
    if (const auto* step = std::get_if<qel_formats::models::transform_step::ThreePoint>(&child.transform_log->front()))
      if (!std::ranges::all_of(step->slots, fixed)) return false;
  }
  return true;
}

// Whether a run with these statistics stays clear of the interpreter's bounds
// whatever the answers: between two jumps it takes at most one step per word,
// and each step resolves every slot at most once per memo and copies at most
// the program and the transform log.
bool inside_run_bounds(std::size_t program_words, std::size_t slot_ids, std::uint32_t jumps) {
  const std::uint64_t steps = std::uint64_t{program_words} * (std::uint64_t{jumps} + 1);
  if (steps >= qel_formats::models::STEP_LIMIT) return false;
  const std::uint64_t per_step = 2 * std::uint64_t{slot_ids} + program_words + steps;
  return (steps + 1) * per_step < qel_formats::models::RUN_WORK_LIMIT;
}

}  // namespace

NodeRequestPlan NodeRequestPlan::make(const qel_formats::models::ModelEntry& model,
                                      const native_model_frame::DrawPhases& phases,
                                      std::span<const vertex::LinkedSlotPair> linked, bool native) {
  NodeRequestPlan plan;
  const std::span<const VertexSlot> slots(model.slots.data(), model.slots.size());
  const bool surface_or_jitter = std::ranges::any_of(
      slots, [](const VertexSlot& s) { return s.kind == vk::ALIAS || s.kind == vk::SKY_PIN || s.kind == vk::JITTER; });
  if (surface_or_jitter) return plan;

  vertex::ModelContext context;
  context.variables = banks_of(native_model_frame::phase_table(phases, native_model_frame::NO_OWN_PHASES));
  context.linked_slots = linked;
  qel_formats::models::MaterializationWorkspace workspace;
  RequestProbe answered(slots, native, true);
  RequestProbe unanswered(slots, native, false);
  qel_formats::models::StreamStats answered_stats;
  qel_formats::models::StreamStats unanswered_stats;
  std::vector<native_model_frame::ModelInstance> unanswered_children;
  context.resolver = &unanswered;
  qel_formats::models::materialize_instances_with_context(unanswered_children, model.program(), context,
                                                          unanswered_stats, workspace);
  context.resolver = &answered;
  qel_formats::models::materialize_instances_with_context(plan.children, model.program(), context, answered_stats,
                                                          workspace);

  const bool beams = std::ranges::any_of(workspace.stream.edges, [](const qel_formats::models::RawEdge& e) {
    return e.style.tag == qel_formats::models::EdgeStyle::Tag::Beam;
  });
  const std::size_t ids = std::min<std::size_t>(slots.size() * 2, std::size_t{1} << 16);
  plan.replayable = !beams && answered.requests() == unanswered.requests() && plan.children == unanswered_children &&
                    answered_stats.step_limit_stops == 0 &&
                    inside_run_bounds(model.draw_program.size(), ids, answered_stats.branches_taken) &&
                    children_fixed(plan.children, answered_by_actor(slots));
  if (!plan.replayable) {
    plan.children.clear();
    return plan;
  }
  plan.requests = answered.requests();
  plan.child_linked.reserve(plan.children.size());
  for (const auto& child : plan.children)
    plan.child_linked.push_back(build_child_linked_slots(model, child, phases, {}, linked, nullptr));
  return plan;
}

}  // namespace qel_game::model_tree
