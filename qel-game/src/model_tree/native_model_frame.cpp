/*
 * Places a model's vertex slots in view space and derives the frames of child models attached to
 * them, in wrapping fixed-point arithmetic. from_actor builds a frame from an actor's packed
 * position and basis; NativeSlots then turns slot indices into points, working out derived slots
 * from their operands and keeping each result. child_with_surface resolves the child's anchor in
 * the parent's slots, builds its axes by permutation or from a transform log, and passes on the
 * linked parent points. A slot index is twice the slot number, plus 1 for the mirrored side, and a
 * point that cannot be worked out is an empty optional.
 */
#include "qel_game/model_tree/native_model_frame.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/native_spatial.hpp"

namespace qel_game::native_model_frame {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint16_t POINT_KIND = 0;
constexpr std::uint16_t CENTRE_TWIN_KIND = 4;

// Takes the 16 bits starting at shift and sign-extends them, so a lane of 0xFFFF reads as -1.
std::int32_t lane16(std::uint64_t packed, unsigned shift) { return fm::wrap_cast<std::int16_t>(packed >> shift); }

}  // namespace

std::int32_t dot_q31(const Point& q, const Point& v) {
  return fm::wrap_add(fm::wrap_add(fm::mul_q31(q[0], v[0]), fm::mul_q31(q[1], v[1])), fm::mul_q31(q[2], v[2]));
}

// Multiplies by the columns of rows, the transpose of what world_vector_to_view does. The two undo
// each other, up to rounding, as long as the rows are perpendicular unit vectors.
Point NativeWorldViewport::view_vector_to_world(const Point& v) const {
  if (identity) return v;
  Point world;
  for (std::size_t l = 0; l < 3; ++l) world[l] = dot_q31({rows[0][l], rows[1][l], rows[2][l]}, v);
  return world;
}

Point NativeWorldViewport::view_point_to_world(const Point& p) const {
  const Point v = view_vector_to_world(p);
  return {fm::wrap_add(origin[0], v[0]), fm::wrap_add(origin[1], v[1]), fm::wrap_add(origin[2], v[2])};
}

Point NativeWorldViewport::world_vector_to_view(const Point& v) const {
  if (identity) return v;
  return {dot_q31(rows[0], v), dot_q31(rows[1], v), dot_q31(rows[2], v)};
}

Point NativeWorldViewport::actor_origin_view(std::uint64_t position_raw) const {
  Point offset;
  for (std::size_t l = 0; l < 3; ++l) {
    // The difference is cut to a signed 16-bit value, so positions wrap round the world the short
    // way: lane 32767 against origin -32768 differs by 65535, which becomes -1.
    offset[l] =
        fm::wrap_cast<std::int16_t>(fm::wrap_sub(lane16(position_raw, 16 * static_cast<unsigned>(l)), origin[l]));
  }
  return world_vector_to_view(offset);
}

NativeModelFrame NativeModelFrame::from_actor(const NativeWorldViewport& viewport, std::uint64_t position_raw,
                                              const hover::HoverBasis& basis) {
  NativeModelFrame frame;
  frame.origin = viewport.actor_origin_view(position_raw);
  // The order is fixed as model x, y, z: plain_slot_view_raw scales axes[0] by the point's x,
  // axes[1] by y and axes[2] by z.
  frame.axes = {viewport.world_vector_to_view(basis.lateral), viewport.world_vector_to_view(basis.up),
                viewport.world_vector_to_view(basis.forward)};
  return frame;
}

Point NativeModelFrame::plain_slot_view_raw(bool mirror, std::uint16_t kind, std::uint64_t packed) const {
  const std::int32_t y = lane16(packed, 16), z = lane16(packed, 32);
  // Held in 32 bits, so negating the lowest lane value, -32768, gives 32768 without overflow.
  std::int32_t x = lane16(packed, 0);
  // The mirror twin of a point lies across the model's x = 0 plane; that of a
  // centre-twin point on the plane itself.
  if (mirror && kind == POINT_KIND) x = -x;
  if (mirror && kind == CENTRE_TWIN_KIND) x = 0;
  if (unrotated) return {fm::wrap_add(x, origin[0]), fm::wrap_add(y, origin[1]), fm::wrap_add(z, origin[2])};
  Point out;
  for (std::size_t l = 0; l < 3; ++l) {
    const std::int32_t v =
        fm::wrap_add(fm::wrap_add(fm::mul_q31(axes[0][l], x), fm::mul_q31(axes[1][l], y)), fm::mul_q31(axes[2][l], z));
    out[l] = fm::wrap_add(v, origin[l]);
  }
  return out;
}

