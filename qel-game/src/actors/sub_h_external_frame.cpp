#include "qel_game/actors/sub_h_external_frame.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::sub_h_external_frame {

namespace {

namespace fm = qel_formats::fixed_math;
using namespace node_flags;

constexpr std::uint32_t SETTLED_FLAGS = ENDPOINT_SETTLED | JOINT_SETTLED;
constexpr std::uint32_t FRAME_FLAGS = ENDPOINT_SETTLED | JOINT_SETTLED | STEP_REQUESTED | ENDPOINT_PLACED;

constexpr std::int16_t lane16(std::int64_t v) { return fm::wrap_cast<std::int16_t>(v); }

constexpr RawPoint add(RawPoint a, RawPoint b) {
  return {lane16(std::int32_t{a.x} + b.x), lane16(std::int32_t{a.y} + b.y), lane16(std::int32_t{a.z} + b.z)};
}
constexpr RawPoint sub(RawPoint a, RawPoint b) {
  return {lane16(std::int32_t{a.x} - b.x), lane16(std::int32_t{a.y} - b.y), lane16(std::int32_t{a.z} - b.z)};
}

// The squared length of a vector of 16-bit lanes, summed in wrapping 32-bit
// arithmetic as the first release did (three full lanes can pass 2^31).
constexpr std::uint32_t length_sq(RawPoint d) {
  const auto sq = [](std::int16_t v) { return static_cast<std::uint32_t>(std::int32_t{v} * v); };
  return sq(d.x) + sq(d.y) + sq(d.z);
}
constexpr std::uint32_t dist_sq(RawPoint a, RawPoint b) { return length_sq(sub(a, b)); }

// The first release's square root of a 32-bit sum read as signed: 0 for a sum
// that wrapped negative.
constexpr std::uint32_t isqrt(std::uint32_t sum) { return fm::retail_integer_sqrt(fm::wrap_cast<std::int32_t>(sum)); }

constexpr std::int32_t as_signed(std::uint32_t v) { return fm::wrap_cast<std::int32_t>(v); }
// A signed 16-bit value passed where the first release took a u32 factor.
constexpr std::uint32_t as_factor(std::int16_t v) { return fm::wrap_cast<std::uint32_t>(std::int32_t{v}); }

constexpr std::array<std::int32_t, 3> widen(RawPoint p) { return {p.x, p.y, p.z}; }

const RawPoint& require(const std::optional<RawPoint>& point, const char* condition) {
  if (!point) qel_core::fatal_stop(condition);
  return *point;
}

// The first link (in record order, then link order) that names no chain of
// the `m` (1 to 16); none when every link is in range. The four links of a
// record are compared with `m` at once, a byte each: with its top bit set a
// byte cannot borrow from the next, so (link | 0x80) - m keeps the top bit
// exactly when the link's low seven bits reach `m`, and a link with its own
// top bit set is past any count. Only a record set that fails is walked link
// by link, for the one to report.
std::optional<DependencyOutOfRange> first_link_out_of_range(const SubHExternalFrameDescriptor& descriptor,
                                                                 std::size_t m) {
  constexpr std::size_t LINKS_AT = 16;
  constexpr std::uint32_t TOP_BITS = 0x80808080u;
  const std::uint32_t counts = static_cast<std::uint32_t>(m) * 0x01010101u;
  std::uint32_t past = 0;
  for (const auto& record : descriptor.records) {
    const std::uint32_t links = qel_formats::bytes::load_u32(record.data() + LINKS_AT);
    past |= (((links | TOP_BITS) - counts) | links) & TOP_BITS;
  }
  if (past == 0) return std::nullopt;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::uint8_t link : SubHChainRecord::links_of(descriptor.records[i])) {
      if (link >= m) return DependencyOutOfRange{i, link, descriptor.records.size()};
    }
  }
  return std::nullopt;
}

