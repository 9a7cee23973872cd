#pragma once

// The model tree's answers to what slot resolution cannot know by itself:
// where surface-pinned vertices land, where an actor's external frame puts
// its parameters, where points lie in the first release's native view, which
// faces face the viewer, and how jitter moves a vertex.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qel_formats/models/vertex.hpp"
#include "qel_game/model_tree/jitter.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_render/projection.hpp"

namespace qel_game::model_tree {

using native_model_frame::NativeModelFrame;
using native_model_frame::NativeWorldViewport;
using native_model_frame::Point;
using native_model_frame::VertexSlot;
using qel_formats::models::vertex::ModelNativeVertexFailure;
using qel_formats::models::vertex::ModelVertexResolver;
using qel_formats::models::vertex::ResolvedModelSlot;
using qel_formats::models::vertex::ResolveSlotCallback;
// What surface-pinned points are pinned to: the terrain, the sea with its
// waves and the slant along which points slide onto them.
using SurfaceContext = qel_render::projection::WorldSurfaceProjection;

// Where an external frame puts one of its parameters.
struct ExternalFrameAnswer {
  std::array<float, 3> world{};  // world units
  Point raw{};                   // raw world units
  friend bool operator==(const ExternalFrameAnswer&, const ExternalFrameAnswer&) = default;
};

// The native point of another slot of the model, for an external frame that
// places its parameters relative to them.
using NativeSlotLookup = std::function<std::optional<Point>(std::uint16_t slot)>;

class ExternalFrameSource {
 public:
  virtual ~ExternalFrameSource() = default;
  virtual std::optional<ExternalFrameAnswer> resolve_parameter(std::uint16_t parameter,
                                                               const NativeSlotLookup& slots) = 0;
};

// Whether a face (a point and a normal in the node's camera-relative form)
// faces the viewer: natively, (point + selection)·normal < 0 in wrapping
// 32-bit integers; in floats, the face turned to the world faces the eye.
bool faces_viewer_native(const Point& selection, const qel_formats::models::Vec3i& point,
                         const qel_formats::models::Vec3i& normal);
bool faces_viewer_float(const CameraBlock& camera, const std::array<float, 3>& eye,
                        const qel_formats::models::Vec3i& point, const qel_formats::models::Vec3i& normal);

// The resolver of one node drawn in the world (or walked by the transform pass).
class WorldModelVertexResolver final : public ModelVertexResolver {
 public:
  struct Setup {
    // Only its origin and axes are read (see placement_of).
    std::optional<NativeModelFrame> native_frame;
    NativeWorldViewport viewport;
    std::optional<Point> native_node_origin;     // raw world point of external-frame slots
    std::optional<Point> native_view_selection;  // the viewer's offset in the node's axes
    std::optional<SurfaceContext> surface;
    std::span<const VertexSlot> slots;  // the node's model
    ExternalFrameSource* external_frame = nullptr;
    ModelJitterOwner jitter;
    bool camera_present = false;
    std::array<float, 3> eye{};  // world position of the viewport origin
    CameraBlock camera;
    bool requires_edge_endpoints = false;
    bool admit_all_faces = false;
  };

  explicit WorldModelVertexResolver(Setup setup) : s_(std::move(setup)) {}

  // A node frame as the resolver needs it: origin and axes, without the
  // parent slots it inherits, so that handing it over copies no list.
  static NativeModelFrame placement_of(const NativeModelFrame& frame) {
    NativeModelFrame out;
    out.origin = frame.origin;
    out.axes = frame.axes;
    out.unrotated = frame.unrotated;
    return out;
  }

  std::optional<ResolvedModelSlot> resolve_vertex_raw(bool surface, const ResolvedModelSlot& source) override;
  bool owns_external_frame_slots() const override { return s_.external_frame != nullptr; }
  bool owns_native_view() const override { return s_.native_frame.has_value(); }
  std::optional<qel_formats::models::Vec3i> native_node_origin_view() const override;
  bool requires_native_edge_endpoints() const override { return s_.requires_edge_endpoints; }
  bool admit_face_raw(const qel_formats::models::Vec3i& point, const qel_formats::models::Vec3i& normal) override;
  std::optional<qel_formats::models::Vec3i> resolve_native_view_point(std::uint16_t slot) override;
  std::optional<qel_formats::models::Vec3i> resolve_native_spatial_point(
      const qel_formats::models::vertex::ModelNativeSpatialGenerator& generator) override;
  void report_native_vertex_failure(const ModelNativeVertexFailure& failure) override;
  // Its answers are functions of the setup, but for external frames and
  // jitter, which it memoises per slot, and failures, which it keeps once.
  bool answers_repeatably() const override { return true; }
  bool owns_process_random() const override { return s_.jitter.has_process_random(); }
  std::optional<ResolvedModelSlot> resolve_jitter_raw(
      const qel_formats::models::vertex::ModelJitterRequest& request) override {
    return s_.jitter.resolve(request);
  }
  std::optional<ResolvedModelSlot> resolve_external_frame_raw(std::uint16_t slot, std::uint64_t operands,
                                                              const ResolveSlotCallback& resolve_slot) override;

  // The distinct native vertex failures met, in the order met.
  const std::vector<ModelNativeVertexFailure>& native_failures() const { return failures_; }

 private:
  std::optional<ResolvedModelSlot> native_surface(bool surface, const Point& q) const;
  std::optional<ResolvedModelSlot> float_surface(bool surface, const ResolvedModelSlot& source) const;
  std::array<double, 3> projected(const std::array<float, 3>& world) const;

  Setup s_;
  // A node has few external-frame slots: a short list searched in order, its
  // first entries held in place so that such a node allocates nothing.
  using ExternalEntry = std::pair<std::uint16_t, std::optional<ExternalFrameAnswer>>;
  static constexpr std::size_t EXTERNAL_IN_PLACE = 4;
  const ExternalEntry* external_cached(std::uint16_t slot) const;
  const ExternalEntry& external_store(std::uint16_t slot, std::optional<ExternalFrameAnswer> answer);
  std::array<ExternalEntry, EXTERNAL_IN_PLACE> external_in_place_{};
  std::size_t external_count_ = 0;
  std::vector<ExternalEntry> external_more_;
  std::vector<ModelNativeVertexFailure> failures_;
};

// The resolver of models drawn in menus and overlays: no world, no terrain,
// no native view; pinned vertices stay where their source projects.
class FrontendModelVertexResolver final : public ModelVertexResolver {
 public:
  explicit FrontendModelVertexResolver(ModelJitterOwner jitter) : jitter_(std::move(jitter)) {}

  std::optional<ResolvedModelSlot> resolve_vertex_raw(bool surface, const ResolvedModelSlot& source) override;
  bool owns_process_random() const override { return true; }
  std::optional<ResolvedModelSlot> resolve_jitter_raw(
      const qel_formats::models::vertex::ModelJitterRequest& request) override {
    return jitter_.resolve(request);
  }

 private:
  ModelJitterOwner jitter_;
};

}  // namespace qel_game::model_tree
