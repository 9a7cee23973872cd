#pragma once

// Component M while a factory is drawn: the factory's model carries a marker
// node where the unit it is building stands. The drawing finds the node's
// position and this presentation writes it into the product's record, so that
// the product is drawn (and found) at the marker.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"

namespace qel_game::sub_m_external_frame {

using native_model_frame::NativeModelFrame;
using native_model_frame::NativeWorldViewport;
using native_model_frame::Point;

// Where the presentation publishes the marker.
struct SubMMarkerOutput {
  bool present = false;
  std::uint32_t target_id = 0;
  std::uint32_t packed_xy = 0;  // raw x in bits 0-15, raw y in bits 16-31
  std::int32_t z = 0;
  friend constexpr bool operator==(const SubMMarkerOutput&, const SubMMarkerOutput&) = default;
};

// A boundary the native drawing met; kind 4 stands for none.
struct SubMBoundary {
  static constexpr std::int16_t NONE = 4;
  std::int16_t kind = NONE;
  std::array<std::int16_t, 2> values{};
  std::optional<std::int16_t> third{};  // the flag and its value
  std::uint16_t reference = 0;
  friend constexpr bool operator==(const SubMBoundary&, const SubMBoundary&) = default;
};

class SubMPresentation {
 public:
  // None unless the entity is a factory (a production record), known to have
  // no limb chains and not a person's body.
  static std::optional<SubMPresentation> for_entity(const entity::Entity& factory,
                                                    const std::array<float, 3>& view_origin, SubMMarkerOutput& output);

  // Draws in the native view from now on: the factory's position is placed
  // near the camera (16-bit wrapped differences) with its frame.
  SubMPresentation& with_native_viewport(const NativeWorldViewport& viewport);

  // Records a boundary once; kind 4 stands for the current boundary.
  void record_native_boundary(const SubMBoundary& boundary);

  // Publishes the marker from its model-space position relative to the view
  // origin. Nothing without a product.
  void publish(const std::array<float, 3>& position);
  // Publishes the marker from a native raw point; returns the point as a
  // position relative to the view origin, in world units.
  std::array<float, 3> publish_native(const Point& point);

  std::uint32_t marker_target() const { return marker_target_; }
  bool pose_known() const { return pose_known_; }
  bool native() const { return native_; }
  const Point& native_origin() const { return native_origin_; }
  const std::optional<NativeModelFrame>& native_frame() const { return native_frame_; }
  const SubMBoundary& current_boundary() const { return current_boundary_; }
  const std::vector<SubMBoundary>& boundaries() const { return boundaries_; }

 private:
  SubMPresentation(SubMMarkerOutput& output) : output_(&output) {}
  void write_marker(std::int64_t x, std::int64_t y, std::int64_t z);

  std::uint32_t marker_target_ = 0;
  bool pose_known_ = false;
  Point pose_raw_{};
  hover::HoverBasis pose_basis_;
  std::array<float, 3> world_position_{};
  std::array<float, 3> view_origin_{};
  std::array<std::int16_t, 3> raw_offsets_{};
  bool native_ = false;
  Point native_origin_{};
  std::optional<NativeModelFrame> native_frame_;
  SubMBoundary current_boundary_;
  std::vector<SubMBoundary> boundaries_;
  SubMMarkerOutput* output_;
};

}  // namespace qel_game::sub_m_external_frame