using Vec3 = std::array<std::int32_t, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
  const auto term = [](std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s) {
    return fm::wrap_sub(fm::wrap_mul(p, q), fm::wrap_mul(r, s));
  };
  return {term(a[1], b[2], a[2], b[1]), term(a[2], b[0], a[0], b[2]), term(a[0], b[1], a[1], b[0])};
}

// Primary pass: where the endpoint is this frame.
RawPoint settle_endpoint(SubHChainNode& node, const SubHGeometryContext& context, RawPoint c,
                         const std::optional<RawPoint>& anchor, const SurfaceHeights& surface) {
  if (!context.enabled) return c;
  if ((node.flags & ENDPOINT_PLACED) == 0) {
    node.flags |= ENDPOINT_PLACED;
    return c;
  }
  const hover::Q31Axis& up = context.basis.up;
  if (node.step_progress != 0) {
    // Travelling: toward the ground point ahead of the rest position, lifted
    // along a half sine so the arc is flat at both ends.
    const std::int32_t p = node.step_progress;
    const RawPoint q =
        RawPoint::from_packed(constraint_midpoint_raw(add(c, node.step_offset).packed(), up, node.slack, surface));
    node.step_target = q;
    const RawPoint start = node.step_start;
    const auto travel = [p](std::int16_t from, std::int16_t to) {
      return lane16(from + fm::floor_shr(std::int32_t{lane16(std::int32_t{to} - from)} * p, 15));
    };
    RawPoint e{travel(start.x, q.x), travel(start.y, q.y), travel(start.z, q.z)};
    const std::int64_t lift = node.rest_span / 4;
    const std::int64_t s = fm::sin16(static_cast<std::uint16_t>(p));
    e.y = lane16(std::int64_t{e.y} + fm::floor_shr(s * 65537 * lift, 31));
    return e;
  }

  // Planted: stays on the ground where it stands, asking for a step once the
  // rest position has moved more than the slack away.
  const std::int16_t h =
      surface.height_raw(static_cast<std::uint16_t>(node.endpoint.x), static_cast<std::uint16_t>(node.endpoint.z));
  const RawPoint g{node.endpoint.x, h, node.endpoint.z};
  if ((node.flags & STEP_REQUESTED) == 0) {
    const RawPoint q = RawPoint::from_packed(constraint_midpoint_raw(c.packed(), up, node.slack, surface));
    const std::uint32_t lag_sq = dist_sq(q, g);
    if (as_signed(lag_sq) > node.slack_sq) {
      node.flags |= STEP_REQUESTED;
      // The step overshoots the ground point by half the slack.
      const std::uint64_t direction = normalized_q12(sub(q, g).packed(), lane16(isqrt(lag_sq)));
      node.step_offset =
          RawPoint::from_packed(scale_q12(direction, as_factor(static_cast<std::int16_t>(node.slack / 2))));
    }
  }
  const RawPoint& a = require(anchor, "settled primary always resolves anchor A");
  const std::uint32_t stretch_sq = dist_sq(g, a);
  if (as_signed(stretch_sq) <= node.reach_sq) return g;
  // Out of reach: pulled back along the line to the anchor.
  const std::uint64_t direction = normalized_q12(sub(g, a).packed(), lane16(isqrt(stretch_sq)));
  return add(a, RawPoint::from_packed(scale_q12(direction, as_factor(node.reach))));
}

