#include "qel_game/families/native_entity_weapons/guided.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_gun_turret/task/math.hpp"

namespace qel_game::native_entity_weapons {

namespace {

namespace fm = qel_formats::fixed_math;
namespace turret_math = intro2_gun_turret::task::math;

constexpr std::size_t GUIDED_ASIN_ENTRIES = 1024;
constexpr std::int32_t GUIDED_ASIN_BEHIND = 8192;
constexpr std::int32_t GUIDED_AIM_LIFT = 500;
constexpr std::int32_t GUIDED_AHEAD = 512;

// Entry i: asin(i ÷ 1024) in angle units, rounded.
const std::array<std::int16_t, GUIDED_ASIN_ENTRIES>& guided_asin_table() {
  static const std::array<std::int16_t, GUIDED_ASIN_ENTRIES> table = [] {
    std::array<std::int16_t, GUIDED_ASIN_ENTRIES> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double units = std::asin(static_cast<double>(i) / GUIDED_ASIN_ENTRIES) * 32768.0 / std::numbers::pi;
      t[i] = static_cast<std::int16_t>(std::lround(units));
    }
    return t;
  }();
  return table;
}

using Offset = std::array<std::int32_t, 3>;

// The 16-bit differences from `from` to `to`.
Offset offset(const entity::RawPosition& from, const entity::RawPosition& to) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(to.x - from.x)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(to.y - from.y)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(to.z - from.z))};
}

// The largest magnitude plus half the sum of the other two.
std::int32_t distance_estimate(const Offset& d) {
  const std::int32_t x = std::abs(d[0]), y = std::abs(d[1]), z = std::abs(d[2]);
  const std::int32_t largest = std::max({x, y, z});
  return largest + (x + y + z - largest) / 2;
}

// The projection of `d` onto `axis`, as `hover::project_q31` makes it; here
// in line, since the target search makes three for every candidate.
std::int32_t along(const hover::Q31Axis& axis, const Offset& d) {
  return fm::wrap_add(fm::wrap_add(fm::mul_q31(axis[0], d[0]), fm::mul_q31(axis[1], d[1])), fm::mul_q31(axis[2], d[2]));
}

std::int32_t clamp_turn(std::int32_t angle, std::int32_t limit) { return std::clamp(angle, -limit, limit); }

std::uint16_t angle_word(std::int32_t angle) { return static_cast<std::uint16_t>(angle); }

}  // namespace

std::uint32_t pack_xy(const entity::RawPosition& p) {
  return std::uint32_t{p.x} | std::uint32_t{static_cast<std::uint16_t>(p.y)} << 16;
}

entity::RawPosition unpack_position(std::uint32_t xy, std::uint16_t z) {
  return {static_cast<std::uint16_t>(xy), static_cast<std::int16_t>(static_cast<std::uint16_t>(xy >> 16)), z};
}

std::int32_t guided_asin(std::int32_t component, std::int32_t r) {
  // A target on the missile itself gives no turn rather than a division by zero.
  if (r <= 0) return 0;
  const std::int64_t magnitude = std::abs(std::int64_t{component});
  std::int32_t angle = guided_asin_table().back();
  if (magnitude < r) {
    // The ratio as a Q31 fraction, indexed by its top 10 bits.
    const std::int64_t q31 = (magnitude << 31) / r;
    angle = guided_asin_table()[static_cast<std::size_t>(q31 >> 21)];
  }
  return component < 0 ? -angle : angle;
}

std::optional<std::uint32_t> search_guided_missile_target(std::uint32_t missile_id, const entity::RawPosition& position,
                                                          const hover::HoverBasis& basis,
                                                          std::span<const GuidedMissileCandidate> candidates) {
  std::optional<std::uint32_t> best;
  std::int64_t best_score = 0;
  for (const GuidedMissileCandidate& c : candidates) {
    if (c.id == missile_id || c.state != 0x8000 || (c.flags & 9) == 0 || c.excluded) continue;
    const Offset d = offset(position, unpack_position(c.xy_raw, c.z_raw));
    if (distance_estimate(d) > GUIDED_MISSILE_SEARCH_REACH) continue;
    const std::int32_t f = along(basis.forward, d);
    if (f <= GUIDED_AHEAD) continue;
    const std::int64_t side = std::abs(std::int64_t{along(basis.lateral, d)});
    if (side >= f) continue;
    const std::int64_t up = std::abs(std::int64_t{along(basis.up, d)});
    if (up >= f) continue;
    const std::int64_t score = f + 2 * (side + up);
    if (!best || score < best_score) {
      best = c.id;
      best_score = score;
    }
  }
  return best;
}

