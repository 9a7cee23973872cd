/*
 * Computes derived points in wrapping 32-bit integer arithmetic, one coordinate at a time.
 * evaluate() picks the formula from the variant, and the interpolating kinds go through lerp_fixed
 * and bezier_fixed. Those two scale the 16-bit parameter up to a fraction of 2^30, multiply
 * through sh() and clear low bits of the offsets before adding them to the start value.
 */
#include "qel_formats/models/native_spatial.hpp"

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_formats::models::native_spatial {

namespace fm = qel_formats::fixed_math;

namespace {

// d (sign-extended) times t as an exact 64-bit product, floor-shifted by s,
// low 32 bits kept. |d| <= 2^31 and t < 2^30 keep the product inside 64 bits.
std::int32_t sh(std::int32_t d, std::int64_t t, unsigned s) {
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(static_cast<std::int64_t>(d) * t, s));
}

std::int32_t three_times(std::int32_t v) { return fm::wrap_mul(v, std::int32_t{3}); }

}  // namespace

std::int32_t lerp_fixed(std::int32_t a0, std::int32_t a1, std::uint16_t p) {
  // Fraction at scale 2^30: p = 32768 gives 2^29, and even p = 65535 stays below the 2^30 that
  // sh() requires.
  const std::int64_t t1 = static_cast<std::int64_t>(p) << 14;
  // The mask applies to the offset, not to the sum, so the result keeps the parity of a0.
  return fm::wrap_add(a0, sh(fm::wrap_sub(a1, a0), t1, 30) & ~std::int32_t{1});
}

std::int32_t bezier_fixed(std::int32_t b0, std::int32_t b1, std::int32_t b2, std::int32_t b3, std::uint16_t p) {
  const std::int64_t t1 = static_cast<std::int64_t>(p) << 14;
  // Each further power loses one bit of scale, so a whole unit is 2^29 in t2 and 2^28 in t3; the
  // shifts below must match. For p = 32768, t2 is 2^27 (a quarter) and t3 is 2^25 (an eighth).
  const std::int64_t t2 = fm::floor_shr(2 * t1 * t1, 32);
  const std::int64_t t3 = fm::floor_shr(2 * t1 * t2, 32);
  const std::int32_t e1 = sh(three_times(fm::wrap_sub(b1, b0)), t1, 30) & ~std::int32_t{1};
  const std::int32_t d2 = three_times(fm::wrap_add(fm::wrap_sub(b0, fm::wrap_mul(b1, std::int32_t{2})), b2));
  const std::int32_t e2 = sh(d2, t2, 29) & ~std::int32_t{3};
  const std::int32_t d3 = fm::wrap_add(fm::wrap_sub(b3, b0), three_times(fm::wrap_sub(b1, b2)));
  // Clearing bits after the floor moves negative terms further down, never toward zero.
  const std::int32_t e3 = sh(d3, t3, 28) & ~std::int32_t{7};
  return fm::wrap_add(fm::wrap_add(b0, e1), fm::wrap_add(e2, e3));
}

Vec3i ModelNativeSpatialGenerator::evaluate(const Vec3i& o) const {
  Vec3i out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The interpolation parameter is cut to its low 16 bits, so 65536 acts as 0 and yields the
    // start point.
    out[k] = std::visit(
        qel_core::Overloaded{
            [&](const PointReflect& g) { return fm::wrap_sub(fm::wrap_mul(o[k], std::int32_t{2}), g.p[k]); },
            [&](const Midpoint& g) { return fm::wrap_div(fm::wrap_add(g.p[k], g.q[k]), std::int32_t{2}); },
            [&](const Parallelogram& g) { return fm::wrap_sub(fm::wrap_add(g.p[k], g.q[k]), g.r[k]); },
            [&](const VectorSum& g) { return fm::wrap_sub(fm::wrap_add(g.p[k], g.q[k]), o[k]); },
            [&](const Lerp& g) { return lerp_fixed(g.p[k], g.q[k], static_cast<std::uint16_t>(g.parameter)); },
            [&](const Bezier& g) {
              return bezier_fixed(g.p0[k], g.p1[k], g.p2[k], g.p3[k], static_cast<std::uint16_t>(g.parameter));
            },
        },
        value);
  }
  return out;
}

}  // namespace qel_formats::models::native_spatial