// Secondary pass: the joint between anchor `a` and endpoint `e`, bent around
// the selected body axis.
std::expected<RawPoint, SubHGeometryError> settle_joint(const SubHChainNode& node, const SubHGeometryContext& context,
                                                        RawPoint a) {
  const RawPoint e = node.endpoint;
  const RawPoint d = sub(e, a);
  const std::int32_t d_sq = as_signed(length_sq(d));
  if (d_sq <= 0) return std::unexpected(DegenerateChain{});
  const std::int16_t length = lane16(fm::retail_integer_sqrt(d_sq));
  if (length == 0) return std::unexpected(DegenerateChain{});
  const Vec3 u = {std::int32_t{d.x} * 4096 / length, std::int32_t{d.y} * 4096 / length,
                  std::int32_t{d.z} * 4096 / length};

  if (context.bend_axis > 5) return std::unexpected(BendAxisOutOfRange{context.bend_axis});
  const hover::Q31Axis* rows[] = {&context.basis.up, &context.basis.forward, &context.basis.lateral};
  const hover::Q31Axis& row = *rows[context.bend_axis % 3];
  const Vec3 w = {fm::floor_shr(row[0], 19), fm::floor_shr(row[1], 19), fm::floor_shr(row[2], 19)};
  const Vec3 k = context.bend_axis < 3 ? cross(u, w) : cross(w, u);
  const Vec3 k16 = {lane16(fm::floor_shr(k[0], 12)), lane16(fm::floor_shr(k[1], 12)), lane16(fm::floor_shr(k[2], 12))};
  const Vec3 n = cross(k16, u);

  // Distance of the joint along the anchor-endpoint line, and its height off
  // the line. The difference of the two squared segment lengths is signed: the
  // lower segment may be the shorter one.
  const std::int64_t lower_minus_upper = std::int64_t{node.lower_sq} - std::int64_t{node.upper_sq};
  const std::int64_t x = length / 2 - lower_minus_upper / (2 * std::int64_t{length});
  const std::int64_t h_sq = std::int64_t{node.upper_sq} - x * x;
  const std::int64_t h = h_sq > 0 ? fm::retail_integer_sqrt(static_cast<std::int32_t>(
                                        std::min<std::int64_t>(h_sq, std::numeric_limits<std::int32_t>::max())))
                                  : 0;

  const auto lane = [&](std::int16_t anchor, std::int32_t along, std::int32_t normal) {
    return lane16(std::int64_t{anchor} + fm::floor_shr(std::int64_t{along} * x, 12) +
                  fm::floor_shr(std::int64_t{fm::floor_shr(normal, 12)} * h, 12));
  };
  return RawPoint{lane(a.x, u[0], n[0]), lane(a.y, u[1], n[1]), lane(a.z, u[2], n[2])};
}

}  // namespace

RawPoint RawPoint::from_packed(std::uint64_t packed) {
  return {fm::wrap_cast<std::int16_t>(packed), fm::wrap_cast<std::int16_t>(packed >> 16),
          fm::wrap_cast<std::int16_t>(packed >> 32)};
}

std::uint64_t RawPoint::packed() const {
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint16_t>(z)} << 32;
}

std::int32_t SubHChainRecord::step_rate_of(Bytes bytes) { return qel_formats::bytes::load_i32(bytes.data() + 4); }

std::array<std::uint8_t, 4> SubHChainRecord::links_of(Bytes bytes) { return {bytes[16], bytes[17], bytes[18], bytes[19]}; }

SubHChainRecord SubHChainRecord::decode(Bytes bytes) {
  namespace b = qel_formats::bytes;
  return {
      .step_rate = step_rate_of(bytes),
      .anchor_ref = b::load_u16(bytes.data() + 8),
      .joint_ref = b::load_u16(bytes.data() + 10),
      .endpoint_ref = b::load_u16(bytes.data() + 12),
      .bend_axis = b::load_u16(bytes.data() + 14),
      .links = links_of(bytes),
  };
}

std::expected<SubHRuntimeState, SubHUpdateError> SubHRuntimeState::create(std::size_t count) {
  if (count > MAX_CHAIN_RECORDS) return std::unexpected(TooManyRecords{count});
  SubHRuntimeState state;
  state.nodes.resize(count);
  return state;
}

