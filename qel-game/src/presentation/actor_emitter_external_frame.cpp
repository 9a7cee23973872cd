/*
 * Turns an emitter's vertex selectors into world points. prepare_native_node runs first for a node
 * and stores up to two referenced points in its frame; resolve then maps a selector to one of
 * them, or falls back to the model's slots, and place moves the point into the world and reports
 * it to the callback. Failures are returned and also kept in boundary_.
 */
#include "qel_game/presentation/actor_emitter_external_frame.hpp"

#include <utility>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::actor_emitter_external_frame {

namespace fm = qel_formats::fixed_math;

template <class Packed>
void ActorEmitterExternalFramePresentation::prepare(std::size_t count, const Packed& packed,
                                                    const std::optional<NativeModelFrame>& frame) {
  frame_ = frame;
  // Cleared before the frame check, so points of an earlier node cannot be read through a new or
  // absent frame.
  prepared_ = {};
  if (!frame_) return;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint16_t reference = references_[i];
    const std::size_t index = reference >> 1;
    // Reference 0 means none; otherwise the low bit is a flag and the rest the index, so 7 is
    // index 3 with the flag set. A skipped entry stays empty, which sends resolve to the model's
    // slots.
    if (reference == 0 || index >= count) continue;
    if (const std::optional<std::uint64_t> p = packed(index))
      prepared_[i] = frame_->plain_slot_view_raw((reference & 1) != 0, 0, *p);
  }
}

void ActorEmitterExternalFramePresentation::prepare_native_node(std::span<const ResolvedModelPoint> points,
                                                                const std::optional<NativeModelFrame>& frame) {
  prepare(
      points.size(),
      [points](std::size_t index) -> std::optional<std::uint64_t> {
        const ResolvedModelPoint& p = points[index];
        // A point in another state is left unprepared instead of being packed with coordinates
        // that may not hold.
        if (p.state != 0) return std::nullopt;
        // Narrowing to 16 bits before widening keeps a negative coordinate in its own lane: -1
        // becomes 0xFFFF, where sign extension would overwrite the lanes above.
        return std::uint64_t{static_cast<std::uint16_t>(p.x)} | std::uint64_t{static_cast<std::uint16_t>(p.y)} << 16 |
               std::uint64_t{static_cast<std::uint16_t>(p.z)} << 32;
      },
      frame);
}

void ActorEmitterExternalFramePresentation::prepare_native_node(std::span<const native_model_frame::VertexSlot> slots,
                                                                const std::optional<NativeModelFrame>& frame) {
  prepare(
      slots.size(),
      [slots](std::size_t index) -> std::optional<std::uint64_t> {
        const native_model_frame::VertexSlot& s = slots[index];
        if (s.kind != qel_formats::models::vertex_kind::POINT) return std::nullopt;
        return std::uint64_t{s.a} | std::uint64_t{s.b} << 16 | std::uint64_t{s.c} << 32;
      },
      frame);
}

EmitterResolution ActorEmitterExternalFramePresentation::fail(ActorEmitterExternalFrameBoundary boundary) {
  boundary_ = boundary;
  return boundary;
}

EmitterResolution ActorEmitterExternalFramePresentation::place(const std::optional<Point>& point, std::int16_t local,
                                                               std::uint16_t reference) {
  // Made where the result is kept (every path returns `out`), so that it is
  // not copied out of a record written field by field.
  EmitterResolution out(std::in_place_type<EmitterVertex>);
  if (!point) {
    out = fail(UnownedSourceSlot{reference});
    return out;
  }
  EmitterVertex& vertex = std::get<EmitterVertex>(out);
  vertex.local_selector = local;
  vertex.point_reference = reference;
  for (std::size_t l = 0; l < 3; ++l) {
    std::int32_t v = (*point)[l];
    if (!unrotated_) {
      // Uses column l of the basis, so each world axis sums all three point coordinates. It reads
      // *point and not v, which is being replaced.
      v = native_model_frame::dot_q31({drawing_basis_[0][l], drawing_basis_[1][l], drawing_basis_[2][l]}, *point);
    }
    vertex.world[l] = fm::wrap_add(v, drawing_origin_[l]);
  }
  // Runs only for a placed point, once all its fields are set.
  if (callback_) callback_(vertex);
  return out;
}

EmitterResolution ActorEmitterExternalFramePresentation::resolve(std::uint16_t emitter, std::int16_t selector) {
  const std::int32_t base = std::int32_t{emitter} * 2;
  const std::int32_t n = (references_[0] != 0 ? 1 : 0) + (references_[1] != 0 ? 1 : 0);
  // Each emitter owns two selectors starting at twice its number: emitter 5 has 10 and 11, so
  // selector 11 is local 1.
  const std::int32_t local = std::int32_t{selector} - base;
  if (local >= 0 && local < n) {
    // Checked only for a selector of this emitter, so others get their answer without a frame.
    if (!frame_) return fail(UnownedCurrentNode{});
    const std::size_t i = local == 0 ? 0 : 1;
    const std::uint16_t reference = references_[i];
    // A point the node prepared is read where it is kept; one it did not
    // comes from the model's own slots.
    if (prepared_[i]) return place(prepared_[i], static_cast<std::int16_t>(local), reference);
    static constexpr std::array<std::uint16_t, 64> NO_OWN_PHASES{};
    const native_model_frame::PhaseValues phases = native_model_frame::phase_table(
        model_.phases != nullptr ? *model_.phases : native_model_frame::DrawPhases{}, NO_OWN_PHASES);
    const std::optional<Point> point =
        frame_->resolve_model_slot_with_surface(model_.slots, phases, reference, model_.surface);
    return place(point, static_cast<std::int16_t>(local), reference);
  }
  // The base is never negative, so a negative selector cannot match above. It is an error, while a
  // selector of another emitter is an ordinary answer that leaves boundary_ alone.
  if (selector < 0) return fail(NegativeSelector{selector});
  return NotEmitterVertex{};
}

}  // namespace qel_game::actor_emitter_external_frame