// Lays out one table for phase(): the draw's values from entry 0 and the model's own 64 at entries
// 128 to 191.
PhaseValues phase_table(const DrawPhases& draw, std::span<const std::uint16_t, 64> own) {
  PhaseValues out{};
  std::copy(draw.begin(), draw.end(), out.begin());
  std::copy(own.begin(), own.end(), out.begin() + 128);
  return out;
}

// Bits 6 and 7 choose the source and the low 6 bits are n; higher bits are ignored. With n = 5,
// 0x05 gives 5, 0x45 gives 5120, 0x85 reads entry 10 and 0xC5 reads entry 133. The third form
// reaches entry 126 at most, so it stays within the draw's part.
std::uint16_t phase(const PhaseValues& phases, std::uint16_t a) {
  const std::uint16_t n = a & 63u;
  switch ((a >> 6) & 3u) {
    case 0:
      return n;
    case 1:
      return static_cast<std::uint16_t>(n * 1024u);
    case 2:
      return phases[2u * n];
    default:
      return phases[128u + n];
  }
}

namespace {

namespace vk = qel_formats::models::vertex_kind;
using Generator = qel_formats::models::native_spatial::ModelNativeSpatialGenerator;

constexpr std::int32_t ONE_Q31 = 0x7fffffff;

std::uint64_t packed_of(const VertexSlot& slot) {
  return std::uint64_t{slot.a} | std::uint64_t{slot.b} << 16 | std::uint64_t{slot.c} << 32;
}

// Two index steps lead to the next slot on the same side, since the low bit holds the side. The
// sum wraps at 16 bits.
std::uint16_t plus_two(std::uint16_t index) { return static_cast<std::uint16_t>(index + 2u); }

Point cross_q31(const Point& a, const Point& b) {
  return {fm::wrap_sub(fm::mul_q31(a[1], b[2]), fm::mul_q31(a[2], b[1])),
          fm::wrap_sub(fm::mul_q31(a[2], b[0]), fm::mul_q31(a[0], b[2])),
          fm::wrap_sub(fm::mul_q31(a[0], b[1]), fm::mul_q31(a[1], b[0]))};
}

Point difference(const Point& a, const Point& b) {
  return {fm::wrap_sub(a[0], b[0]), fm::wrap_sub(a[1], b[1]), fm::wrap_sub(a[2], b[2])};
}

Point normalised(Point v) { return fm::normalize_retail_q31(v, 1); }

Point negated(const Point& v) { return {fm::wrap_neg(v[0]), fm::wrap_neg(v[1]), fm::wrap_neg(v[2])}; }

// A sine table value as a Q31 fraction: v | v << 16 for v >= 0.
std::int32_t q31_of(std::int16_t v) { return fm::wrap_mul(std::int32_t{v}, std::int32_t{65537}); }

constexpr Axes IDENTITY_AXES = {{{ONE_Q31, 0, 0}, {0, ONE_Q31, 0}, {0, 0, ONE_Q31}}};

// The parent's axes rearranged by flags & 7 and negated by flag bits 0x20
// (the parent's x), 0x10 (y) and 0x08 (z).
Axes permuted(const Axes& parent, std::uint16_t flags) {
  Axes axes = parent;
  if ((flags & 0x20u) != 0) axes[0] = negated(axes[0]);
  if ((flags & 0x10u) != 0) axes[1] = negated(axes[1]);
  if ((flags & 0x08u) != 0) axes[2] = negated(axes[2]);
  static constexpr std::array<std::array<std::uint8_t, 3>, 8> kOrder = {
      {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}, {0, 1, 2}, {0, 1, 2}}};
  const auto& order = kOrder[flags & 7u];
  return {axes[order[0]], axes[order[1]], axes[order[2]]};
}

