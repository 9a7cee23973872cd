#pragma once

// Where a model instance stands in the view space of the first release's
// renderer, in its integer arithmetic: raw units relative to the camera, and
// the model's axes as Q31 vectors in view coordinates. Differences between a
// world position and the camera wrap to 16 bits first, as the world does.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/models/primitives.hpp"
#include "qel_formats/models/vertex.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/hover.hpp"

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
  // The same without the origin: a view vector turned to world orientation.
  Point view_vector_to_world(const Point& vector) const;
  // The rotation alone.
  Point world_vector_to_view(const Point& vector) const;
  // A packed raw position (x bits 0-15, y 16-31, z from 32) relative to the
  // camera, each difference cut to a signed 16-bit value, then rotated.
  Point actor_origin_view(std::uint64_t position_raw) const;
};

using qel_formats::models::ModelInstance;
using qel_formats::models::VertexSlot;
using qel_formats::terrain::TerrainGrid;

// The phase values one resolution reads: 128 from the drawing, then 64 owned
// by the child instance being placed (or by a three-point surface step).
using PhaseValues = std::array<std::uint16_t, 192>;
using DrawPhases = std::array<std::uint16_t, 128>;

// The drawing's phases followed by a child's own 64.
PhaseValues phase_table(const DrawPhases& draw, std::span<const std::uint16_t, 64> own);
// The own phases of a model that has none.
inline constexpr std::array<std::uint16_t, 64> NO_OWN_PHASES{};

// A slot operand A read as a phase: A & 63 itself, × 1024, or a phase value.
std::uint16_t phase(const PhaseValues& phases, std::uint16_t a);

// What alias slots are dropped onto: with a viewport they fall to the
// terrain (and have no point without one); without, they stay where they are.
struct SurfaceContext {
  const NativeWorldViewport* viewport = nullptr;
  const TerrainGrid* terrain = nullptr;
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

  // Where slot `index` of a model with slot table `slots` lies in this frame;
  // none when it has no native point.
  std::optional<Point> resolve_model_slot_with_surface(std::span<const VertexSlot> slots, const PhaseValues& phases,
                                                       std::uint16_t index, const SurfaceContext& surface) const;

  // The frame of `child`, a model attached to this one (whose slot table is
  // `parent_slots`): at its anchor slot, with axes from its surface, and with
  // the parent slots it inherits. None when the anchor or the axes cannot be
  // placed.
  std::optional<NativeModelFrame> child_with_surface(std::span<const VertexSlot> parent_slots,
                                                     const ModelInstance& child, const DrawPhases& draw_phases,
                                                     const SurfaceContext& surface) const;

  friend bool operator==(const NativeModelFrame&, const NativeModelFrame&) = default;
};

// One resolution pass over one model's slots in one frame. Results, absent
// ones included, are kept for the pass; a slot met again while it is being
// resolved (a reference cycle) is absent.
class NativeSlots {
 public:
  NativeSlots(const NativeModelFrame& frame, std::span<const VertexSlot> slots, const PhaseValues& phases,
              const SurfaceContext& surface);

  std::optional<Point> resolve(std::uint16_t index);

 private:
  struct Step {
    std::uint16_t index = 0;
    std::uint8_t count = 0;
    std::uint8_t next = 0;
    std::array<std::uint16_t, 4> operands{};
  };
  void begin(std::uint16_t index);
  // Resolves a literal point at once; false for any other kind.
  bool literal(std::uint16_t index);
  std::optional<Point> finish(const Step& step) const;
  std::optional<Point> operand(std::uint16_t index) const;

  const NativeModelFrame& frame_;
  std::span<const VertexSlot> slots_;
  const PhaseValues& phases_;
  SurfaceContext surface_;
  std::vector<std::uint8_t> state_;  // 0 not met, 1 in progress, 2 resolved
  std::vector<std::optional<Point>> value_;
  std::vector<Step> stack_;
};

}  // namespace qel_game::native_model_frame
