/*
 * Keeps the native frame of the node being drawn, in one of the forms held by form_, and turns
 * external vertex parameters into raw and world points. begin_child puts the child's frame in
 * place and returns the parent's state, which end_child takes back once the child is done.
 * prepare_node_surface reads the current frame, so it belongs after the frame has been set and
 * before parameters are resolved. Apart from that state, requested_selectors_native walks a node's
 * faces, edges and billboards and lists the selectors that its external vertices need.
 */
#include "qel_game/model_tree/external_frame.hpp"

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::model_tree {

namespace {

namespace fm = qel_formats::fixed_math;
namespace vk = qel_formats::models::vertex_kind;
namespace sub_h = sub_h_external_frame;
using actor_emitter_external_frame::EmitterModel;
using actor_emitter_external_frame::EmitterVertex;


// Reads 16 bits from shift upwards as a signed number: of 0x0001ffff, shift 0 gives -1 and shift
// 16 gives 1.
std::int32_t lane(std::uint32_t word, unsigned shift) { return fm::wrap_cast<std::int16_t>(word >> shift); }

Point raw_of(std::uint32_t xy, std::uint16_t z) { return {lane(xy, 0), lane(xy, 16), fm::wrap_cast<std::int16_t>(z)}; }

// The difference wrapped to 16 bits is the short way round the raw range: from 32767 to -32768 it
// is 1, not -65535.
std::int32_t wrap16(std::int32_t a, std::int32_t b) { return fm::wrap_cast<std::int16_t>(fm::wrap_sub(a, b)); }

// A raw point as a world point near the actor: its short way from the actor's
// raw position (seen from the viewport origin when the node has a frame),
// added to the actor's world position.
// Made where the caller's answer is kept, so that it is not copied out of a
// record written field by field.
std::optional<ExternalFrameAnswer> to_world(const Point& r, const ReferencePosition& reference,
                                            const Point& viewport_origin, bool framed) {
  const Point ref = raw_of(reference.raw_xy, reference.raw_z);
  std::optional<ExternalFrameAnswer> answer(std::in_place);
  answer->raw = r;
  for (std::size_t k = 0; k < 3; ++k) {
    // With a frame, both offsets from the viewport origin are wrapped on their own and their
    // difference is not wrapped again. Offsets of 30000 and -30000 thus give 60000, where the
    // unframed branch would give -5536. The caller's framed flag therefore decides on which side
    // of the actor a far point lands.
    const std::int32_t d =
        framed ? wrap16(r[k], viewport_origin[k]) - wrap16(ref[k], viewport_origin[k]) : wrap16(r[k], ref[k]);
    // 256 raw units make one world unit, so a difference of -128 moves the point by -0.5.
    answer->world[k] = reference.world[k] + static_cast<float>(d) / 256.0f;
  }
  return answer;
}

// Packs the fields at bits 0, 16, 32 and 48, with the kind lowest: kind 1 with a = 2 and the
// others 0 gives 0x20001.
std::uint64_t slot_word(const VertexSlot& s) {
  return std::uint64_t{s.kind} | std::uint64_t{s.a} << 16 | std::uint64_t{s.b} << 32 | std::uint64_t{s.c} << 48;
}

// Gives the origin measured along the frame's own axes; an unrotated frame needs no products.
// Every path returns a point, so an empty selection in the callers means that there was no frame.
std::optional<Point> selection_of(const NativeModelFrame& frame) {
  if (frame.unrotated) return frame.origin;
  const Point& o = frame.origin;
  return Point{native_model_frame::dot_q31(o, frame.axes[0]), native_model_frame::dot_q31(o, frame.axes[1]),
               native_model_frame::dot_q31(o, frame.axes[2])};
}

// Limb points: the model's slots, turned from the view into raw world points.
class SlotPoints final : public sub_h::SubHPointSource {
 public:
  // Only references are kept, so the lookup, the viewport and the record must outlive this object.
  // sub_h_parameter makes it as a local for a single resolve.
  SlotPoints(const NativeSlotLookup& slots, const NativeWorldViewport& viewport, const sub_h::SubHChainRecord& record)
      : slots_(slots), viewport_(viewport), record_(record) {}
  std::optional<sub_h::RawPoint> resolve(sub_h::SubHPoint point) const override {
    // Any point other than Anchor and RestJoint reads the endpoint reference.
    const std::uint16_t reference = point == sub_h::SubHPoint::Anchor      ? record_.anchor_ref
                                    : point == sub_h::SubHPoint::RestJoint ? record_.joint_ref
                                                                           : record_.endpoint_ref;
    const std::optional<Point> p = slots_(reference);
    // A slot without a position stays absent here, so that it is not mistaken for a point at the
    // view's origin.
    if (!p) return std::nullopt;
    const Point w = viewport_.view_point_to_world(*p);
    return sub_h::RawPoint{fm::wrap_cast<std::int16_t>(w[0]), fm::wrap_cast<std::int16_t>(w[1]),
                           fm::wrap_cast<std::int16_t>(w[2])};
  }

 private:
  const NativeSlotLookup& slots_;
  const NativeWorldViewport& viewport_;
  const sub_h::SubHChainRecord& record_;
};

// The terrain, and the water over it where the level has a sea.
class NodeSurfaceHeights final : public terrain_queries::SurfaceHeights {
 public:
  // The surface record is copied, but the terrain in it is still a pointer and must outlive this
  // object.
  explicit NodeSurfaceHeights(const NodeSurface& surface) : surface_(surface) {}
  std::int16_t height_raw(std::uint16_t x, std::uint16_t z) const override {
    // Without terrain the chain rests on a flat surface at height 0.
    if (surface_.terrain == nullptr) return 0;
    const std::int16_t ground = surface_.terrain->bilinear_height_raw(x, z);
    if (!surface_.terrain->sea_present()) return ground;
    return qel_formats::terrain::wave_surface_raw(x, z, surface_.wave_phase, surface_.terrain->sea_level(), ground);
  }

 private:
  NodeSurface surface_;
};

std::optional<ExternalFrameAnswer> emitter_answer(ActorEmitterExternalFramePresentation& presentation,
                                                  std::uint16_t emitter, std::uint16_t parameter,
                                                  const ReferencePosition& reference, const Point& viewport_origin,
                                                  bool framed) {
  // The parameter is passed as a signed number, so 0xffff asks for -1. Any answer other than a
  // vertex becomes no point.
  const auto resolved = presentation.resolve(emitter, static_cast<std::int16_t>(parameter));
  const auto* vertex = std::get_if<EmitterVertex>(&resolved);
  if (vertex == nullptr) return std::nullopt;
  return to_world(vertex->world, reference, viewport_origin, framed);
}

// Tries three sources in order: the points of the node's chains, the emitter, and the chain's own
// fields. A parameter inside the chain range ends in the first block even when nothing is found,
// and only a NotEmitterVertex answer lets the emitter pass the parameter on to the last source.
std::optional<ExternalFrameAnswer> sub_h_parameter(SubHForm& f, std::uint16_t p, const NodeSurface& surface,
                                                   const NativeSlotLookup& slots) {
  const bool framed = f.frame.has_value();
  const std::size_t n = f.nodes != nullptr ? f.nodes->nodes.size() : 0;
  const std::uint16_t q = p & 0x7fffu;
  // With n nodes, parameters 0 to n - 1 name endpoints and n to 2n - 1 joints: for n = 3,
  // parameter 4 is the joint of node 1. A set top bit or too many nodes leaves the parameter to
  // the sources below.
  if (n <= sub_h::MAX_CHAIN_RECORDS && (p & 0x8000u) == 0 && q < 2 * n) {
    // The key is q alone, so a kept answer is returned whatever surface and slots this call
    // brings.
    if (const auto memo = f.endpoints.find(q); memo != f.endpoints.end()) return memo->second;
    std::optional<ExternalFrameAnswer> answer;
    // Records run parallel to the nodes; with differing counts no record can be matched to a node
    // and the answer stays empty.
    if (f.records.size() == n) {
      const std::size_t node = q < n ? q : q - n;
      const SlotPoints points(slots, f.viewport, f.records[node]);
      const NodeSurfaceHeights heights(surface);
      const auto chain = sub_h::SubHPresentation::resolve(*f.nodes, node, f.records[node], f.basis, points, heights);
      if (chain) {
        const auto& end = q < n ? chain->endpoint : chain->joint;
        if (end) answer = to_world(*end, f.reference, f.viewport.origin, framed);
      }
    }
    // Empty answers are kept as well, so a chain that cannot be resolved is tried only once.
    f.endpoints.emplace(q, answer);
    return answer;
  }

  if (f.emitter != nullptr) {
    // The number of records serves as the emitter number here, while the plain emitter form uses
    // 0.
    const auto resolved =
        f.emitter->resolve(static_cast<std::uint16_t>(f.records.size()), static_cast<std::int16_t>(p));
    if (const auto* vertex = std::get_if<EmitterVertex>(&resolved))
      return to_world(vertex->world, f.reference, f.viewport.origin, framed);
    if (!std::holds_alternative<actor_emitter_external_frame::NotEmitterVertex>(resolved)) return std::nullopt;
  }

  // The chain's own parameters.
  const ChainFields& c = f.chain;
  // Keeps the first boundary met: kind 3 marks the field as still empty, and the kinds stored
  // below are 0, 1 and 2. It returns nullopt so that the caller can record and leave in one
  // statement.
  const auto record = [&f](ChainBoundary b) {
    if (f.boundary.kind == 3) f.boundary = b;
    return std::nullopt;
  };
  // A chain of kind 3 has no points, and this is not noted as a boundary.
  if (c.kind == 3) return std::nullopt;
  if ((p & 0x8000u) != 0) return record({0, p});
  const std::uint8_t s0 = c.state[0];
  if (s0 >= 3) return record({1, s0});
  // The two points follow everything counted here. With state {1, 2, 1} and a count of 4, first is
  // 1 + 8 + 2 + 2 = 13: parameter 13 is point A, every higher one is point B, and lower ones have
  // no point.
  const std::int32_t first = s0 + 2 * std::int32_t{c.count} + c.state[1] + 2 * std::int32_t{c.state[2]};
  if (q < first) return std::nullopt;
  const bool point_a = q == first;
  // A chain of kind 2 has no point A to give, which is recorded before any random number is drawn.
  if (point_a && c.kind == 2) return record({2, 0});
  Point r = point_a ? raw_of(c.point_a_xy, c.point_a_z) : raw_of(c.point_b_xy, c.point_b_z);
  std::array<std::uint16_t, 3> draws{};
  // All three numbers are drawn even when point A then ignores them, so the shared sequence
  // advances by the same amount for either point. Without a source they are 0 and the point stays
  // where it is.
  for (auto& d : draws) d = f.process_random != nullptr ? f.process_random->draw() : 0;
  // Point A of a chain with an odd kind is exact; the others are scattered.
  if (!(point_a && (c.kind & 1u) != 0)) {
    // The shift leaves 0 to 31 of a 16-bit draw, so each coordinate moves up by less than an
    // eighth of a world unit and wraps at 16 bits.
    for (std::size_t k = 0; k < 3; ++k) r[k] = fm::wrap_cast<std::int16_t>(r[k] + (draws[k] >> 11));
  }
  return to_world(r, f.reference, f.viewport.origin, framed);
}

}  // namespace

// Joins two phases into each slot word, low half first: slot 3 comes from phases 6 and 7. The
// single words start at phase 128.
qel_formats::models::VariableBanks banks_of(const PhaseValues& phases) {
  qel_formats::models::VariableBanks banks;
  for (std::size_t i = 0; i < banks.slots.size(); ++i)
    banks.slots[i] = std::uint32_t{phases[2 * i]} | std::uint32_t{phases[2 * i + 1]} << 16;
  for (std::size_t i = 0; i < banks.words.size(); ++i) banks.words[i] = phases[128 + i];
  return banks;
}

// Works from the frame that the form holds at this moment, so that frame must already be the one
// of this node. What is derived from an earlier node, such as the anchor points, is replaced or
// cleared here.
void ModelTreeExternalFrame::prepare_node_surface(const ModelEntry& model, const DrawPhases& phases,
                                                  std::span<const LinkedSlotPair> linked, bool surface,
                                                  const NodeSurface& context) {
  // The phase table is worked out only for the forms that read it, in place where it is kept.
  const auto table = [&phases] { return native_model_frame::phase_table(phases, native_model_frame::NO_OWN_PHASES); };
  const std::span<const VertexSlot> slots(model.slots.data(), model.slots.size());
  const auto prepare_emitter = [&](ActorEmitterExternalFramePresentation& emitter,
                                   const std::optional<NativeModelFrame>& frame, const NativeWorldViewport& viewport,
                                   bool keep) {
    // Filled where the presentation reads it; kept besides only by the forms
    // that hand the parent's model back after a child.
    EmitterModel& model = emitter.model();
    model.slots = slots;
    // The presentation's model holds only a pointer to the caller's phases, which must therefore
    // live as long as the emitter reads them.
    model.phases = &phases;
    model.surface = {surface ? &viewport : nullptr, context.terrain};
    if (keep) {
      emitter_phases_ = phases;
      emitter_model_ = model;
      // The copied model still points at the caller's phases. It is turned to the kept copy, which
      // stays valid after the caller's table is gone.
      emitter_model_->phases = &*emitter_phases_;
    }
    // The emitter reads the points while it prepares the node and keeps none of them.
    emitter.prepare_native_node(slots, frame);
  };
  std::visit(qel_core::Overloaded{
                 [&](ActorEmitterForm& f) {
                   // After a child without a frame, f.frame may still hold the parent's, so it is
                   // passed on only while frame_available says so.
                   if (f.presentation != nullptr)
                     prepare_emitter(*f.presentation, f.frame_available ? f.frame : std::nullopt, f.viewport, true);
                 },
                 [&](SubHForm& f) {
                   // Nothing is kept for this form, because end_child hands a model back only to
                   // the actor emitter form.
                   if (f.emitter != nullptr) prepare_emitter(*f.emitter, f.frame, f.viewport, false);
                 },
                 [&](SubMForm& f) {
                   const PhaseValues phase_values = table();
                   const std::uint16_t g = f.anchor_slot;
                   // The lowest bit of a slot reference is its side, so reference 7 means slot 3.
                   // The bound is checked before the slot is read.
                   const bool exists = (g >> 1) < slots.size();
                   const std::uint16_t k = exists ? slots[g >> 1].kind : 0;
                   f.anchor_world.reset();
                   // The world anchor needs a slot of one of these kinds, a frame and a viewport;
                   // if one is lacking it stays cleared, and no value of the previous node
                   // remains.
                   if (exists && (k == vk::POINT || k == vk::AXIS_POINT) && f.frame) {
                     const native_model_frame::SurfaceContext on{surface && f.viewport ? &*f.viewport : nullptr,
                                                                 surface && f.viewport ? context.terrain : nullptr};
                     const auto p = f.frame->resolve_model_slot_with_surface(slots, phase_values, g, on);
                     if (f.viewport && p) f.anchor_world = f.viewport->view_point_to_world(*p);
                   }
                   if (f.report_anchor && f.frame) {
                     // Kind 4 says that a world point was found, kind 2 that it was not.
                     f.anchor = {static_cast<std::uint16_t>(f.anchor_world ? 4 : 2), g, exists, k,
                                 exists ? slot_word(slots[g >> 1]) : 0};
                   }
                   f.anchor_camera.reset();
                   // The camera anchor goes through the model's ordinary resolver and needs no
                   // frame, so it can exist where the world anchor does not. An axis point gives
                   // none.
                   if (exists && k == vk::POINT) {
                     qel_formats::models::vertex::ModelContext at;
                     at.variables = banks_of(phase_values);
                     at.linked_slots = linked;
                     if (const auto r = model.resolve_slot_with_context(g, at)) f.anchor_camera = r->position;
                   }
                 },
                 [](auto&) {},
             },
             form_);
}

// Absent forms, emitter forms whose frame is not available and empty frames all give no selection.
std::optional<Point> ModelTreeExternalFrame::native_view_selection() const {
  const std::optional<NativeModelFrame>* frame = nullptr;
  std::visit(qel_core::Overloaded{
                 [](const AbsentForm&) {},
                 [&](const ActorEmitterForm& f) {
                   if (f.frame_available) frame = &f.frame;
                 },
                 [&](const auto& f) { frame = &f.frame; },
             },
             form_);
  if (frame == nullptr || !*frame) return std::nullopt;
  return selection_of(**frame);
}

// Copies the frame and the viewport, so the pair stays valid when begin_child or end_child
// replaces the frame.
std::optional<std::pair<NativeModelFrame, NativeWorldViewport>> ModelTreeExternalFrame::native_context() const {
  const NativeContextRef context = native_context_ref();
  if (!context) return std::nullopt;
  return std::pair{*context.frame, *context.viewport};
}

// Gives both pointers or neither. They lead into form_, so they hold only until the frame or the
// form is replaced, as begin_child and end_child do.
ModelTreeExternalFrame::NativeContextRef ModelTreeExternalFrame::native_context_ref() const {
  return std::visit(qel_core::Overloaded{
                        [](const AbsentForm&) -> NativeContextRef { return {}; },
                        [](const SubMForm& f) -> NativeContextRef {
                          if (!f.frame || !f.viewport) return {};
                          return {&*f.frame, &*f.viewport};
                        },
                        [](const ActorEmitterForm& f) -> NativeContextRef {
                          if (!f.frame_available || !f.frame) return {};
                          return {&*f.frame, &f.viewport};
                        },
                        [](const auto& f) -> NativeContextRef {
                          if (!f.frame) return {};
                          return {&*f.frame, &f.viewport};
                        },
                    },
                    form_);
}

// Builds the child's frame from the parent's and returns the state that end_child needs. Without
// compute_child, or without a parent frame, the child has no frame, and then its own children get
// none either.
ModelTreeNativeParentFrame ModelTreeExternalFrame::begin_child(std::span<const VertexSlot> parent_slots,
                                                               const ModelInstance& child, const DrawPhases& phases,
                                                               bool compute_child, bool use_viewport,
                                                               const NodeSurface& surface) {
  ModelTreeNativeParentFrame saved;
  const auto child_of = [&](const NativeModelFrame& parent, const NativeWorldViewport* viewport) {
    // use_viewport withholds only the viewport; the terrain is passed on in either case.
    const native_model_frame::SurfaceContext on{use_viewport ? viewport : nullptr, surface.terrain};
    return parent.child_with_surface(parent_slots, child, phases, on);
  };
  std::visit(qel_core::Overloaded{
                 [](AbsentForm&) {},
                 [&](ActorEmitterForm& f) {
                   // This form copies its frame instead of moving it out, since the child is built
                   // from the frame still in place.
                   saved.frame = f.frame;
                   saved.frame_available = f.frame_available;
                   saved.emitter_model = emitter_model_;
                   saved.emitter_phases = emitter_phases_;
                   std::optional<NativeModelFrame> built;
                   if (compute_child && f.frame_available && f.frame) built = child_of(*f.frame, &f.viewport);
                   // If no frame was built, the parent's stays in f.frame and this flag alone
                   // tells readers to pass over it.
                   f.frame_available = built.has_value();
                   if (built) f.frame = std::move(built);
                 },
                 [&](SubMForm& f) {
                   // Only what belongs to the anchor's kind is pushed: the operand for kinds 1 and
                   // 2, the slot's kind and word for 2 alone. An anchor of kind 4 thus comes back
                   // from the child with an operand of 0.
                   AnchorState pushed{f.anchor.kind, 0, false, 0, 0};
                   if (f.anchor.kind == 1 || f.anchor.kind == 2) pushed.operand = f.anchor.operand;
                   if (f.anchor.kind == 2) {
                     pushed.slot_kind = f.anchor.slot_kind;
                     pushed.slot_word = f.anchor.slot_word;
                   }
                   // Pushed whether or not the child gets a frame, because end_child pops one
                   // entry in both cases.
                   f.stack.push_back(pushed);
                   saved.frame = std::move(f.frame);
                   // An optional that was moved from still holds a value, so the reset is what
                   // leaves the node without a frame.
                   f.frame.reset();
                   if (compute_child && saved.frame)
                     f.frame = child_of(*saved.frame, f.viewport ? &*f.viewport : nullptr);
                   if (saved.frame) {
                     // Kind 4 stands for a child with a frame and 1 for one without; if the parent
                     // had no frame, the anchor stays as it was. Model 5 with anchor slot 3 packs
                     // to 0x00030005.
                     f.anchor.kind = f.frame ? 4 : 1;
                     f.anchor.operand = std::uint32_t{child.child_model} | std::uint32_t{child.anchor_slot} << 16;
                   }
                 },
                 [&](auto& f) {
                   saved.frame = std::move(f.frame);
                   f.frame.reset();
                   if (compute_child && saved.frame) f.frame = child_of(*saved.frame, &f.viewport);
                 },
             },
             form_);
  return saved;
}

// Call it once for each begin_child, innermost child first, with the value which that call
// returned. The anchor stack knows no nodes and relies on this order alone.
void ModelTreeExternalFrame::end_child(ModelTreeNativeParentFrame parent) {
  std::visit(qel_core::Overloaded{
                 [](AbsentForm&) {},
                 [&](ActorEmitterForm& f) {
                   f.frame = std::move(parent.frame);
                   f.frame_available = parent.frame_available;
                   emitter_model_ = parent.emitter_model;
                   emitter_phases_ = parent.emitter_phases;
                   // The phases were copied back into this object, so the model's pointer is set
                   // to them before the presentation receives the model.
                   if (emitter_model_) emitter_model_->phases = emitter_phases_ ? &*emitter_phases_ : nullptr;
                   if (f.presentation != nullptr && emitter_model_) f.presentation->set_model(*emitter_model_);
                 },
                 [&](SubMForm& f) {
                   f.frame = std::move(parent.frame);
                   if (f.stack.empty()) {
                     // An end without a matching begin falls back to a default anchor instead of
                     // reading an empty stack.
                     f.anchor = AnchorState{};
                   } else {
                     f.anchor = f.stack.back();
                     f.stack.pop_back();
                   }
                 },
                 [&](auto& f) { f.frame = std::move(parent.frame); },
             },
             form_);
}

// Only the emitter and chain forms can answer; the others give no point for any parameter.
std::optional<ExternalFrameAnswer> ModelTreeExternalFrame::resolve_parameter_world(std::uint16_t parameter,
                                                                                   const NodeSurface& surface,
                                                                                   const NativeSlotLookup& slots) {
  return std::visit(qel_core::Overloaded{
                        [&](ActorEmitterForm& f) -> std::optional<ExternalFrameAnswer> {
                          if (f.presentation == nullptr) return std::nullopt;
                          return emitter_answer(*f.presentation, 0, parameter, f.reference, f.viewport.origin,
                                                f.frame_available);
                        },
                        [&](SubHForm& f) { return sub_h_parameter(f, parameter, surface, slots); },
                        [](auto&) -> std::optional<ExternalFrameAnswer> { return std::nullopt; },
                    },
                    form_);
}

// Tells whether resolving can call the slot lookup at all: that happens only for chains, and only
// when there are nodes.
bool ModelTreeExternalFrame::reads_node_slots() const {
  const auto* f = std::get_if<SubHForm>(&form_);
  return f != nullptr && f->nodes != nullptr && !f->nodes->nodes.empty();
}

std::optional<ExternalFrameAnswer> ExternalFrameBorrow::resolve_parameter(std::uint16_t parameter,
                                                                          const NativeSlotLookup& slots) {
  // The slot lookup runs while the borrow is held, so a lookup that asks this same object for a
  // parameter ends in the fatal stop.
  if (borrowed_) qel_core::fatal_stop("the external frame is already borrowed");
  borrowed_ = true;
  // The destructor gives the borrow back on every way out, an exception included.
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{borrowed_};
  return frame_.resolve_parameter_world(parameter, surface_, slots);
}

// Adds the selector of an external vertex and follows screen midpoints to the vertices they lie
// between. The callers share visited and list over the whole node, so each vertex is handled once
// and the list is in order of first visit. Two vertices with the same selector still give two
// entries.
void request_vertex(const MaterializedModel& node, std::uint16_t v, std::vector<bool>& visited,
                    std::vector<std::int32_t>& list) {
  // Indexes beyond the node are ignored. A vertex is marked before its ends are followed, so
  // midpoints that refer to each other cannot loop for ever.
  while (v < visited.size() && !visited[v]) {
    visited[v] = true;
    // An external vertex carries its selector in the first coordinate of its position.
    if (node.vertex_kinds[v] == vk::EXTERNAL_FRAME) list.push_back(fm::saturating_f64_to_i32(node.positions[v][0]));
    const auto& placement = node.placements[v];
    if (placement.kind != qel_formats::models::Placement::Kind::ScreenMidpoint) return;
    request_vertex(node, placement.midpoint_ends[0], visited, list);
    // The first end is handled by recursion, the second by the next turn of the loop.
    v = placement.midpoint_ends[1];
  }
}

// No value means that a face's plane was needed but unavailable; an empty list means that nothing
// visible asks for a selector.
std::optional<std::vector<std::int32_t>> requested_selectors_native(const MaterializedModel& node,
                                                                    const CameraBlock& camera,
                                                                    const std::array<float, 3>& eye,
                                                                    const std::optional<NativeModelFrame>& frame) {
  using Anchor = qel_formats::models::PlaneAnchor;
  std::vector<bool> visited(node.positions.size());
  std::vector<std::int32_t> list;
  const std::optional<Point> selection = frame ? selection_of(*frame) : std::nullopt;
  for (std::size_t f = 0; f < node.triangles.size(); ++f) {
    bool visible = true;
    // A face without an anchor entry, or with none of its own planes, cannot be tested and counts
    // as visible.
    if (f < node.plane_anchors.size() && node.plane_anchors[f].kind != Anchor::Kind::NoPlane) {
      const Anchor& a = node.plane_anchors[f];
      if (selection) {
        // One such plane gives up the whole list, because a partial one would look complete to the
        // caller. The float test below has no such exit.
        if (a.kind == Anchor::Kind::Unavailable) return std::nullopt;
        visible = faces_viewer_native(*selection, a.literal_point, a.normal);
      } else {
        visible = faces_viewer_float(camera, eye, a.literal_point, a.normal);
      }
    }
    if (!visible) continue;
    // The source polygon replaces its triangle where there is one, so corners are requested in the
    // polygon's order, which sets the order of the list.
    if (f < node.source_polygons.size()) {
      const auto& polygon = node.source_polygons[f];
      for (std::size_t i = 0; i < polygon.corner_count(); ++i) request_vertex(node, polygon.slots[i], visited, list);
    } else {
      for (const std::uint16_t v : node.triangles[f]) request_vertex(node, v, visited, list);
    }
  }
  // Edges and billboards have no facing test, so their vertices are requested even when every face
  // is turned away.
  for (const auto& edge : node.edges) {
    request_vertex(node, edge.start, visited, list);
    request_vertex(node, edge.end, visited, list);
  }
  for (const auto& billboard : node.billboards) request_vertex(node, billboard.vertex, visited, list);
  return list;
}

}  // namespace qel_game::model_tree