// Turns the pair of axes (g, f) by the angle word `angle`.
void rotate(Point& g, Point& f, std::uint16_t angle) {
  const std::int32_t s = q31_of(fm::sin16(angle));
  // The cosine is the sine a quarter turn (0x4000) further on; the cast lets the angle wrap.
  const std::int32_t c = q31_of(fm::sin16(static_cast<std::uint16_t>(angle + 0x4000u)));
  // Both results need both old axes, so these are copied before g is overwritten. A quarter turn
  // puts the old f in g and the negated old g in f, up to rounding.
  const Point g0 = g, f0 = f;
  for (std::size_t k = 0; k < 3; ++k) {
    g[k] = fm::wrap_add(fm::mul_q31(c, g0[k]), fm::mul_q31(s, f0[k]));
    f[k] = fm::wrap_sub(fm::mul_q31(c, f0[k]), fm::mul_q31(s, g0[k]));
  }
}

}  // namespace

// Keeps one state and one value per slot side, hence twice the slot count, capped at 65536 because
// an index has 16 bits. States are 0 for untouched, 1 for in progress and 2 for finished.
NativeSlots::NativeSlots(const NativeModelFrame& frame, std::span<const VertexSlot> slots, const PhaseValues& phases,
                         const SurfaceContext& surface)
    : frame_(frame),
      slots_(slots),
      phases_(phases),
      surface_(surface),
      state_(std::min<std::size_t>(slots.size() * 2, std::size_t{1} << 16)),
      value_(state_.size()) {}

// Marks the index as in progress and pushes a step listing the operands it waits for. Callers have
// already checked that the index is in range and untouched.
void NativeSlots::begin(std::uint16_t index) {
  state_[index] = 1;
  Step& step = stack_.emplace_back();
  step.index = index;
  const VertexSlot& r = slots_[index >> 1];
  const std::uint16_t s = index & 1u;
  const auto set = [&step, s](std::initializer_list<std::uint16_t> operands) {
    // The side bit is carried into the operands, so a mirrored point is built from mirrored
    // operands: for index 7, operand 10 becomes 11.
    for (const std::uint16_t o : operands) step.operands[step.count++] = static_cast<std::uint16_t>(o ^ s);
  };
  switch (r.kind) {
    case vk::POINT_REFLECT:
      set({r.c});
      break;
    case vk::MIDPOINT:
    case vk::VECTOR_SUM:
    case vk::LERP:
      set({r.b, r.c});
      break;
    case vk::PARALLELOGRAM:
      set({r.a, r.b, r.c});
      break;
    case vk::BEZIER:
      set({r.b, r.c, plus_two(r.c), plus_two(r.b)});
      break;
    case vk::ALIAS:
      set({r.a});
      break;
    // Kinds without operands wait for nothing, and finish handles them on the next turn of the
    // loop.
    default:
      break;
  }
}

std::optional<Point> NativeSlots::operand(std::uint16_t index) const {
  // Outside the table, or still in progress further down (a cycle): absent.
  if (index >= state_.size() || state_[index] != 2) return std::nullopt;
  return value_[index];
}

