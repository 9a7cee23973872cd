#pragma once

// An actor's emitter points while its model is drawn: each emitter has up to
// two points (muzzles, exhausts) named by point references into the actor's
// model. The model's external-frame vertices that stand for them resolve here
// into world points, which the drawing callback receives.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"

namespace qel_game::actor_emitter_external_frame {

using native_model_frame::Axes;
using native_model_frame::NativeModelFrame;
using native_model_frame::Point;
// One of the actor's resolved model points; only state 0 is usable.
using ResolvedModelPoint = sub_h_external_frame::SubHModelPoint;

struct EmitterVertex {
  Point world{};
  std::int16_t local_selector = 0;  // 0 or 1: which point of the emitter
  std::uint16_t point_reference = 0;
  friend constexpr bool operator==(const EmitterVertex&, const EmitterVertex&) = default;
};

struct NegativeSelector {
  std::int16_t selector = 0;
  friend constexpr bool operator==(const NegativeSelector&, const NegativeSelector&) = default;
};
struct UnownedSourceSlot {
  std::uint16_t reference = 0;
  friend constexpr bool operator==(const UnownedSourceSlot&, const UnownedSourceSlot&) = default;
};
struct UnownedCurrentNode {
  friend constexpr bool operator==(const UnownedCurrentNode&, const UnownedCurrentNode&) = default;
};
using ActorEmitterExternalFrameBoundary = std::variant<NegativeSelector, UnownedSourceSlot, UnownedCurrentNode>;

struct NotEmitterVertex {
  friend constexpr bool operator==(const NotEmitterVertex&, const NotEmitterVertex&) = default;
};
using EmitterResolution = std::variant<NotEmitterVertex, EmitterVertex, ActorEmitterExternalFrameBoundary>;

// The model being drawn: its slots stand in for emitter points that the node
// did not prepare, resolved with the drawing's phases (the node's own 64 read
// as zero) and surface. Like the slots, the phases are the drawing's own, read
// only while the node that set them resolves its vertices; none reads as zero.
struct EmitterModel {
  std::span<const native_model_frame::VertexSlot> slots;
  const native_model_frame::DrawPhases* phases = nullptr;
  native_model_frame::SurfaceContext surface;
};

class ActorEmitterExternalFramePresentation {
 public:
  using DrawingCallback = std::function<void(const EmitterVertex&)>;

  // `references`: the emitter's two point references (0: none). The drawing
  // basis (three Q31 axes) and origin place resolved points in the world.
  // The callback is made in place (a walk makes a presentation per actor).
  template <class Callback>
  ActorEmitterExternalFramePresentation(std::array<std::uint16_t, 2> references, const Axes& drawing_basis,
                                        bool unrotated, const Point& drawing_origin, Callback&& callback)
      : references_(references),
        drawing_basis_(drawing_basis),
        unrotated_(unrotated),
        drawing_origin_(drawing_origin),
        callback_(std::forward<Callback>(callback)) {}

  // The model of the node about to be drawn.
  void set_model(const EmitterModel& model) { model_ = model; }
  // The same, filled in place by a drawing that prepares node after node.
  EmitterModel& model() { return model_; }

  // Places the emitter's points in the actor's native frame, if it has one.
  void prepare_native_node(std::span<const ResolvedModelPoint> points, const std::optional<NativeModelFrame>& frame);
  // The same with the points read straight from the model's slot table, whose
  // literal points (kind 0) are the usable ones.
  void prepare_native_node(std::span<const native_model_frame::VertexSlot> slots,
                           const std::optional<NativeModelFrame>& frame);

  // Resolves the vertex `selector` of emitter `emitter`; a resolved vertex also
  // goes to the drawing callback, a boundary also to the boundary slot.
  EmitterResolution resolve(std::uint16_t emitter, std::int16_t selector);

  const std::optional<ActorEmitterExternalFrameBoundary>& boundary() const { return boundary_; }

 private:
  // `packed(index)`: the usable point `index` as signed 16-bit x, y and z
  // lanes, if there is one.
  template <class Packed>
  void prepare(std::size_t count, const Packed& packed, const std::optional<NativeModelFrame>& frame);
  EmitterResolution place(const std::optional<Point>& point, std::int16_t local, std::uint16_t reference);
  EmitterResolution fail(ActorEmitterExternalFrameBoundary boundary);

  std::array<std::uint16_t, 2> references_;
  std::optional<NativeModelFrame> frame_;
  std::array<std::optional<Point>, 2> prepared_{};
  Axes drawing_basis_;
  bool unrotated_;
  Point drawing_origin_;
  DrawingCallback callback_;
  EmitterModel model_;
  std::optional<ActorEmitterExternalFrameBoundary> boundary_;
};

}  // namespace qel_game::actor_emitter_external_frame
