#pragma once

// Component H at run time: up to 16 jointed two-segment limbs hung on an
// actor's model. Each limb runs from an anchor A on the body through a joint to
// an endpoint C that stays planted on the ground while the body moves. When the
// planted endpoint lags too far behind, the limb asks for a step; the step
// starts once none of the limbs it is linked to is stepping, carries the
// endpoint along an arc to a new ground point, and may end with a sound. The
// joint is placed by two-segment inverse kinematics around a bend axis of the
// body. The model draws the resolved endpoints and joints as its external-frame
// vertices.
//
// Everything is 16-bit lane arithmetic with floor shifts and the first
// release's integer square root: the positions feed contacts, drawing and
// replays, so they must match bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"

namespace qel_game::sub_h_external_frame {

using qel_formats::collision::SubHExternalFrameDescriptor;
using terrain_queries::SurfaceHeights;

inline constexpr std::size_t MAX_CHAIN_RECORDS = 16;

// A point in raw world units, each lane a wrapping 16-bit word.
struct RawPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;

  // x in bits 0-15, y in bits 16-31, z in bits 32-47.
  static RawPoint from_packed(std::uint64_t packed);
  std::uint64_t packed() const;

  friend constexpr bool operator==(const RawPoint&, const RawPoint&) = default;
};

// One chain record of component H (20 bytes; bytes 0-3 are not read here).
struct SubHChainRecord {
  std::int32_t step_rate = 0;  // step progress per unit of elapsed time
  std::uint16_t anchor_ref = 0;
  std::uint16_t joint_ref = 0;          // the joint in the model's rest pose
  std::uint16_t endpoint_ref = 0;       // the endpoint's rest position
  std::uint16_t bend_axis = 0;          // 0 to 5: the body axis the joint bends around, and its sense
  std::array<std::uint8_t, 4> links{};  // chains that must be planted before this one steps

  using Bytes = std::span<const std::uint8_t, qel_formats::collision::FRAME_RECORD_SIZE>;
  static SubHChainRecord decode(Bytes bytes);
  // The two fields a frame's update reads, without decoding the rest.
  static std::int32_t step_rate_of(Bytes bytes);
  static std::array<std::uint8_t, 4> links_of(Bytes bytes);
  friend constexpr bool operator==(const SubHChainRecord&, const SubHChainRecord&) = default;
};

namespace node_flags {
inline constexpr std::uint32_t LENGTHS_CACHED = 1u << 0;
inline constexpr std::uint32_t ENDPOINT_SETTLED = 1u << 1;
inline constexpr std::uint32_t JOINT_SETTLED = 1u << 2;
inline constexpr std::uint32_t STEP_REQUESTED = 1u << 3;
inline constexpr std::uint32_t ENDPOINT_PLACED = 1u << 4;
}  // namespace node_flags

// One limb. Step progress runs from 1 to 0x7FFF during a step (0x8000 is a
// whole step) and is 0 while the endpoint is planted.
struct SubHChainNode {
  std::uint32_t flags = 0;
  std::int32_t slack_sq = 0;
  std::uint32_t upper_sq = 0;  // |A - joint|² in the rest pose
  std::uint32_t lower_sq = 0;  // |joint - C|² in the rest pose
  std::int32_t reach_sq = 0;
  RawPoint endpoint;
  RawPoint joint;
  RawPoint step_offset;  // lead added to the rest position when a step is aimed
  RawPoint step_target;
  RawPoint step_start;
  std::uint16_t step_progress = 0;
  std::int16_t rest_span = 0;  // |A - C| in the rest pose
  std::int16_t reach = 0;      // upper length + lower length
  std::int16_t slack = 0;      // reach - rest_span

  friend constexpr bool operator==(const SubHChainNode&, const SubHChainNode&) = default;
};

struct SubHExtraEntry {
  std::array<std::uint32_t, 3> words{};
  friend constexpr bool operator==(const SubHExtraEntry&, const SubHExtraEntry&) = default;
};