std::expected<std::vector<SubHCompletionCue>, SubHUpdateError> SubHRuntimeState::update(
    const SubHExternalFrameDescriptor& descriptor, std::int32_t elapsed_micros) {
  const std::size_t n = descriptor.records.size();
  const std::size_t m = nodes.size();
  if (n > MAX_CHAIN_RECORDS) return std::unexpected(TooManyRecords{n});
  if (n != m) return std::unexpected(RecordCountMismatch{n, m});
  if (m > 0 && cursor >= m) return std::unexpected(CursorOutOfRange{cursor, m});
  if (m == 0) {
    if (enabled) cursor = 0;
    return {};
  }
  // Every chain's links are checked before any chain moves; the frame reads
  // only each record's rate and links, straight from its bytes.
  if (const auto bad = first_link_out_of_range(descriptor, m)) return std::unexpected(*bad);
  if (!enabled) {
    for (SubHChainNode& node : nodes) node.flags &= ~FRAME_FLAGS;
    return {};
  }

  std::vector<SubHCompletionCue> cues;
  // The chains in turn from the cursor, wrapping to the first (the cursor
  // is below the count, checked above).
  for (std::size_t k = 0, i = static_cast<std::size_t>(cursor); k < m; ++k, i = i + 1 == m ? 0 : i + 1) {
    SubHChainNode& node = nodes[i];
    const SubHChainRecord::Bytes record = descriptor.records[i];
    const std::uint32_t step = fm::wrap_cast<std::uint32_t>(
        fm::floor_shr(std::int64_t{SubHChainRecord::step_rate_of(record)} * elapsed_micros, 31));
    if (node.step_progress != 0) {
      // Summed without wrapping, so that a negative step ends the step at once.
      const std::uint64_t progress = std::uint64_t{node.step_progress} + step;
      if (progress < 0x8000) {
        node.step_progress = static_cast<std::uint16_t>(progress);
        node.flags &= ~SETTLED_FLAGS;
        continue;
      }
      if (descriptor.has_completion_sound) cues.push_back({i, descriptor.completion_sound});
      node.step_progress = 0;
      if ((node.flags & ENDPOINT_SETTLED) != 0) {
        node.endpoint = node.step_target;
        node.flags &= ~SETTLED_FLAGS;
      } else {
        node.flags &= ~FRAME_FLAGS;
      }
    } else if ((node.flags & ENDPOINT_SETTLED) == 0) {
      // Not resolved last frame: the request is dropped and the endpoint will be placed again.
      node.flags &= ~(ENDPOINT_SETTLED | STEP_REQUESTED | ENDPOINT_PLACED);
    } else if ((node.flags & STEP_REQUESTED) == 0) {
      node.flags &= ~SETTLED_FLAGS;
    } else if (std::ranges::any_of(SubHChainRecord::links_of(record),
                                   [&](std::uint8_t link) { return nodes[link].step_progress != 0; })) {
      node.flags &= ~SETTLED_FLAGS;  // a linked limb is in the air: wait
    } else {
      node.step_start = node.endpoint;
      node.step_progress = static_cast<std::uint16_t>(std::min<std::uint32_t>(step, 0x7FFF));
      node.flags &= ~(SETTLED_FLAGS | STEP_REQUESTED);
    }
  }
  cursor = cursor + 1 == m ? 0 : cursor + 1;
  return cues;
}

std::optional<RawPoint> resolve_model_point(std::span<const SubHModelPoint> points, std::uint16_t reference,
                                            std::uint64_t origin_raw, const hover::HoverBasis* basis) {
  const std::size_t index = reference >> 1;
  if (index >= points.size() || points[index].state != 0) return std::nullopt;
  const SubHModelPoint& p = points[index];
  const std::int16_t x = (reference & 1) != 0 ? fm::wrap_neg(p.x) : p.x;
  const RawPoint origin = RawPoint::from_packed(origin_raw);
  if (basis == nullptr) return add(origin, RawPoint{x, p.y, p.z});
  const auto lane = [&](std::int16_t o, std::size_t k) {
    return lane16(std::int64_t{o} + fm::mul_q31(basis->lateral[k], x) + fm::mul_q31(basis->up[k], p.y) +
                  fm::mul_q31(basis->forward[k], p.z));
  };
  return RawPoint{lane(origin.x, 0), lane(origin.y, 1), lane(origin.z, 2)};
}

