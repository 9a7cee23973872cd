/*
 * Turns packed angle words into a Q31 basis, and that basis plus an elevation into a launch
 * direction. Sines and cosines are widened from Q15 first, and all later products and sums stay in
 * Q31 with wrapping arithmetic.
 */
#include "qel_game/families/native_entity_weapons/launch.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_entity_weapons {

namespace fm = qel_formats::fixed_math;

namespace {

// The cast to uint16_t stops a negative value's sign bits from spilling over the upper copy.
// 0x7FFF becomes 0x7FFF7FFF and 0x8000 becomes 0x80008000.
std::int32_t widen_q15(std::int16_t v) {
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint16_t>(v));
  return fm::wrap_cast<std::int32_t>((bits << 16) | bits);
}
// The Q31 product of two Q31 values.
std::int32_t mul31(std::int32_t a, std::int32_t b) { return fm::mul_q31(a, b); }

}  // namespace

std::int32_t sin_q31_of_word(std::uint16_t word) { return widen_q15(fm::sin16(word)); }
std::int32_t cos_q31_of_word(std::uint16_t word) { return widen_q15(fm::cos16(word)); }

hover::HoverBasis emitter_basis_q31(std::uint64_t angle_words) {
  const auto a0 = static_cast<std::uint16_t>(angle_words);
  const auto a1 = static_cast<std::uint16_t>(angle_words >> 16);
  const auto a2 = static_cast<std::uint16_t>(angle_words >> 32);
  const std::int32_t c0 = cos_q31_of_word(a0), s0 = sin_q31_of_word(a0);
  const std::int32_t c1 = cos_q31_of_word(a1), s1 = sin_q31_of_word(a1);
  const std::int32_t c2 = cos_q31_of_word(a2), s2 = sin_q31_of_word(a2);
  // Every mul31 loses a little precision, so the nesting of the products is part of the result and
  // regrouping them can change the low bits. Level angles give 2147418110 for a unit axis, not the
  // full 0x7FFFFFFF.
  return hover::HoverBasis{
      .lateral = {fm::wrap_add(mul31(mul31(c0, s2), s1), mul31(c2, s0)), mul31(s2, c1),
                  fm::wrap_sub(mul31(s1, mul31(s0, s2)), mul31(c2, c0))},
      .up = {fm::wrap_sub(mul31(s1, mul31(c2, c0)), mul31(s0, s2)), mul31(c2, c1),
             fm::wrap_add(mul31(c0, s2), mul31(s1, mul31(c2, s0)))},
      .forward = {mul31(c0, c1), fm::wrap_neg(s1), mul31(s0, c1)},
  };
}

LaunchDirection launch_direction_q31(std::uint32_t kind, const hover::HoverBasis& basis, std::uint16_t elevation) {
  const std::int32_t c = cos_q31_of_word(elevation), s = sin_q31_of_word(elevation);
  // At elevation 0 a dropped weapon leaves along minus up, and at 0x4000 along forward. The other
  // kinds go from forward to up over the same quarter turn.
  const bool dropped = kind == 4 || kind == 9;
  LaunchDirection out{};
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = dropped ? fm::wrap_sub(mul31(s, basis.forward[i]), mul31(c, basis.up[i]))
                     : fm::wrap_add(mul31(c, basis.forward[i]), mul31(s, basis.up[i]));
  }
  return out;
}

}  // namespace qel_game::native_entity_weapons
