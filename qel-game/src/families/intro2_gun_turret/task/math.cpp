/*
 * Works out one aiming step for the turret in wrapping integer arithmetic. track wraps the
 * difference to the target, turns distance and speed into a flight time, adds the lead, and
 * measures the resulting point against a copy of the basis turned by yaw and pitch. angle_of reads
 * those measures as angles through the arcsine table, and clamp_turn bounds the turn that is
 * applied. The table is built on first use and then shared by later calls.
 */
#include "qel_game/families/intro2_gun_turret/task/math.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::intro2_gun_turret::task::math {

void rotate(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle) {
  namespace fm = qel_formats::fixed_math;
  // Q15 widened to Q31 by repeating the 16 bits: 32767 becomes 0x7FFF7FFF.
  const std::int64_t sine = std::int64_t{fm::sin16(angle)} * 0x10001;
  const std::int64_t cosine = std::int64_t{fm::cos16(angle)} * 0x10001;
  const auto q31 = [](std::int64_t x, std::int64_t y) { return fm::wrap_cast<std::int32_t>(fm::floor_shr(x * y, 31)); };
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Both old values are read before either is written, because b's new value needs a as it was
    // before the turn.
    const std::int32_t a0 = a[axis];
    const std::int32_t b0 = b[axis];
    a[axis] = fm::wrap_add(q31(a0, cosine), q31(b0, sine));
    b[axis] = fm::wrap_sub(q31(b0, cosine), q31(a0, sine));
  }
}

namespace {

namespace fm = qel_formats::fixed_math;

std::array<std::int16_t, 1024> build_arcsine() {
  std::array<std::int16_t, 1024> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double angle = std::asin(static_cast<double>(i) / 1024.0) * 65536.0 / (2.0 * std::numbers::pi);
    table[i] = static_cast<std::int16_t>(angle);
  }
  table[534] = 5722;
  table[1022] = 15732;
  table[1023] = 15923;
  return table;
}

std::int32_t dot(const hover::Q31Axis& r, const std::array<std::int32_t, 3>& a) {
  std::int32_t sum = 0;
  for (std::size_t c = 0; c < 3; ++c) sum = fm::wrap_add(sum, fm::mul_q31(r[c], a[c]));
  return sum;
}

// The angle whose sine is d / f, from the table; full scale when |f| <= |d|.
std::int32_t angle_of(std::int32_t d, std::int32_t f) {
  const auto& table = arcsine_table();
  const std::uint32_t num0 = fm::unsigned_abs(d);
  std::uint32_t divisor = fm::unsigned_abs(f);
  std::int32_t angle = table[1023];
  if (divisor > num0) {
    std::uint32_t numerator = num0;
    std::uint32_t mask = 0x80000000u;
    std::uint32_t q = 0;
    // Binary long division: each pass halves the divisor and tries the next bit down from bit 30,
    // which is worth a half. For 500 / 1000 the first pass subtracts 500, leaves nothing and stops
    // at index 512. last is read before the halving, so a divisor of 1 still gets its pass.
    while (true) {
      const bool last = divisor < 2;
      divisor >>= 1;
      mask >>= 1;
      if (divisor <= numerator) {
        q |= mask;
        numerator -= divisor;
      }
      if (last || numerator == 0 || mask == 0) break;
    }
    angle = table[(q >> 21) & 1023];
  }
  return ((d < 0) != (f < 0)) ? -angle : angle;
}

std::int32_t clamp_turn(std::int32_t v, std::int32_t limit) { return std::max(-limit, std::min(v, limit)); }

}  // namespace

std::int32_t octagonal_distance(const std::array<std::int32_t, 3>& d) {
  std::array<std::int32_t, 3> m{};
  for (std::size_t c = 0; c < 3; ++c) m[c] = d[c] < 0 ? -d[c] : d[c];
  const std::int32_t top = std::max({m[0], m[1], m[2]});
  return top + (m[0] + m[1] + m[2] - top) / 2;
}

