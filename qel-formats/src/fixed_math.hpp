#pragma once

// Integer arithmetic as the first release did it: two's-complement wrapping,
// arithmetic (floor) shifts, and float-to-integer conversions that saturate.
// Everything here is free of undefined behaviour for every input.

#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qel_formats::fixed_math {

// Wrapping arithmetic on any fixed-width integer: the result is the low bits of
// the exact result, as the hardware gives it.
template <std::integral T>
constexpr T wrap_add(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <std::integral T>
constexpr T wrap_sub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <std::integral T>
constexpr T wrap_mul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  // Promote narrow types past int so the product itself cannot overflow.
  using W = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
  return static_cast<T>(static_cast<U>(static_cast<W>(static_cast<U>(a)) * static_cast<W>(static_cast<U>(b))));
}
template <std::integral T>
constexpr T wrap_neg(T a) {
  return wrap_sub(T{0}, a);
}

// Negation that saturates: the most negative value gives the largest one.
template <std::signed_integral T>
constexpr T saturating_neg(T a) {
  return a == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : static_cast<T>(-a);
}

// Addition that stops at the type's limits instead of wrapping.
template <std::signed_integral T>
constexpr T saturating_add(T a, T b) {
  T sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// Subtraction that stops at the type's limits instead of wrapping.
template <std::signed_integral T>
constexpr T saturating_sub(T a, T b) {
  T difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// |a| as the unsigned type of the same width: exact for every value, MIN included.
template <std::signed_integral T>
constexpr std::make_unsigned_t<T> unsigned_abs(T a) {
  using U = std::make_unsigned_t<T>;
  return a < 0 ? static_cast<U>(U{0} - static_cast<U>(a)) : static_cast<U>(a);
}

// Truncating division with the hardware's answer for the one quotient that does
// not fit: MIN / -1 wraps to MIN. A zero divisor is the caller's business.
template <std::signed_integral T>
constexpr T wrap_div(T a, T b) {
  if (b == -1) return wrap_neg(a);
  return static_cast<T>(a / b);
}
template <std::signed_integral T>
constexpr T wrap_rem(T a, T b) {
  if (b == -1) return 0;
  return static_cast<T>(a % b);
}

// Arithmetic shift right: floor(a / 2^n).
template <std::signed_integral T>
constexpr T floor_shr(T a, unsigned n) {
  return static_cast<T>(a >> n);
}
// Shift left on the bit pattern (no overflow UB for negative values).
template <std::integral T>
constexpr T wrap_shl(T a, unsigned n) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) << n));
}

// Reinterpret the low bits as a narrower or differently signed integer.
template <std::integral To, std::integral From>
constexpr To wrap_cast(From v) {
  return static_cast<To>(static_cast<std::make_unsigned_t<To>>(static_cast<std::make_unsigned_t<From>>(v)));
}

// A Q31 fraction (2^31 = 1.0) applied to a value: floor(q31 × v / 2^31) from
// the exact 64-bit product, kept in 32 bits. `v` is a 32-bit value, signed or
// unsigned, so the product always fits.
constexpr std::int32_t mul_q31(std::int32_t q31, std::int64_t v) {
  return wrap_cast<std::int32_t>(floor_shr(std::int64_t{q31} * v, 31));
}

// Float to integer: truncation toward zero, saturated to the type's range; NaN gives 0.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
  if (std::isnan(v)) return 0;
  constexpr auto lo = static_cast<From>(std::numeric_limits<To>::min());
  // max + 1 is a power of two and exact in any floating type.
  constexpr From hi_excl = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * From{2};
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi_excl) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}
inline std::int32_t saturating_f32_to_i32(float v) { return saturating_cast<std::int32_t>(v); }

// Float to integer for inner loops: `v` clamped to [lo, hi] (bounds the target
// type holds), then truncated toward zero; NaN gives 0. Free of branches, so
// loops over it vectorise. Equal to saturating_cast wherever the caller's
// result no longer changes past lo and hi.
template <std::integral To>
constexpr To clamped_trunc(float v, float lo, float hi) {
  float c = v >= lo ? v : lo;  // NaN takes lo here...
  c = c <= hi ? c : hi;
  c = v == v ? c : 0.0f;  // ...and 0 here
  return static_cast<To>(c);
}
// The same for a double to 32 bits. The processor's truncation answers the
// lowest value for every input it cannot hold, NaN included: only that answer
// is looked at further, as collision walks truncate every query centre.
inline std::int32_t saturating_f64_to_i32(double v) {
#if defined(__SSE2__) && defined(__x86_64__)
  const std::int32_t t = _mm_cvttsd_si32(_mm_set_sd(v));
  if (t != std::numeric_limits<std::int32_t>::min()) [[likely]] return t;
#endif
  return saturating_cast<std::int32_t>(v);
}
// Rounded toward minus infinity, saturated to 32 bits; NaN gives 0. Inline
// and free of library calls: collision tests floor every primitive centre.
constexpr std::int32_t saturating_floor_f64_to_i32(double v) {
  if (v >= -2147483648.0 && v < 2147483648.0) {
    const auto t = static_cast<std::int32_t>(v);  // toward zero
    return static_cast<double>(t) > v ? t - 1 : t;
  }
  if (v != v) return 0;
  return v < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
}

