/*
 * Scales a vector down until its squares can be summed in 32 bits, takes the integer length and
 * divides each component by it in Q31. The caller's vector is changed by the scaling.
 */
#include "qel_game/common_mover/target_correction.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::target_correction {

namespace fm = qel_formats::fixed_math;

std::array<std::int32_t, 3> normalize_retail_q31(std::array<std::int32_t, 3>& v, std::int32_t bias) {
  std::uint32_t magnitudes = fm::unsigned_abs(v[0]) | fm::unsigned_abs(v[1]) | fm::unsigned_abs(v[2]);
  // Three squares of 26754 add up to 2147329548, just under 2^31, while three of 26755 exceed it.
  while (magnitudes >= 26755) {
    for (std::int32_t& c : v) c = fm::floor_shr(c, 1);
    magnitudes >>= 1;
  }
  const std::int32_t squares =
      fm::wrap_add(fm::wrap_add(fm::wrap_mul(v[0], v[0]), fm::wrap_mul(v[1], v[1])), fm::wrap_mul(v[2], v[2]));
  const std::int32_t length = fm::wrap_add(static_cast<std::int32_t>(fm::retail_integer_sqrt(squares)), bias);
  std::array<std::int32_t, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t c = v[k];
    if (length != 0 && fm::unsigned_abs(c) < fm::unsigned_abs(length)) {
      // The product needs 64 bits. For (3, 4, 0) with bias 1 the length is 5 + 1 = 6, so 3 becomes
      // 2^30, one half.
      out[k] = static_cast<std::int32_t>(std::int64_t{c} * (std::int64_t{1} << 31) / length);
    } else {
      // Only the sign bit of the XOR survives: equal signs give 0x7FFFFFFF, unequal ones give -1.
      out[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(c ^ length) | 0x7FFFFFFFu);
    }
  }
  return out;
}

}  // namespace qel_game::common_mover::target_correction
