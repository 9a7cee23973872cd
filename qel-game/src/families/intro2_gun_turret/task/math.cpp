#include "qel_game/families/intro2_gun_turret/task/math.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::intro2_gun_turret::task::math {

void rotate(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle) {
  namespace fm = qel_formats::fixed_math;
  // Q15 widened to Q31 by repeating the 16 bits: 32767 becomes 0x7FFF7FFF.
  const std::int64_t sine = std::int64_t{fm::sin16(angle)} * 0x10001;
  const std::int64_t cosine = std::int64_t{fm::cos16(angle)} * 0x10001;
  const auto q31 = [](std::int64_t x, std::int64_t y) { return fm::wrap_cast<std::int32_t>(fm::floor_shr(x * y, 31)); };
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::int32_t a0 = a[axis];
    const std::int32_t b0 = b[axis];
    a[axis] = fm::wrap_add(q31(a0, cosine), q31(b0, sine));
    b[axis] = fm::wrap_sub(q31(b0, cosine), q31(a0, sine));
  }
}

}  // namespace qel_game::intro2_gun_turret::task::math