// Double to float, rounded to nearest; a magnitude beyond float's range gives
// infinity of that sign instead of an undefined conversion. NaN stays NaN.
inline float narrow_to_f32(double v) {
  constexpr double overflow = 0x1.ffffffp127;  // halfway between float's largest value and 2^128
  if (v >= overflow) return std::numeric_limits<float>::infinity();
  if (v <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Round half away from zero in the value's own precision.
inline float round_half_away(float v) { return std::round(v); }
inline double round_half_away(double v) { return std::round(v); }

// World units to raw 8.8 fixed point: × 256, round half away from zero, saturate; NaN gives 0.
// Every target and particle position goes through here each frame, so it
// rounds without the library call: below 2^23 the truncated whole number and
// the fraction left over are both exact in float, and the fraction alone
// decides the rounding; from 2^23 on every float is whole already.
inline std::int32_t raw_from_world(float v) {
  const float scaled = v * 256.0f;
  if (scaled > -8388608.0f && scaled < 8388608.0f) {
    const auto whole = static_cast<std::int32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return whole + static_cast<std::int32_t>(fraction >= 0.5f) - static_cast<std::int32_t>(fraction <= -0.5f);
  }
  return saturating_f32_to_i32(scaled);
}

// raw_from_world of each of three lanes (a position or a velocity). While
// every lane lies below 2^23, as a world's places and speeds do, the three
// take the same float steps side by side; otherwise each goes alone.
inline std::array<std::int32_t, 3> raw_from_world3(const std::array<float, 3>& v) {
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  const F4 scaled = F4{v[0], v[1], v[2], 0.0f} * 256.0f;
  // Each comparison gives -1 in a lane where it holds, 0 where not (NaN).
  const I4 inside = (scaled > -8388608.0f) & (scaled < 8388608.0f);
  if ((inside[0] & inside[1] & inside[2]) != 0) {
    const I4 whole = __builtin_convertvector(scaled, I4);
    const F4 fraction = scaled - __builtin_convertvector(whole, F4);
    const I4 rounded = whole - (fraction >= 0.5f) + (fraction <= -0.5f);
    return {rounded[0], rounded[1], rounded[2]};
  }
  return {raw_from_world(v[0]), raw_from_world(v[1]), raw_from_world(v[2])};
}

// Three raw lanes, each wrapped to 16 bits, in one word, x lowest:
// x | y << 16 | z << 32, the top 16 bits clear.
constexpr std::uint64_t pack_lanes16(std::int32_t x, std::int32_t y, std::int32_t z) {
  return std::uint64_t{static_cast<std::uint16_t>(x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
}

#if defined(__SSE2__) && defined(__x86_64__)
namespace packed_rounding {
// Whole 16-byte constants, each read as the operand of the step that uses
// it. The fourth lane, always 0, rounds to 0 whatever its entries hold, and
// they differ from the other three: a constant of one value in every lane is
// loaded as a scalar and broadcast first.
alignas(16) inline constexpr float SCALE[4] = {256.0f, 256.0f, 256.0f, 1.0f};
alignas(16) inline constexpr std::uint32_t MAGNITUDE[4] = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0};
alignas(16) inline constexpr float INSIDE_LIMIT[4] = {8388608.0f, 8388608.0f, 8388608.0f, 1.0f};
alignas(16) inline constexpr float HALF[4] = {0.5f, 0.5f, 0.5f, 1.0f};
alignas(16) inline constexpr float MINUS_HALF[4] = {-0.5f, -0.5f, -0.5f, -1.0f};
}  // namespace packed_rounding
#endif

// raw_from_world3 with its lanes packed (pack_lanes16): a raw velocity as it
// is stored. While every lane lies below 2^23 the lanes are rounded side by
// side and packed without leaving the vector registers: each lane's low 16
// bits, sign-extended, lie within 16 bits, so the saturating pack keeps them
// as they are.
inline std::uint64_t raw_from_world3_packed(const std::array<float, 3>& v) {
#if defined(__SSE2__) && defined(__x86_64__)
  namespace k = packed_rounding;
  // x and y in one 8-byte read, y and z in another; the fourth lane is 0.
  const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(v.data())));
  const __m128 yz = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(v.data() + 1)));
  const __m128 lanes = _mm_shuffle_ps(xy, yz, _MM_SHUFFLE(2, 1, 1, 0));
  const __m128 scaled = _mm_mul_ps(lanes, _mm_load_ps(k::SCALE));
  // A lane's magnitude below 2^23 sets all its bits, NaN none; the fourth
  // lane, 0, is always inside.
  const __m128 magnitude = _mm_and_ps(scaled, _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(k::MAGNITUDE))));
  if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_load_ps(k::INSIDE_LIMIT))) == 0xf) {
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_load_ps(k::HALF)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, _mm_load_ps(k::MINUS_HALF)));
    const __m128i rounded = _mm_add_epi32(_mm_sub_epi32(whole, up), down);
    const __m128i low16 = _mm_srai_epi32(_mm_slli_epi32(rounded, 16), 16);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packs_epi32(low16, low16)));
  }