// Computes a slot once its operands have been tried. A single absent operand makes the result
// absent, so gaps spread to whatever is derived from them.
std::optional<Point> NativeSlots::finish(const Step& step) const {
  const VertexSlot& r = slots_[step.index >> 1];
  const bool side = (step.index & 1u) != 0;
  std::array<Point, 4> p{};
  for (std::size_t i = 0; i < step.count; ++i) {
    const std::optional<Point> o = operand(step.operands[i]);
    if (!o) return std::nullopt;
    p[i] = *o;
  }
  const auto evaluate = [this](Generator::Variant g) { return Generator{std::move(g)}.evaluate(frame_.origin); };
  switch (r.kind) {
    case vk::POINT:
    case vk::AXIS_POINT:
      return frame_.plain_slot_view_raw(side, r.kind, packed_of(r));
    case vk::POINT_REFLECT:
      return evaluate(Generator::PointReflect{p[0]});
    case vk::MIDPOINT:
      return evaluate(Generator::Midpoint{p[0], p[1]});
    case vk::PARALLELOGRAM:
      return evaluate(Generator::Parallelogram{p[0], p[1], p[2]});
    case vk::VECTOR_SUM:
      return evaluate(Generator::VectorSum{p[0], p[1]});
    case vk::LERP:
      return evaluate(Generator::Lerp{p[0], p[1], phase(phases_, r.a)});
    case vk::BEZIER:
      return evaluate(Generator::Bezier{phase(phases_, r.a), p[0], p[1], p[2], p[3]});
    case vk::LINKED_MODEL: {
      const std::uint16_t entry = r.a;
      // The entry must have its top bit clear and lie within the inherited list, otherwise the
      // point is absent. The pair stored there holds the linked index first and its opposite side
      // second.
      if ((entry & 0x8000u) != 0 || entry >= frame_.linked_slots.size()) return std::nullopt;
      return frame_.linked_slots[entry][side ? 1 : 0];
    }
    case vk::ALIAS: {
      // Without a viewport the alias is just its operand; with a viewport but no terrain there is
      // no height to drop to, so the point is absent.
      if (surface_.viewport == nullptr) return p[0];
      if (surface_.terrain == nullptr) return std::nullopt;
      // The point dropped straight down onto the terrain.
      const NativeWorldViewport& viewport = *surface_.viewport;
      const Point w = viewport.view_point_to_world(p[0]);
      const std::int16_t h =
          surface_.terrain->bilinear_height_raw(static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[2]));
      // Takes the world point back to view space with x and z unchanged and the terrain height as
      // its y. The origin has to be subtracted first, because world_vector_to_view only turns
      // vectors.
      return viewport.world_vector_to_view({fm::wrap_sub(w[0], viewport.origin[0]),
                                            fm::wrap_sub(std::int32_t{h}, viewport.origin[1]),
                                            fm::wrap_sub(w[2], viewport.origin[2])});
    }
    default:
      return std::nullopt;  // no native form
  }
}

bool NativeSlots::literal(std::uint16_t index) {
  const VertexSlot& r = slots_[index >> 1];
  if (r.kind != vk::POINT && r.kind != vk::AXIS_POINT) return false;
  value_[index] = frame_.plain_slot_view_raw((index & 1u) != 0, r.kind, packed_of(r));
  state_[index] = 2;
  return true;
}

// Returns the stored value of a finished index, which may itself be absent, so a failed slot is
// not tried again. An index beyond the table is absent as well.
std::optional<Point> NativeSlots::resolve(std::uint16_t index) {
  if ((index >> 1) >= slots_.size() || index >= state_.size()) return std::nullopt;
  if (state_[index] == 2) return value_[index];
  if (state_[index] == 1) return std::nullopt;
  // Most slots are literal points: they need no step of their own.
  if (literal(index)) return value_[index];
  // Operands are resolved on an explicit stack, so a derived chain as long as
  // the slot table cannot exhaust the thread's stack.
  const std::size_t base = stack_.size();
  begin(index);
  while (stack_.size() > base) {
    Step& top = stack_.back();
    if (top.next < top.count) {
      // next is advanced before begin can push, because growing the stack may move the steps and
      // leave top dangling; the loop fetches it again on the next turn.
      const std::uint16_t o = top.operands[top.next++];
      // An operand that is out of range, finished or in progress is not pushed. Skipping the ones
      // in progress is what ends a cycle; finish then finds them absent.
      if ((o >> 1) < slots_.size() && o < state_.size() && state_[o] == 0 && !literal(o)) begin(o);
      continue;
    }
    // Copied because pop_back destroys the step that top refers to.
    const Step done = top;
    stack_.pop_back();
    // The state stays 1 while finish runs, so a slot that names itself as an operand reads as
    // absent and not as a finished value.
    value_[done.index] = finish(done);
    state_[done.index] = 2;
  }
  return value_[index];
}