struct TooManyRecords {
  std::uint64_t count = 0;
  friend constexpr bool operator==(const TooManyRecords&, const TooManyRecords&) = default;
};
struct RecordCountMismatch {
  std::uint64_t descriptor = 0;
  std::uint64_t runtime = 0;
  friend constexpr bool operator==(const RecordCountMismatch&, const RecordCountMismatch&) = default;
};
struct CursorOutOfRange {
  std::uint64_t cursor = 0;
  std::uint64_t count = 0;
  friend constexpr bool operator==(const CursorOutOfRange&, const CursorOutOfRange&) = default;
};
struct DependencyOutOfRange {
  std::uint64_t record_index = 0;
  std::uint8_t dependency = 0;
  std::uint64_t count = 0;
  friend constexpr bool operator==(const DependencyOutOfRange&, const DependencyOutOfRange&) = default;
};
using SubHUpdateError = std::variant<TooManyRecords, RecordCountMismatch, CursorOutOfRange, DependencyOutOfRange>;

// A step that ended this frame, for the caller to sound (or, for an actor that
// must stay silent, to treat as a failure of its frame).
struct SubHCompletionCue {
  std::uint64_t node_index = 0;
  std::uint16_t sound = 0;
  friend constexpr bool operator==(const SubHCompletionCue&, const SubHCompletionCue&) = default;
};

// A finished step's sound, waiting in the actor's runtime until the ground
// actor's frame plays it after its primary step: its rate (16.16, 0x10000
// the normal pitch), its sound and the raw position it sounds at (8.8 world
// units; x and z unsigned, y signed).
struct SubHCompletionSound {
  std::uint32_t rate = 0x10000;
  std::uint16_t sound_id = 0;
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const SubHCompletionSound&, const SubHCompletionSound&) = default;
};

struct SubHRuntimeState {
  std::vector<SubHChainNode> nodes;  // one per chain record, same order
  std::vector<SubHExtraEntry> extra_entries;
  std::uint64_t cursor = 0;  // the node the next update starts at
  bool enabled = true;       // when false, endpoints follow their rest positions
  bool spare_flag = false;
  // The sounds of finished steps not played yet, in the order they finished.
  std::vector<SubHCompletionSound> completion_cues;

  // `count` zeroed nodes; more than 16 is TooManyRecords.
  static std::expected<SubHRuntimeState, SubHUpdateError> create(std::size_t count);

  // The frame's step timing: advances running steps, starts requested ones
  // whose links are planted, and clears every node's settled flags for the
  // commit that follows. `elapsed_micros` is the frame's step (at most 125000).
  // Changes nothing when it fails.
  std::expected<std::vector<SubHCompletionCue>, SubHUpdateError> update(const SubHExternalFrameDescriptor& descriptor,
                                                                        std::int32_t elapsed_micros);

  friend bool operator==(const SubHRuntimeState&, const SubHRuntimeState&) = default;
};

// Which point of a chain record a point source is asked for.
enum class SubHPoint : std::uint8_t { Endpoint = 0, Anchor = 1, RestJoint = 2 };

struct PointUnresolved {
  SubHPoint point = SubHPoint::Endpoint;
  friend constexpr bool operator==(const PointUnresolved&, const PointUnresolved&) = default;
};
struct BendAxisOutOfRange {
  std::uint16_t selector = 0;
  friend constexpr bool operator==(const BendAxisOutOfRange&, const BendAxisOutOfRange&) = default;
};
struct DegenerateChain {  // the endpoint coincides with the anchor
  friend constexpr bool operator==(const DegenerateChain&, const DegenerateChain&) = default;
};
using SubHGeometryError = std::variant<PointUnresolved, BendAxisOutOfRange, DegenerateChain>;

// Where one chain's anchor, rest-pose joint and rest endpoint are this frame.
class SubHPointSource {
 public:
  virtual ~SubHPointSource() = default;
  virtual std::optional<RawPoint> resolve(SubHPoint point) const = 0;
};

// One of an entity's resolved model points; only state 0 is usable.
struct SubHModelPoint {
  std::uint16_t state = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;
  friend constexpr bool operator==(const SubHModelPoint&, const SubHModelPoint&) = default;
};

