#pragma once

// Where a model instance stands in the view space of the first release's
// renderer, in its integer arithmetic: raw units relative to the camera, and
// the model's axes as Q31 vectors in view coordinates. Differences between a
// world position and the camera wrap to 16 bits first, as the world does.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/hover.hpp"

namespace qel_game::native_model_frame {

using Point = std::array<std::int32_t, 3>;
// Three Q31 vectors, each x, y, z.
using Axes = std::array<Point, 3>;

// Sum of the three products q_i × v_i, each the 64-bit product shifted right
// by 31 on its own, wrapping in 32 bits.
std::int32_t dot_q31(const Point& q, const Point& v);

// The camera: its raw world position and the rows of its world-to-view rotation.
struct NativeWorldViewport {
  Point origin{};
  Axes rows{};
  bool identity = true;  // the rotation is skipped

  // origin + x·row 0 + y·row 1 + z·row 2.
  Point view_point_to_world(const Point& point) const;
  // The rotation alone.
  Point world_vector_to_view(const Point& vector) const;
  // A packed raw position (x bits 0-15, y 16-31, z from 32) relative to the
  // camera, each difference cut to a signed 16-bit value, then rotated.
  Point actor_origin_view(std::uint64_t position_raw) const;
};

struct NativeModelFrame {
  // The slots a child model inherits: per parent slot, its side 0 and side 1.
  std::vector<std::array<std::optional<Point>, 2>> linked_slots;
  Point origin{};
  Axes axes{};  // the model's x, y and z axes in view coordinates
  bool unrotated = false;

  // The frame of an actor drawn at `position_raw` with `basis` (its lateral,
  // up and forward axes are the model's x, y and z).
  static NativeModelFrame from_actor(const NativeWorldViewport& viewport, std::uint64_t position_raw,
                                     const hover::HoverBasis& basis);

  // A literal slot point (x, y, z signed 16-bit lanes of `packed`) placed in
  // the frame. The mirror twin of a kind-0 point lies at -x, that of a kind-4
  // point on the centre plane.
  Point plain_slot_view_raw(bool mirror, std::uint16_t kind, std::uint64_t packed) const;

  friend bool operator==(const NativeModelFrame&, const NativeModelFrame&) = default;
};

}  // namespace qel_game::native_model_frame