const std::array<std::int16_t, 1024>& arcsine_table() {
  static const std::array<std::int16_t, 1024> table = build_arcsine();
  return table;
}

TrackOutput track(const TrackInput& in) {
  std::array<std::int32_t, 3> d{};
  // The wrap to 16 bits takes the short way round: a target at -32000 seen from 32000 differs by
  // -64000, which becomes 1536.
  for (std::size_t c = 0; c < 3; ++c)
    d[c] = fm::wrap_cast<std::int16_t>(fm::wrap_sub(std::int32_t{in.target[c]}, std::int32_t{in.turret[c]}));
  const std::int32_t dist = octagonal_distance(d);
  const std::int32_t r = dist * 1024 / in.speed;
  const std::int64_t k = r < 4096 ? std::int64_t{r} * 131'072 : 0x7FFFFFFF;
  std::array<std::int32_t, 3> lead{};
  // Below the cap k / 2^27 equals r / 1024, so r = 512 with a velocity of -100 gives -50. Clearing
  // the low four bits then rounds downward, to -64.
  for (std::size_t c = 0; c < 3; ++c)
    lead[c] = static_cast<std::int32_t>(fm::floor_shr(k * in.target_velocity[c], 27) & ~std::int64_t{15});
  TrackOutput out{};
  out.aim[0] = fm::wrap_cast<std::int16_t>(fm::wrap_add(d[0], lead[0]));
  out.aim[2] = fm::wrap_cast<std::int16_t>(fm::wrap_add(d[2], lead[2]));
  std::int32_t ay = fm::wrap_add(d[1], lead[1]);
  ay = fm::wrap_add(fm::wrap_sub(ay, static_cast<std::int32_t>(in.tick % 150)), 75);
  if (in.drop) ay = fm::wrap_add(ay, fm::wrap_mul(3, fm::wrap_mul(r, r)) / 4096);
  out.aim[1] = fm::wrap_cast<std::int16_t>(ay);

  const std::int32_t sum = fm::wrap_add(fm::wrap_add(fm::wrap_mul(out.aim[0], out.aim[0]), fm::wrap_mul(out.aim[1], out.aim[1])),
                                        fm::wrap_mul(out.aim[2], out.aim[2]));
  const std::int32_t f = fm::wrap_cast<std::int16_t>(fm::retail_integer_sqrt(sum));

  std::array<hover::Q31Axis, 3> basis = in.basis;
  rotate(basis[0], basis[2], static_cast<std::uint16_t>(in.yaw));
  // Pitch must come second: it turns the third row as the yaw has already left it.
  rotate(basis[1], basis[2], static_cast<std::uint16_t>(in.pitch));
  std::int32_t alpha = angle_of(dot(basis[0], out.aim), f);
  std::int32_t beta = angle_of(dot(basis[1], out.aim), f);
  // The arcsine alone cannot tell ahead from behind. The 8192 bias puts both angles beyond the
  // limit for any run under 262,144 µs, so the gun keeps swinging and holds fire; an angle of 0
  // swings the negative way.
  if (dot(basis[2], out.aim) < 0) {
    alpha = alpha > 0 ? alpha + 8192 : -8192;
    beta = beta > 0 ? beta + 8192 : -8192;
  }
  const auto limit = static_cast<std::int32_t>(in.elapsed / 32);
  out.yaw = fm::wrap_sub(in.yaw, clamp_turn(alpha, limit));
  std::int32_t pitch = std::min(fm::wrap_sub(in.pitch, clamp_turn(beta, limit)), 4096);
  if (pitch < -16382) pitch = -16383;
  out.pitch = pitch;
  // Tests the unclamped angles, so it fires only when this step covers the whole remaining turn on
  // both axes.
  out.fire = alpha >= -limit && alpha <= limit && beta >= -limit && beta <= limit;
  return out;
}

}  // namespace qel_game::intro2_gun_turret::task::math
