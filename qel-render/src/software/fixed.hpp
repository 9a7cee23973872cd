#pragma once

// Fixed-point helpers of the scan converter: ratios and reciprocals in 1.31
// (0x7FFFFFFF stands for 1), interpolation by such a ratio.

#include <array>
#include <cstddef>
#include <cstdint>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::software::fixed {

inline constexpr std::int32_t ONE = 0x7FFFFFFF;

// The ratio (clip - from) / (to - from) in 1.31, computed on half the distance
// so that it fits, and saturated to about +-1 when the clip lies beyond `to`.
constexpr std::int32_t clip_ratio(std::int32_t from, std::int32_t to, std::int32_t clip) {
  constexpr std::int64_t LIMIT = 0x3FFFFFFF;
  const std::int64_t h = (std::int64_t{clip} - from) >> 1;
  const std::int64_t d = std::int64_t{to} - from;
  const auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
  std::int64_t q;
  if (magnitude(h) >= magnitude(d)) {
    const bool negative = d != 0 && ((h < 0) != (d < 0));
    q = negative ? -LIMIT : LIMIT;
  } else {
    q = (h * (std::int64_t{1} << 31)) / d;
    if (q > LIMIT) q = LIMIT;
    if (q < -LIMIT) q = -LIMIT;
  }
  return static_cast<std::int32_t>(2 * q);
}

// a0 + t (a1 - a0), t in 1.31, with a 64-bit product; the result wraps to 32 bits.
constexpr std::int32_t lerp(std::int32_t a0, std::int32_t a1, std::int32_t t) {
  const std::int64_t delta = std::int64_t{a1} - a0;
  return qel_formats::fixed_math::wrap_cast<std::int32_t>(a0 + ((delta * t) >> 31));
}

// (delta * reciprocal) >> 31: a step per row or pixel from a 1.31 reciprocal.
constexpr std::int32_t scale(std::int64_t delta, std::int32_t reciprocal) {
  return qel_formats::fixed_math::wrap_cast<std::int32_t>((delta * reciprocal) >> 31);
}

// Step of one attribute over a span or edge, rounded toward zero when `rounded`.
constexpr std::int32_t step(std::int32_t from, std::int32_t to, std::int32_t reciprocal, bool rounded) {
  const std::int32_t s = scale(std::int64_t{to} - from, reciprocal);
  return rounded && s < 0 ? s + 1 : s;
}

// 0x7FFFFFFF / n for the steps of a span `n` pixels or an edge `n` rows long; 0 for n <= 0.
constexpr std::int32_t reciprocal(std::int32_t n) { return n > 0 ? ONE / n : 0; }

// The same for n up to 1024, looked up once for every span or edge: spans and
// edges are rarely longer, and a division takes longer than the lookup.
inline constexpr auto RECIPROCALS = [] {
  std::array<std::int32_t, 1025> r{};
  for (std::size_t n = 0; n < r.size(); ++n) r[n] = reciprocal(static_cast<std::int32_t>(n));
  return r;
}();
inline std::int32_t looked_up_reciprocal(std::int32_t n) {
  return n >= 0 && n < static_cast<std::int32_t>(RECIPROCALS.size()) ? RECIPROCALS[static_cast<std::size_t>(n)]
                                                                     : reciprocal(n);
}

}  // namespace qel_render::software::fixed
