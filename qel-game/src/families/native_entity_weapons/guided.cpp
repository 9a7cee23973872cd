#include "qel_game/families/native_entity_weapons/guided.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qel_core/fatal.hpp"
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

// Whether missile `missile_id` may lock `c` at all.
bool lockable(std::uint32_t missile_id, const GuidedMissileCandidate& c) {
  return c.id != missile_id && c.state == 0x8000 && (c.flags & 9) != 0 && !c.excluded;
}

// The score of a body at `to`: none outside the reach or the cone ahead.
std::optional<std::int64_t> lock_score(const entity::RawPosition& position, const hover::HoverBasis& basis,
                                       const entity::RawPosition& to) {
  const Offset d = offset(position, to);
  if (distance_estimate(d) > GUIDED_MISSILE_SEARCH_REACH) return std::nullopt;
  const std::int32_t f = along(basis.forward, d);
  if (f <= GUIDED_AHEAD) return std::nullopt;
  const std::int64_t side = std::abs(std::int64_t{along(basis.lateral, d)});
  if (side >= f) return std::nullopt;
  const std::int64_t up = std::abs(std::int64_t{along(basis.up, d)});
  if (up >= f) return std::nullopt;
  return f + 2 * (side + up);
}

// The search's best so far: the lowest score, the first on a tie.
struct BestLock {
  std::optional<std::uint32_t> id;
  std::int64_t score = 0;

  void weigh(std::uint32_t candidate, const std::optional<std::int64_t>& s) {
    if (s && (!id || *s < score)) {
      id = candidate;
      score = *s;
    }
  }
};

entity::RawPosition lockable_position(const GuidedMissileLockable& l, std::size_t i) {
  return {l.x[i], static_cast<std::int16_t>(l.y[i]), l.z[i]};
}

#if defined(__SSE2__)

// Passes over eight packed candidates at once. A projection row · d is a sum
// of three terms q × d >> 31 of a Q31 word q and a 16-bit difference d. With
// h the word's top 16 bits and m = h × d >> 16, each term lies between
// 2m − 1 and 2m + 2, so with p = 2 × (m0 + m1 + m2) the exact projection lies
// in [p − 3, p + 6]. The bounds say for certain which candidates cannot be
// locked or cannot beat the best so far; the rest are weighed exactly.
// Within the reach every value fits 16 bits.
class LockFilter {
 public:
  static constexpr std::size_t LANES = 8;

  LockFilter(const entity::RawPosition& at, const hover::HoverBasis& basis)
      : at_{_mm_set1_epi16(static_cast<std::int16_t>(at.x)), _mm_set1_epi16(at.y),
            _mm_set1_epi16(static_cast<std::int16_t>(at.z))} {
    const hover::Q31Axis* rows[3] = {&basis.lateral, &basis.up, &basis.forward};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) high_[r][c] = _mm_set1_epi16(static_cast<std::int16_t>((*rows[r])[c] >> 16));
    }
  }

  // Bit k set: candidate i + k may be locked with a score below the best's.
  unsigned may_win(const GuidedMissileLockable& l, std::size_t i, const BestLock& best) const {
    const __m128i d[3] = {_mm_sub_epi16(load(l.x, i), at_[0]), _mm_sub_epi16(load(l.y, i), at_[1]),
                          _mm_sub_epi16(load(l.z, i), at_[2])};
    // The distance estimate, saturated: a sum past 16 bits is far beyond the reach either way.
    const __m128i ax = magnitude(d[0]), ay = magnitude(d[1]), az = magnitude(d[2]);
    const __m128i largest = _mm_max_epi16(_mm_max_epi16(ax, ay), az);
    const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(ax, ay), az);
    const __m128i estimate = _mm_add_epi16(largest, _mm_srli_epi16(_mm_sub_epi16(sum, largest), 1));
    __m128i may = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<std::int16_t>(GUIDED_MISSILE_SEARCH_REACH + 1)), estimate);

    const __m128i f = projection(2, d);
    const __m128i side = magnitude(projection(0, d));
    const __m128i up = magnitude(projection(1, d));
    // f > 512 needs p + 6 > 512; side < f needs |p_side| − 6 < p + 6.
    const __m128i f_most = _mm_add_epi16(f, _mm_set1_epi16(ABOVE));
    may = _mm_and_si128(may, _mm_cmpgt_epi16(f_most, _mm_set1_epi16(static_cast<std::int16_t>(GUIDED_AHEAD))));
    const __m128i cone = _mm_add_epi16(f_most, _mm_set1_epi16(ABOVE));
    may = _mm_and_si128(may, _mm_and_si128(_mm_cmpgt_epi16(cone, side), _mm_cmpgt_epi16(cone, up)));
    if (best.id && best.score <= std::numeric_limits<std::int16_t>::max()) {
      // The least score: (p − 3) + 2 × (|p_side| − 6 + |p_up| − 6), saturated.
      const __m128i off = _mm_set1_epi16(ABOVE);
      const __m128i sides = _mm_adds_epi16(_mm_subs_epu16(side, off), _mm_subs_epu16(up, off));
      const __m128i least = _mm_adds_epi16(_mm_sub_epi16(f, _mm_set1_epi16(BELOW)), _mm_adds_epi16(sides, sides));
      may = _mm_and_si128(may, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<std::int16_t>(best.score)), least));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(may, _mm_setzero_si128())));
  }

 private:
  static constexpr std::int16_t BELOW = 3;  // the exact projection is at least p − 3
  static constexpr std::int16_t ABOVE = 6;  // and at most p + 6

  static __m128i load(std::span<const std::uint16_t> words, std::size_t i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words.data() + i));
  }
  // |v|, with −32768 taken as 32767.
  static __m128i magnitude(__m128i v) { return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)); }
  __m128i projection(std::size_t row, const __m128i (&d)[3]) const {
    const __m128i half =
        _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(high_[row][0], d[0]), _mm_mulhi_epi16(high_[row][1], d[1])),
                      _mm_mulhi_epi16(high_[row][2], d[2]));
    return _mm_add_epi16(half, half);
  }

  __m128i at_[3];
  __m128i high_[3][3];
};