std::optional<RawPoint> ModelPointSource::resolve(SubHPoint point) const {
  switch (point) {
    case SubHPoint::Endpoint:
      return resolve_model_point(points_, record_.endpoint_ref, origin_raw_, basis_);
    case SubHPoint::Anchor:
      return resolve_model_point(points_, record_.anchor_ref, origin_raw_, basis_);
    case SubHPoint::RestJoint:
      return resolve_model_point(points_, record_.joint_ref, origin_raw_, basis_);
  }
  return std::nullopt;
}

std::expected<std::array<std::int32_t, 3>, SubHGeometryError> resolve_geometry_endpoint(
    SubHChainNode& node, const SubHGeometryContext& context, const SubHPointSource& points,
    const SurfaceHeights& surface) {
  // Only the points this call can need are resolved, endpoint first.
  const std::uint32_t f = node.flags;
  const bool cached = (f & LENGTHS_CACHED) != 0;
  const bool endpoint_settled = cached && (f & ENDPOINT_SETTLED) != 0;
  const bool both_settled = endpoint_settled && (f & JOINT_SETTLED) != 0;
  std::optional<RawPoint> c, a, rest_joint;
  if (!endpoint_settled) {
    c = points.resolve(SubHPoint::Endpoint);
    if (!c) return std::unexpected(PointUnresolved{SubHPoint::Endpoint});
  }
  if (!both_settled) {
    a = points.resolve(SubHPoint::Anchor);
    if (!a) return std::unexpected(PointUnresolved{SubHPoint::Anchor});
  }
  if (!cached) {
    rest_joint = points.resolve(SubHPoint::RestJoint);
    if (!rest_joint) return std::unexpected(PointUnresolved{SubHPoint::RestJoint});
  }

  SubHChainNode next = node;
  if (!cached) {
    // Segment lengths from the rest pose, measured once for the state's life.
    const RawPoint& anchor = require(a, "cold length cache always resolves anchor A");
    const RawPoint& endpoint = require(c, "cold length cache always resolves endpoint C");
    next.upper_sq = dist_sq(anchor, *rest_joint);
    next.lower_sq = dist_sq(*rest_joint, endpoint);
    next.rest_span = lane16(isqrt(dist_sq(anchor, endpoint)));
    const std::int16_t upper = lane16(isqrt(next.upper_sq));
    const std::int16_t lower = lane16(isqrt(next.lower_sq));
    next.reach = lane16(std::int32_t{upper} + lower);
    next.slack = lane16(std::int32_t{next.reach} - next.rest_span);
    next.reach_sq = std::int32_t{next.reach} * next.reach;
    next.slack_sq = std::int32_t{next.slack} * next.slack;
    next.flags |= LENGTHS_CACHED;
  }

  if (context.pass == 0) {
    if ((next.flags & ENDPOINT_SETTLED) == 0) {
      const RawPoint& endpoint = require(c, "uncached primary always resolves endpoint C");
      next.endpoint = settle_endpoint(next, context, endpoint, a, surface);
      next.flags |= ENDPOINT_SETTLED;
    }
    node = next;
    return widen(node.endpoint);
  }
  if ((next.flags & JOINT_SETTLED) == 0) {
    const auto joint = settle_joint(next, context, require(a, "uncached secondary always resolves anchor A"));
    if (!joint) return std::unexpected(joint.error());
    next.joint = *joint;
    next.flags |= JOINT_SETTLED;
  }
  node = next;
  return widen(node.joint);
}

