/*
 * Places actors and literal model points in view space with wrapping 32-bit integers and Q31
 * rotations. A viewport turns an actor's packed position and basis into a frame, and the frame
 * then maps packed slot points into the same view. Products are floored one by one, so the order
 * of operations is part of the result.
 */
#include "qel_game/native_model_frame.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_model_frame {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint16_t POINT_KIND = 0;
constexpr std::uint16_t CENTRE_TWIN_KIND = 4;

// Keeps 16 bits and extends their sign: a lane of 0xFFFB reads as -5.
std::int32_t lane16(std::uint64_t packed, unsigned shift) { return fm::wrap_cast<std::int16_t>(packed >> shift); }

}  // namespace

std::int32_t dot_q31(const Point& q, const Point& v) {
  return fm::wrap_add(fm::wrap_add(fm::mul_q31(q[0], v[0]), fm::mul_q31(q[1], v[1])), fm::mul_q31(q[2], v[2]));
}

Point NativeWorldViewport::view_point_to_world(const Point& p) const {
  if (identity) return {fm::wrap_add(origin[0], p[0]), fm::wrap_add(origin[1], p[1]), fm::wrap_add(origin[2], p[2])};
  Point world;
  // Takes column l of the rows, the transpose of the world-to-view rotation. The way back is not
  // exact, because each product is floored again: 1000 becomes 999 in the view and 998 on return.
  for (std::size_t l = 0; l < 3; ++l)
    world[l] = fm::wrap_add(origin[l], dot_q31({rows[0][l], rows[1][l], rows[2][l]}, p));
  return world;
}

Point NativeWorldViewport::world_vector_to_view(const Point& v) const {
  if (identity) return v;
  return {dot_q31(rows[0], v), dot_q31(rows[1], v), dot_q31(rows[2], v)};
}

Point NativeWorldViewport::actor_origin_view(std::uint64_t position_raw) const {
  Point offset;
  for (std::size_t l = 0; l < 3; ++l) {
    offset[l] =
        fm::wrap_cast<std::int16_t>(fm::wrap_sub(lane16(position_raw, 16 * static_cast<unsigned>(l)), origin[l]));
  }
  return world_vector_to_view(offset);
}

NativeModelFrame NativeModelFrame::from_actor(const NativeWorldViewport& viewport, std::uint64_t position_raw,
                                              const hover::HoverBasis& basis) {
  NativeModelFrame frame;
  frame.origin = viewport.actor_origin_view(position_raw);
  frame.axes = {viewport.world_vector_to_view(basis.lateral), viewport.world_vector_to_view(basis.up),
                viewport.world_vector_to_view(basis.forward)};
  return frame;
}

Point NativeModelFrame::plain_slot_view_raw(bool mirror, std::uint16_t kind, std::uint64_t packed) const {
  const std::int32_t x0 = lane16(packed, 0), y = lane16(packed, 16), z = lane16(packed, 32);
  // A mirrored kind-4 point loses its x here, before either branch uses it.
  const std::int32_t h = kind == CENTRE_TWIN_KIND && mirror ? 0 : x0;
  const bool negate = kind == POINT_KIND && mirror;
  if (unrotated) {
    const std::int32_t x = kind != POINT_KIND ? h : negate ? -h : x0;
    return {fm::wrap_add(x, origin[0]), fm::wrap_add(y, origin[1]), fm::wrap_add(z, origin[2])};
  }
  Point out;
  for (std::size_t l = 0; l < 3; ++l) {
    const std::int32_t across = fm::mul_q31(axes[0][l], h);
    std::int32_t v = fm::wrap_add(fm::mul_q31(axes[1][l], y), fm::mul_q31(axes[2][l], z));
    // Subtracts the floored product instead of negating x first. With an axis just under 1.0, 256
    // gives 255 and so -255, whereas -256 would floor to -256.
    v = negate ? fm::wrap_sub(v, across) : fm::wrap_add(v, across);
    out[l] = fm::wrap_add(v, origin[l]);
  }
  return out;
}

}  // namespace qel_game::native_model_frame