std::optional<Point> NativeModelFrame::resolve_model_slot_with_surface(std::span<const VertexSlot> slots,
                                                                       const PhaseValues& phases, std::uint16_t index,
                                                                       const SurfaceContext& surface) const {
  // The resolver lives for this one call, so no points are shared between calls;
  // child_with_surface keeps its own for several look-ups.
  return NativeSlots(*this, slots, phases, surface).resolve(index);
}

std::optional<NativeModelFrame> NativeModelFrame::child_with_surface(std::span<const VertexSlot> parent_slots,
                                                                     const ModelInstance& child,
                                                                     const DrawPhases& draw_phases,
                                                                     const SurfaceContext& surface) const {
  // The child's own phase words fill the upper part of the table, so the parent's slots are
  // evaluated with the child's phases here.
  const PhaseValues phases = phase_table(draw_phases, std::span<const std::uint16_t, 64>(child.word_snapshot));
  NativeSlots slots(*this, parent_slots, phases, surface);
  const std::optional<Point> anchor = slots.resolve(child.anchor_slot);
  if (!anchor) return std::nullopt;

  // An unrotated parent's axes are the view's own.
  const Axes& parent_axes = unrotated ? IDENTITY_AXES : axes;
  std::optional<Axes> basis;
  namespace step = qel_formats::models::transform_step;
  // Codes other than 6 in the low three bits give the axes in a single permutation. Code 6 means
  // they come from the transform log, and a missing or empty log leaves the child without a frame.
  if ((child.axis_code & 7u) != 6) {
    basis = permuted(parent_axes, child.axis_code);
  } else {
    if (!child.transform_log || child.transform_log->empty()) return std::nullopt;
    // Steps run in log order. Identity, Axes and ThreePoint replace the basis outright, whereas
    // Rotate turns the one built so far and so fails if it comes first.
    for (const qel_formats::models::TransformStep& s : *child.transform_log) {
      if (std::holds_alternative<step::Identity>(s)) {
        basis = IDENTITY_AXES;
      } else if (const auto* permute = std::get_if<step::Axes>(&s)) {
        basis = permuted(parent_axes, permute->axis_code);
      } else if (const auto* triangle = std::get_if<step::ThreePoint>(&s)) {
        const PhaseValues own = phase_table(draw_phases, std::span<const std::uint16_t, 64>(triangle->word_snapshot));
        // Needs a resolver of its own, because stored points depend on the phases and this step
        // has its own snapshot.
        NativeSlots corners(*this, parent_slots, own, surface);
        const auto p1 = corners.resolve(triangle->slots[0]);
        const auto p2 = corners.resolve(triangle->slots[1]);
        const auto p3 = corners.resolve(triangle->slots[2]);
        if (!p1 || !p2 || !p3) return std::nullopt;
        // The z axis points from p1 to p2, x is perpendicular to the triangle, and y lies in its
        // plane on p3's side. With p1 at the origin, p2 along (0,0,1) and p3 along (1,0,0), x is
        // (0,-1,0) and y is (1,0,0).
        const Point z = normalised(difference(*p2, *p1));
        const Point x = normalised(cross_q31(difference(*p3, *p1), z));
        basis = Axes{x, cross_q31(z, x), z};
      } else {
        const auto& turn = std::get<step::Rotate>(s);
        if (!basis) return std::nullopt;
        Axes& b = *basis;
        // The turn works on the two axes other than its own: axis 1 turns z and x, axis 2 turns x
        // and y, and other values turn y and z. The order of the pair sets the direction of the
        // turn.
        if (turn.axis == 1) {
          rotate(b[2], b[0], turn.angle);
        } else if (turn.axis == 2) {
          rotate(b[0], b[1], turn.angle);
        } else {
          rotate(b[1], b[2], turn.angle);
        }
      }
    }
    if (!basis) return std::nullopt;
  }

  NativeModelFrame frame;
  frame.origin = *anchor;
  frame.axes = *basis;
  // The parent slots the child inherits follow its anchor among the link words.
  for (std::size_t i = 1; i < child.link_words.size(); ++i) {
    const std::uint16_t j = child.link_words[i];
    frame.linked_slots.push_back({slots.resolve(j), slots.resolve(static_cast<std::uint16_t>(j ^ 1u))});
  }
  return frame;
}

}  // namespace qel_game::native_model_frame