#endif
  return pack_lanes16(raw_from_world(v[0]), raw_from_world(v[1]), raw_from_world(v[2]));
}

// The quarter-wave sine table every angle computation reads:
// entry i = min(trunc(32768 sin(i pi / 8192)), 32767), i = 0 .. 4095.
inline constexpr std::array<std::int16_t, 4096> QUARTER_SINE_Q15 = {
#include "qel_formats/quarter_sine_table.inc"
};

// Sine and cosine of a 16-bit angle word (65536 to a turn), Q15, read from the
// quarter table with the common mirroring rule.
constexpr std::int16_t sin16(std::uint16_t angle) {
  const unsigned q = angle & 0x3ffcu;
  const std::int16_t v = QUARTER_SINE_Q15[(angle & 0x4000u) != 0 ? (q ^ 0x3ffcu) >> 2 : q >> 2];
  return (angle & 0x8000u) != 0 ? static_cast<std::int16_t>(-v) : v;
}
constexpr std::int16_t cos16(std::uint16_t angle) { return sin16(static_cast<std::uint16_t>(angle + 0x4000u)); }

// floor(sqrt(n)) for every n, digit by digit in base 4, from the highest
// power of four not above n.
constexpr std::uint64_t floor_sqrt(std::uint64_t n) {
  if (n == 0) return 0;
  std::uint64_t root = 0;
  std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(std::bit_width(n) - 1) & ~1u);
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// The first release's integer square root: floor(sqrt(n)) for 1 <= n < 2^30,
// 0 for n <= 0, and 65535 from 2^30 up (its first candidate wraps negative).
constexpr std::uint32_t retail_integer_sqrt(std::int32_t n) {
  if (n <= 0) return 0;
  if !consteval {
    // The same answer (checked for every input) from the hardware root: below
    // 2^30 the double root never rounds across a whole number.
    if (n >= (1 << 30)) return 65535;
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(n)));
  }
  std::uint32_t r = 1u << 15;
  std::uint32_t q = 1u << 30;
  unsigned s = 15;
  if (n < (1 << 30)) {
    while (q > static_cast<std::uint32_t>(n)) {
      r >>= 1;
      q >>= 2;
      --s;
    }
    if (r == 1) return 1;
  }
  for (; s >= 1; --s) {
    const std::uint32_t c = q + (r << s) + (1u << (2 * s - 2));
    if (static_cast<std::int32_t>(c) <= n) {
      q = c;
      r += 1u << (s - 1);
    }
  }
  return r;
}

// c × 2^31 / a, truncating toward zero, for |c| < |a|: the unit vector's
// component. Every normalisation divides three times by its length, so at
// run time a length up to 2^16 divides in double: c × 2^31 is exact there,
// the quotient is within 2^-22 of the true one, and a true quotient that is
// not whole lies at least 1/a >= 2^-16 from every whole number, so both
// truncate alike.
constexpr std::int32_t q31_ratio(std::int32_t c, std::int32_t a) {
  if !consteval {
    if (a > 0 && a <= 65536) {
      return static_cast<std::int32_t>(static_cast<double>(c) * 2147483648.0 / static_cast<double>(a));
    }
  }
  return static_cast<std::int32_t>(std::int64_t{c} * (std::int64_t{1} << 31) / a);
}

// The first release's normalisation of a raw vector to a Q31 unit vector.
// Components too large for the sum of squares to fit 31 bits are first halved
// (arithmetic shifts) until the OR of their magnitudes, halved alongside, is
// at most 26754; the halved vector is written back to `v`. The length is the
// retail root of the sum of squares (32-bit, wrapping) plus `bias`; each
// component becomes c × 2^31 / length, truncating, or saturates to
// (c XOR length) | 0x7fffffff when its magnitude is not below the length's.
constexpr std::array<std::int32_t, 3> normalize_retail_q31(std::array<std::int32_t, 3>& v, std::int32_t bias) {
  std::uint32_t f = unsigned_abs(v[0]) | unsigned_abs(v[1]) | unsigned_abs(v[2]);
  while (f >= 26755) {
    for (std::int32_t& c : v) c = floor_shr(c, 1);
    f >>= 1;
  }
  const std::int32_t s = wrap_add(wrap_add(wrap_mul(v[0], v[0]), wrap_mul(v[1], v[1])), wrap_mul(v[2], v[2]));
  const std::int32_t a = wrap_add(static_cast<std::int32_t>(retail_integer_sqrt(s)), bias);
  std::array<std::int32_t, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t c = v[k];
    if (a != 0 && unsigned_abs(c) < unsigned_abs(a)) {
      out[k] = q31_ratio(c, a);
    } else {
      out[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(c ^ a) | 0x7fffffffu);
    }
  }
  return out;
}

}  // namespace qel_formats::fixed_math
