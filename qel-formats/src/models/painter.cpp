/*
 * Turns slots, slot lists and the node origin into painter depth keys, and records the face ranges
 * that use such keys. The resolver decides the form: with a native view a key holds a finished
 * integer depth, otherwise it holds model-space points for later projection. A slot that cannot
 * supply what its form needs gives Unresolved instead of a made-up depth.
 */
#include "qel_formats/models/painter.hpp"

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_formats::models::painter {

namespace {

// Running without a resolver is valid and selects the model-space form.
bool native_view(const vertex::SlotResolver& slots) {
  return slots.resolver != nullptr && slots.resolver->owns_native_view();
}

}  // namespace

void set_slot_depth(ModelPainterDepthKey& key, vertex::SlotResolver& slots, StreamStats& stats, std::uint16_t slot_id,
                    std::int32_t bias) {
  const vertex::MaybeSlot& s = slots.resolve_ref(slot_id, stats);
  // This test comes first because both branches below dereference the slot, and the native one its
  // native point too.
  if (!s || (native_view(slots) && !s->native_point)) {
    key.emplace<Unresolved>();
  } else if (native_view(slots)) {
    key.emplace<Native>().depth = fixed_math::wrap_add((*s->native_point)[2], bias);
  } else {
    // The bias is stored beside the position instead of being added, since the two are in
    // different scales until projection.
    Point& point = key.emplace<Point>();
    point.bias = bias;
    point.position = s->position;
  }
}

ModelPainterDepthKey slot_depth(vertex::SlotResolver& slots, StreamStats& stats, std::uint16_t slot_id,
                                std::int32_t bias) {
  ModelPainterDepthKey key;
  set_slot_depth(key, slots, stats, slot_id, bias);
  return key;
}

ModelPainterDepthKey list_depth(vertex::SlotResolver& slots, StreamStats& stats, std::span<const std::uint16_t> list,
                                bool farthest) {
  if (native_view(slots)) {
    std::int32_t depth =
        farthest ? std::numeric_limits<std::int32_t>::min() + 1 : std::numeric_limits<std::int32_t>::max();
    for (std::uint16_t id : list) {
      const vertex::MaybeSlot& s = slots.resolve_ref(id, stats);
      // One missing point makes the whole list Unresolved, and the ids after it are not looked up.
      if (!s || !s->native_point) return Unresolved{};
      const std::int32_t z = (*s->native_point)[2];
      depth = farthest ? std::max(depth, z) : std::min(depth, z);
    }
    return Native{depth};
  }
  // Which point is farthest or nearest is unknown before projection, so the positions are kept in
  // list order, duplicates included.
  std::vector<Vec3d> points;
  points.reserve(list.size());
  for (std::uint16_t id : list) {
    const vertex::MaybeSlot& s = slots.resolve_ref(id, stats);
    if (!s) return Unresolved{};
    points.push_back(s->position);
  }
  if (farthest) return FarthestOf{std::move(points)};
  return NearestOf{std::move(points)};
}

ModelPainterDepthKey node_origin_depth(vertex::ModelVertexResolver* resolver) {
  if (resolver != nullptr && resolver->owns_native_view()) {
    if (const auto origin = resolver->native_node_origin_view()) return Native{(*origin)[2]};
    // A native view without an origin must not fall through to the model origin, which is not a
    // native depth.
    return Unresolved{};
  }
  return Point{0, {0.0, 0.0, 0.0}};
}

void add_face_ranges(std::vector<ModelPainterOp>& ops, std::span<const RawFace> faces, std::size_t first, bool mirrored,
                     vertex::SlotResolver& slots, StreamStats& stats, std::span<const ModelPlane> planes) {
  // Requires first <= faces.size(); the unsigned subtraction would wrap otherwise.
  const std::size_t appended = faces.size() - first;
  if (appended == 0) return;
  // A mirrored polygon yields exactly twice the faces of a plain one: the
  // second half is the twin, keyed by its own first corner.
  const std::size_t groups = mirrored ? 2 : 1;
  // A mirrored quad that appended four faces at first = 0 gives the ranges [0, 2) and [2, 4).
  const std::size_t per_group = appended / groups;
  vertex::ModelVertexResolver* const R = slots.resolver;
  const bool external = R != nullptr && R->owns_external_frame_slots();
  for (std::size_t k = 0; k < groups; ++k) {
    const std::size_t f = first + k * per_group;
    const RawFace& face = faces[f];
    // The reference into ops stays valid only because nothing else is appended before the key is
    // set.
    FaceRange& range = std::get<FaceRange>(ops.emplace_back(std::in_place_type<FaceRange>));
    range.first = static_cast<std::uint32_t>(f);
    range.end = static_cast<std::uint32_t>(f + per_group);
    // Without external-frame slots the condition short-circuits and admit_face is not called.
    if (!external || admit_face(R, slots.slots(), planes, face.plane)) {
      if (external) {
        const SourcePolygon& polygon = face.source_polygon;
        // Reached only after admission, so a refused face resolves none of its corners here.
        for (std::size_t i = 0; i < polygon.corner_count(); ++i) (void)slots.resolve_ref(polygon.slots[i], stats);
      }
      set_slot_depth(range.key, slots, stats, face.corners[0]);
    } else {
      // The range is still recorded for a refused face. The key must be set explicitly, because a
      // default key is Native with depth 0 and would look like a real depth.
      range.key.emplace<Unresolved>();
    }
  }
}

}  // namespace qel_formats::models::painter