#endif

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
  BestLock best;
  for (const GuidedMissileCandidate& c : candidates) {
    if (lockable(missile_id, c)) best.weigh(c.id, lock_score(position, basis, unpack_position(c.xy_raw, c.z_raw)));
  }
  return best.id;
}

std::optional<std::uint32_t> search_guided_missile_target(const entity::RawPosition& position,
                                                          const hover::HoverBasis& basis,
                                                          const GuidedMissileLockable& lockable) {
  const std::size_t n = lockable.ids.size();
  BestLock best;
  const auto weigh = [&](std::size_t i) {
    best.weigh(lockable.ids[i], lock_score(position, basis, lockable_position(lockable, i)));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const LockFilter filter(position, basis);
  for (; i + LockFilter::LANES <= n; i += LockFilter::LANES) {
    for (unsigned may = filter.may_win(lockable, i, best); may != 0; may &= may - 1) {
      weigh(i + static_cast<std::size_t>(std::countr_zero(may)));
    }
  }
#endif
  for (; i < n; ++i) weigh(i);
#ifndef NDEBUG
  // Checked builds hold the search to weighing every candidate exactly.
  BestLock every;
  for (std::size_t k = 0; k < n; ++k) {
    every.weigh(lockable.ids[k], lock_score(position, basis, lockable_position(lockable, k)));
  }
  if (every.id != best.id) qel_core::fatal_stop("the guided missile search's bounds passed over its best candidate");
#endif
  return best.id;
}

GuidedMissileLockable pack_guided_missile_lockable(std::uint32_t missile_id,
                                                   std::span<const GuidedMissileCandidate> candidates,
                                                   GuidedMissileLockableBuffers& buffers) {
  buffers.ids.clear();
  buffers.x.clear();
  buffers.y.clear();
  buffers.z.clear();
  for (const GuidedMissileCandidate& c : candidates) {
    if (!lockable(missile_id, c)) continue;
    buffers.ids.push_back(c.id);
    buffers.x.push_back(static_cast<std::uint16_t>(c.xy_raw));
    buffers.y.push_back(static_cast<std::uint16_t>(c.xy_raw >> 16));
    buffers.z.push_back(c.z_raw);
  }
  return {buffers.ids, buffers.x, buffers.y, buffers.z};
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

GuidedMissileFrame guided_missile_step(GuidedMissileTaskState& state, hover::HoverBasis& basis,
                                       [[maybe_unused]] std::uint32_t missile_id, const entity::RawPosition& position,
                                       const GuidedMissileInputs& inputs, std::int32_t acceleration,
                                       std::int32_t top_speed, const hover::RawVelocity& velocity,
                                       std::uint32_t elapsed_micros) {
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
    state.target = search_guided_missile_target(position, basis, inputs.lockable);
#ifndef NDEBUG
    if (state.target != search_guided_missile_target(missile_id, position, basis, inputs.candidates)) {
      qel_core::fatal_stop("the guided missile's packed candidates disagree with its list");
    }
#endif
  }
  return {steer_guided_missile(state, basis, position, target, acceleration, top_speed, elapsed_micros), false};
}

}  // namespace qel_game::native_entity_weapons
