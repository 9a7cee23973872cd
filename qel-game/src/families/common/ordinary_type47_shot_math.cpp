/*
 * Computes shot directions, aim errors and starting states in wrapping integer arithmetic, with
 * 16-bit coordinates and Q31 direction vectors. Positions are compared through wrapped
 * differences, so a shot across the coordinate seam takes the short way. The launch solver
 * estimates a flight time, raises the aim point by a lift that grows with its square, and then
 * aims again from the source. The aim error and half-space tests share the dot product, and the
 * drain turns a queued request into a position and velocity. The order of narrowing and shifting
 * decides the exact results.
 */
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::ordinary_type47_shot_math {

namespace fm = qel_formats::fixed_math;

namespace {

// A coordinate difference modulo 2^16, read as signed.
std::int32_t wrapped_difference(std::int32_t to, std::int32_t from) {
  // Going from 32767 to 32768 or to -32768, two names for one 16-bit coordinate, gives 1 both
  // times.
  return fm::wrap_cast<std::int16_t>(fm::wrap_sub(to, from));
}

Q31Vector wrapped_differences(const std::array<std::int16_t, 3>& from, const std::array<std::int32_t, 3>& to) {
  return {wrapped_difference(to[0], from[0]), wrapped_difference(to[1], from[1]), wrapped_difference(to[2], from[2])};
}

std::int32_t q31_dot(const Q31Vector& a, const Q31Vector& b) {
  std::int32_t sum = 0;
  // Lanes are scaled one by one before they are added, so the low bits can differ from scaling one
  // wide sum.
  for (std::size_t k = 0; k < 3; ++k) sum = fm::wrap_add(sum, fm::mul_q31(a[k], b[k]));
  return sum;
}

std::int32_t squared_length_32(const Q31Vector& v) {
  // The sum wraps at 32 bits: a lane of 50000 squares to 2500000000, which reads as -1794967296.
  // The launch solver therefore tests for a result of zero or less.
  return fm::wrap_add(fm::wrap_add(fm::wrap_mul(v[0], v[0]), fm::wrap_mul(v[1], v[1])), fm::wrap_mul(v[2], v[2]));
}

std::array<std::int32_t, 3> widen(const std::array<std::int16_t, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// The lowest 16 bits are the first lane and the top 16 of the 64 are ignored: 0x00030002FFFF
// unpacks to -1, 2, 3.
std::array<std::int16_t, 3> unpack_raw(std::uint64_t packed) {
  return {fm::wrap_cast<std::int16_t>(packed), fm::wrap_cast<std::int16_t>(packed >> 16),
          fm::wrap_cast<std::int16_t>(packed >> 32)};
}

BallisticLaunch resolve_ballistic_target_launch(const TargetLaunchRequest& request, std::int16_t default_speed) {
  const std::array<std::int32_t, 3> target{request.target.x, request.target.y, request.target.z};
  Q31Vector d = wrapped_differences(request.source.position, target);
  const std::int32_t horizontal =
      static_cast<std::int32_t>(fm::retail_integer_sqrt(fm::wrap_add(fm::wrap_mul(d[0], d[0]), fm::wrap_mul(d[2], d[2]))));
  const std::int16_t speed = request.launch_speed != 0 ? request.launch_speed : default_speed;
  const Q31Vector u = fm::normalize_retail_q31(d, 1);
  Q31Vector v{fm::mul_q31(u[0], speed), fm::mul_q31(u[1], speed), fm::mul_q31(u[2], speed)};
  // The lead velocity counts only towards the flight time estimate and the aim point; the returned
  // launch speed does not include it. Its vertical part is halved towards zero, so -5 adds -2.
  if (request.lead) {
    const auto& vel = request.lead->velocity;
    v[0] = fm::wrap_add(v[0], std::int32_t{vel[0]});
    v[1] = fm::wrap_add(v[1], std::int32_t{static_cast<std::int16_t>(vel[1] / 2)});
    v[2] = fm::wrap_add(v[2], std::int32_t{vel[2]});
  }
  BallisticLaunch failed{};
  failed.outcome = BALLISTIC_FAILED;
  failed.direction[0] = 1;
  const std::int32_t q = squared_length_32(v);
  if (q <= 0) return failed;
  const auto magnitude = static_cast<std::int32_t>(fm::retail_integer_sqrt(q));
  if (magnitude == 0) return failed;
  // Flight time in thousandths: a horizontal distance of 3000 at magnitude 1500 gives 2000. A lead
  // velocity of 100 then moves the aim point back by 100 * 2000 / 1000 = 200.
  const std::int32_t t = fm::wrap_div(fm::wrap_mul(std::int32_t{fm::wrap_cast<std::int16_t>(horizontal)}, 1000), magnitude);

  std::array<std::int32_t, 3> aim = target;
  if (request.lead) {
    const auto& vel = request.lead->velocity;
    for (std::size_t k = 0; k < 3; ++k)
      aim[k] = fm::wrap_sub(aim[k], fm::wrap_div(fm::wrap_mul(std::int32_t{vel[k]}, t), 1000));
  }
  // Equals t * t * 3 / 4096 rounded down, so t = 2000 lifts the aim by 2929. The square wraps at
  // 32 bits, but the scaling needs 64.
  const std::int32_t lift = fm::wrap_cast<std::int32_t>(fm::floor_shr(std::int64_t{fm::wrap_mul(t, t)} * 0x180000, 31));
  aim[1] = fm::wrap_add(aim[1], lift);
  for (std::int32_t& c : aim) c = fm::wrap_cast<std::uint16_t>(c);

  Q31Vector toward = wrapped_differences(request.source.position, aim);
  BallisticLaunch solved{};
  solved.direction = fm::normalize_retail_q31(toward, 1);
  solved.launch_speed = speed;
  solved.aim_point = {static_cast<std::uint16_t>(aim[0]), static_cast<std::uint16_t>(aim[1]),
                      static_cast<std::uint16_t>(aim[2])};
  return solved;
}

std::int16_t evaluate_type47_aim_error(std::uint64_t source, const Q31Vector& lateral, const Q31Vector& forward,
                                       std::uint64_t target) {
  Q31Vector d = wrapped_differences(unpack_raw(source), widen(unpack_raw(target)));
  const Q31Vector u = fm::normalize_retail_q31(d, 0);
  // The shift takes Q31 to 16 bits: 0x40000000, one half, becomes 16384.
  const auto error = fm::wrap_cast<std::int16_t>(fm::floor_shr(q31_dot(u, lateral), 16));
  if (q31_dot(u, forward) >= 0) return error;
  // A target behind gets the full error on its side, so the turn does not fade as it nears
  // straight behind. An error of exactly 0 counts as negative.
  return error > 0 ? std::int16_t{32767} : std::int16_t{-32767};
}

bool evaluate_type47_forward_half_space(std::uint64_t source, const Q31Vector& forward, std::uint64_t target) {
  const Q31Vector d = wrapped_differences(unpack_raw(source), widen(unpack_raw(target)));
  // Only the sign matters, so the difference is not normalised. A target at the source gives 0 and
  // counts as in front.
  return q31_dot(d, forward) >= 0;
}

// Rows are told apart by position alone, so inserting one shifts those after it. With fewer rows
// than SHOT_METHOD_COUNT the rest would silently be zeros.
const std::array<ShotMethodRow, SHOT_METHOD_COUNT> SHOT_METHOD_ROWS = {{
    {0, 0, 0, 0},      {0, 4000, 0, 1},  {0, 2000, 0, 3},   {0, 2000, 59, 0}, {0, 1000, 59, 0}, {1, 1, 42, 0},
    {0, 2000, 0, 4},   {0, 2000, 0, 6},  {0, 2000, 0, 5},   {0, 1000, 48, 0}, {1, 2400, 0, 38}, {0, 2400, 34, 0},
    {1, 6000, 0, 49},  {1, 5500, 0, 56}, {1, 5000, 0, 55},  {0, 1, 0, 32},    {0, 2000, 0, 50}, {1, 1, 45, 0},
    {0, 4000, 0, 2},   {0, 2000, 0, 54}, {0, 3000, 0, 52},  {0, 5000, 0, 49}, {1, 1500, 0, 39}, {0, 1, 120, 0},
    {0, 2000, 0, 68},  {0, 1, 69, 0},    {0, 1000, 0, 57},  {0, 1000, 0, 0},  {0, 2000, 0, 77}, {0, 2000, 0, 78},
    {0, 3000, 0, 87},  {0, 3000, 0, 89},
}};

std::expected<Type47TransientDrainSolution, std::uint32_t> drain_transient_with_method_row(
    const shot_request::GenericEmitterAppendRequest& request, std::uint64_t origin, std::uint64_t velocity,
    std::uint32_t mode, std::uint32_t default_speed) {
  if (request.combat != 0) return std::unexpected(TRANSIENT_COMBAT_REQUEST);
  if ((request.kind & 1) != 0) return std::unexpected(TRANSIENT_NOT_METHOD_ROW);
  std::int32_t s = fm::wrap_cast<std::int16_t>(request.speed != 0 ? std::uint32_t{request.speed} : default_speed);
  const auto p0 = unpack_raw(origin);
  std::array<std::int32_t, 3> p{p0[0], p0[1], p0[2]};
  const auto v0 = unpack_raw(velocity);
  const std::array<std::int32_t, 3> v{v0[0], v0[1], v0[2]};
  const auto& d = request.direction;
  // Steps back along the origin's velocity and forward along the shot. An offset of 524288 makes k
  // 16384, half of 32768: a velocity of 100 takes off 50 and a speed of 2000 adds about 1000. This
  // uses the speed before mode 1 raises it below.
  if (request.time_offset != 0) {
    const std::int32_t k = fm::floor_shr(request.time_offset, 5);
    for (std::size_t c = 0; c < 3; ++c) p[c] = fm::wrap_sub(p[c], fm::floor_shr(fm::wrap_mul(v[c], k), 15));
    const std::int32_t h = fm::wrap_cast<std::int16_t>(fm::floor_shr(fm::wrap_mul(s, k), 15));
    for (std::size_t c = 0; c < 3; ++c) p[c] = fm::wrap_add(p[c], fm::mul_q31(d[c], h));
  }
  // Mode 1 folds only a positive forward part of the velocity into the speed and drops the
  // sideways part; other modes add the whole velocity in the loop below.
  if (mode == 1) {
    std::int32_t forward = 0;
    for (std::size_t c = 0; c < 3; ++c) forward = fm::wrap_add(forward, fm::mul_q31(d[c], v[c]));
    if (forward > 0) s = fm::wrap_add(s, forward);
  }
  Type47TransientDrainSolution out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::int32_t w = fm::mul_q31(d[c], s);
    out.velocity[c] = fm::wrap_cast<std::int16_t>(mode == 1 ? w : fm::wrap_add(v[c], w));
    out.position[c] = fm::wrap_cast<std::uint16_t>(p[c]);
  }
  return out;
}

}  // namespace qel_game::ordinary_type47_shot_math