void commit_sub_h_geometry(SubHRuntimeState& state, const SubHExternalFrameDescriptor& descriptor,
                           std::span<const SubHModelPoint> points, std::uint64_t origin_raw,
                           const std::optional<hover::HoverBasis>& basis, const SurfaceHeights& surface) {
  if (descriptor.records.size() != state.nodes.size()) return;
  // Model points are rotated only by a published basis; the bend axes fall
  // back to the unit basis.
  const hover::HoverBasis* placement = basis ? &*basis : nullptr;
  const hover::HoverBasis& rows = basis ? *basis : UNIT_BASIS;
  for (std::size_t i = 0; i < state.nodes.size(); ++i) {
    const SubHChainRecord record = SubHChainRecord::decode(descriptor.records[i]);
    const ModelPointSource source(points, origin_raw, placement, record);
    for (std::uint8_t pass : {0, 1}) {
      (void)resolve_geometry_endpoint(state.nodes[i], {rows, record.bend_axis, pass, state.enabled}, source, surface);
    }
  }
}

std::uint64_t constraint_midpoint_raw(std::uint64_t centre_raw, const hover::Q31Axis& axis, std::int16_t half_length,
                                      const SurfaceHeights& surface) {
  const auto reach = [&](std::size_t k) {
    return lane16(fm::floor_shr(fm::floor_shr(axis[k], 19) * half_length * 2, 12));
  };
  const RawPoint centre = RawPoint::from_packed(centre_raw);
  const RawPoint d{reach(0), reach(1), reach(2)};
  RawPoint lo = sub(centre, d);
  RawPoint hi = add(centre, d);
  const auto midpoint = [](RawPoint l, RawPoint h) {
    const auto mid = [](std::int16_t a, std::int16_t b) { return lane16(a + lane16(std::int32_t{b} - a) / 2); };
    return RawPoint{mid(l.x, h.x), mid(l.y, h.y), mid(l.z, h.z)};
  };
  for (int i = 0; i < 4; ++i) {
    const RawPoint m = midpoint(lo, hi);
    if (m.y < surface.height_raw(static_cast<std::uint16_t>(m.x), static_cast<std::uint16_t>(m.z))) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return midpoint(lo, hi).packed();
}

std::uint64_t normalized_q12(std::uint64_t v, std::int16_t length) {
  if (length == 0) return RawPoint{4096, 0, 0}.packed();
  const RawPoint p = RawPoint::from_packed(v);
  const auto lane = [length](std::int16_t c) { return lane16(std::int32_t{c} * 4096 / length); };
  return RawPoint{lane(p.x), lane(p.y), lane(p.z)}.packed();
}

std::uint64_t scale_q12(std::uint64_t v, std::uint32_t factor) {
  const RawPoint p = RawPoint::from_packed(v);
  const auto product = [factor](std::int16_t c) { return std::int64_t{c} * std::int64_t{factor}; };
  const std::uint64_t x = fm::wrap_cast<std::uint16_t>(fm::floor_shr(product(p.x), 12));
  const std::uint64_t y = fm::wrap_cast<std::uint16_t>(fm::floor_shr(product(p.y), 12));
  const std::uint64_t z = fm::wrap_cast<std::uint32_t>(product(p.z)) >> 12;
  return x | y << 16 | z << 32;
}

std::optional<SubHPresentedChain> SubHPresentation::resolve(const SubHRuntimeState& state, std::size_t chain,
                                                            const SubHChainRecord& record,
                                                            const hover::HoverBasis& basis,
                                                            const SubHPointSource& points,
                                                            const SurfaceHeights& surface) {
  if (chain >= state.nodes.size()) return std::nullopt;
  SubHChainNode node = state.nodes[chain];
  auto endpoint = resolve_geometry_endpoint(node, {basis, record.bend_axis, 0, state.enabled}, points, surface);
  auto joint = resolve_geometry_endpoint(node, {basis, record.bend_axis, 1, state.enabled}, points, surface);
  return SubHPresentedChain{std::move(endpoint), std::move(joint)};
}

}  // namespace qel_game::sub_h_external_frame