// A point reference (bits 1-15 an index into `points`, bit 0 mirrors x) placed
// in the world at `origin_raw` (packed raw position) by `basis`, or simply
// offset by the origin without one. None when the index is past the list or
// its point is not usable.
std::optional<RawPoint> resolve_model_point(std::span<const SubHModelPoint> points, std::uint16_t reference,
                                            std::uint64_t origin_raw, const hover::HoverBasis* basis);

// The points of one chain record from an entity's resolved model points.
class ModelPointSource final : public SubHPointSource {
 public:
  ModelPointSource(std::span<const SubHModelPoint> points, std::uint64_t origin_raw, const hover::HoverBasis* basis,
                   const SubHChainRecord& record)
      : points_(points), origin_raw_(origin_raw), basis_(basis), record_(record) {}
  std::optional<RawPoint> resolve(SubHPoint point) const override;

 private:
  std::span<const SubHModelPoint> points_;
  std::uint64_t origin_raw_;
  const hover::HoverBasis* basis_;
  SubHChainRecord record_;
};

// The basis that stands in when an entity has published none: lateral +x, up
// +y, forward +z, each a little short of 1.0.
inline constexpr hover::HoverBasis UNIT_BASIS = {
    {0x7FFF0000, 0, 0},
    {0, 0x7FFF0000, 0},
    {0, 0, 0x7FFF0000},
};

struct SubHGeometryContext {
  const hover::HoverBasis& basis;
  std::uint16_t bend_axis = 0;
  std::uint8_t pass = 0;  // 0 primary (the endpoint), 1 secondary (the joint)
  bool enabled = true;
};

// Settles one pass of one chain: the endpoint (pass 0) or the joint (pass 1),
// each lane sign-extended. A pass already settled this frame returns its
// stored point. The node changes only on success.
std::expected<std::array<std::int32_t, 3>, SubHGeometryError> resolve_geometry_endpoint(
    SubHChainNode& node, const SubHGeometryContext& context, const SubHPointSource& points,
    const SurfaceHeights& surface);

// Settles every chain for the frame: the endpoint, then the joint. Does nothing
// when the descriptor's record count differs from the node count. Failures of
// single chains leave those chains as they were.
void commit_sub_h_geometry(SubHRuntimeState& state, const SubHExternalFrameDescriptor& descriptor,
                           std::span<const SubHModelPoint> points, std::uint64_t origin_raw,
                           const std::optional<hover::HoverBasis>& basis, const SurfaceHeights& surface);

// The point on the segment centre ± axis × half where it meets the surface,
// found by four bisections. `axis` is Q31; the result is packed (x bits 0-15,
// y bits 16-31, z from bit 32).
std::uint64_t constraint_midpoint_raw(std::uint64_t centre_raw, const hover::Q31Axis& axis, std::int16_t half_length,
                                      const SurfaceHeights& surface);
// `v` (three 16-bit lanes) scaled to a Q12 unit vector by its length; a zero
// length gives (4096, 0, 0).
std::uint64_t normalized_q12(std::uint64_t v, std::int16_t length);
// A Q12 vector times `factor`. The z lane keeps the whole 32-bit product
// shifted right (from bit 32); users read its low 16 bits.
std::uint64_t scale_q12(std::uint64_t v, std::uint32_t factor);

// One chain resolved for drawing.
struct SubHPresentedChain {
  std::expected<std::array<std::int32_t, 3>, SubHGeometryError> endpoint;
  std::expected<std::array<std::int32_t, 3>, SubHGeometryError> joint;
};

// The drawing's view of the chains: the commit's two passes run on a copy of a
// node, so that drawing never changes the runtime. The point source is the
// entity's resolved model points or its native model frame; the surface is the
// one the drawing pins endpoints to.
// None when the state has no node `chain`.
struct SubHPresentation {
  static std::optional<SubHPresentedChain> resolve(const SubHRuntimeState& state, std::size_t chain,
                                                   const SubHChainRecord& record, const hover::HoverBasis& basis,
                                                   const SubHPointSource& points, const SurfaceHeights& surface);
};

}  // namespace qel_game::sub_h_external_frame