hover::RawVelocity steer_guided_missile(GuidedMissileTaskState& state, hover::HoverBasis& basis,
                                        const entity::RawPosition& position,
                                        const std::optional<entity::RawPosition>& target, std::int32_t acceleration,
                                        std::int32_t top_speed, std::uint32_t elapsed_micros) {
  std::int32_t r = 0;
  if (target) {
    state.flight_us = fm::wrap_add(state.flight_us, elapsed_micros);
    Offset d = offset(position, *target);
    r = distance_estimate(d);
    if (state.speed_raw < static_cast<std::uint32_t>(r)) d[1] += GUIDED_AIM_LIFT;
    const std::int32_t side = along(basis.lateral, d);
    const std::int32_t up = along(basis.up, d);
    const std::int32_t forward = along(basis.forward, d);
    std::int32_t yaw = guided_asin(side, r);
    std::int32_t pitch = guided_asin(up, r);
    if (forward < 0) {
      for (std::int32_t* a : {&yaw, &pitch}) *a = *a > 0 ? *a + GUIDED_ASIN_BEHIND : -GUIDED_ASIN_BEHIND;
    }
    const auto limit = static_cast<std::int32_t>(elapsed_micros >> 5);
    yaw = clamp_turn(yaw, limit);
    pitch = clamp_turn(pitch, limit);
    const auto turn_pitch = [&](std::int32_t a) { turret_math::rotate(basis.up, basis.forward, angle_word(a)); };
    const auto turn_yaw = [&](std::int32_t a) { turret_math::rotate(basis.lateral, basis.forward, angle_word(-a)); };
    if (std::abs(yaw) >= std::abs(pitch)) {
      turn_yaw(yaw);
      turn_pitch(pitch / 2);
    } else {
      turn_pitch(pitch);
      turn_yaw(yaw / 2);
    }
  }

  const std::uint32_t top = static_cast<std::uint32_t>(std::max(top_speed, 0) / 4);
  if (state.speed_raw < top) {
    const std::int64_t gain = fm::floor_shr(std::int64_t{elapsed_micros} * 2048 * acceleration, 31);
    state.speed_raw = static_cast<std::uint32_t>(std::clamp<std::int64_t>(state.speed_raw + gain, 0, top));
  }

  const auto speed = static_cast<std::int32_t>(std::min<std::uint32_t>(state.speed_raw, 0x7FFFFFFF));
  const bool closing = state.flight_us != 0 && speed / 2 >= r;
  hover::RawVelocity v{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::int32_t lane = fm::mul_q31(basis.forward[i], speed);
    if (!closing) lane = fm::wrap_add(lane, fm::mul_q31(basis.up[i], speed / 8));
    v[i] = fm::wrap_cast<std::int16_t>(lane);
  }
  return v;
}

GuidedMissileFrame guided_missile_step(GuidedMissileTaskState& state, hover::HoverBasis& basis, std::uint32_t missile_id,
                                       const entity::RawPosition& position, const GuidedMissileInputs& inputs,
                                       std::int32_t acceleration, std::int32_t top_speed,
                                       const hover::RawVelocity& velocity, std::uint32_t elapsed_micros) {
  if (inputs.relation_age_us >= GUIDED_MISSILE_LIFETIME_US) return {velocity, true};
  turret_math::rotate(basis.lateral, basis.up, angle_word(static_cast<std::int32_t>(elapsed_micros >> 3)));
  std::optional<entity::RawPosition> target;
  if (state.target) {
    for (const GuidedMissilePosition& p : inputs.positions) {
      if (p.id == *state.target) {
        target = unpack_position(p.xy_raw, p.z_raw);
        break;
      }
    }
  }
  if (!target) {
    state.flight_us = 0;
    state.target = search_guided_missile_target(missile_id, position, basis, inputs.candidates);
  }
  return {steer_guided_missile(state, basis, position, target, acceleration, top_speed, elapsed_micros), false};
}

}  // namespace qel_game::native_entity_weapons
