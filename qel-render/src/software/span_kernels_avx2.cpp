// The span fillers with AVX2 vectors: 16 pixels a step, in 16-bit lanes where
// the values fit and in two vectors of 32-bit lanes where they do not. Built
// only for x86-64, and only used where the processor has AVX2 (and BMI1).
//
// They walk a span's visible pixels in screen order (left to right). The
// dither registers are multiplied by a constant from pixel to pixel in drawing
// order; palette spans are drawn from the right, so in screen order a register
// is multiplied by the constant's inverse, starting from the register the last
// pixel drawn uses. Texels and palette entries are read one by one into the
// vector lanes: on processors without fast gathers that beats the gather
// instructions.

#include "qel_render/software/span_kernels.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "qel_render/software/fog.hpp"
#include "qel_render/software/store.hpp"

#define QEL_AVX2 __attribute__((target("avx2,bmi")))
// The helpers work on vectors in registers: a call would pass them through memory.
#define QEL_AVX2_INLINE __attribute__((target("avx2,bmi"), always_inline)) inline

namespace qel_render::software::span::kernels {

namespace {

constexpr int LANES = 16;

// The factors of the dither registers from one pixel to the next in drawing order.
constexpr std::uint32_t NINE = 9;
constexpr std::uint32_t EIGHTY_ONE = 81;
constexpr std::uint32_t LARGE = 17405;

// The inverse of an odd x modulo 2^32 (and so modulo 2^16): Newton's iteration
// doubles the number of correct low bits each step, from 3.
constexpr std::uint32_t inverse(std::uint32_t x) {
  std::uint32_t y = x;
  for (int i = 0; i < 4; ++i) y *= 2u - x * y;
  return y;
}

// x^n modulo 2^32, by squaring.
constexpr std::uint32_t power(std::uint32_t x, std::uint32_t n) {
  std::uint32_t p = 1;
  for (; n != 0; n >>= 1, x *= x) {
    if ((n & 1) != 0) p *= x;
  }
  return p;
}

// How a palette span picks its palette row, and whether it adds fog.
enum class Terms : std::uint8_t {
  None,      // the palette base alone
  HighHalf,  // + 16 x ((c3 + d) >> 16), d = the 32-bit register's upper half (factor 9)
  Nine,      // d = the 16-bit register (factor 9)
  Large,     // d = the 16-bit register (factor 17405)
  Column,    // d = the texture column u >> 16
  Fog,       // d as Nine's but factor 81, and a fog ramp entry chosen with f = 16 x (9 x the register)
};

// How a span's colours reach the frame (M = channel mask, H = half mask).
enum class Finish : std::uint8_t {
  Copy,         // colour
  Halve,        // colour + ((dst >> 1) & H)
  AddSaturate,  // saturate((dst & M) + (colour & M))
  AddOpen,      // saturate-open((colour & M) + (dst & M))
  Fog,          // saturate((colour & M) + fog entry)
  FogHalve,     // (saturate((colour & M) + fog entry) + (dst & M)) >> 1
};

// x^0 .. x^(N-1): the factors that take lane 0's register to the other lanes.
template <typename T, int N>
constexpr std::array<T, N> lane_powers(std::uint32_t x) {
  std::array<T, N> p{};
  for (int i = 0; i < N; ++i) p[static_cast<std::size_t>(i)] = static_cast<T>(power(x, static_cast<std::uint32_t>(i)));
  return p;
}
// Inverse factors: screen order runs against the drawing order.
constexpr std::uint32_t BACK_9 = inverse(NINE);
constexpr std::uint32_t BACK_81 = inverse(EIGHTY_ONE);
constexpr std::uint32_t BACK_LARGE = inverse(LARGE);
constexpr auto LANES_9 = lane_powers<std::uint16_t, LANES>(BACK_9);
constexpr auto LANES_81 = lane_powers<std::uint16_t, LANES>(BACK_81);
constexpr auto LANES_LARGE = lane_powers<std::uint16_t, LANES>(BACK_LARGE);
// The same in the order of a 32-bit pair (see `Wide`): pixels 0..3, 8..11, then 4..7, 12..15.
constexpr auto LANES_9_WIDE = [] {
  const auto p = lane_powers<std::uint32_t, LANES>(BACK_9);
  std::array<std::uint32_t, LANES> split{};
  for (std::size_t i = 0; i < split.size(); ++i) split[i] = p[(i & 3) + (i & 4) * 2 + (i & 8) / 2];
  return split;
}();

QEL_AVX2_INLINE __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
QEL_AVX2_INLINE void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
QEL_AVX2_INLINE __m256i splat32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<std::int32_t>(v)); }
QEL_AVX2_INLINE __m256i splat16(std::uint32_t v) { return _mm256_set1_epi16(static_cast<std::int16_t>(v)); }

// A 32-bit attribute over 16 pixels: `lo` holds pixels 0..3 and 8..11, `hi`
// pixels 4..7 and 12..15. That is the order in which the in-lane pack and
// unpack instructions join and part 16-bit pixels, so no lane-crossing
// permute is needed between 16-bit and 32-bit work.
struct Wide {
  __m256i lo;
  __m256i hi;
  __m256i step;  // 16 pixels on
};

// Lane `K` of `first` and `step` (4 attributes each) spread over 16 pixels.
template <int K>
QEL_AVX2_INLINE Wide wide(__m128i first, __m128i step) {
  constexpr int PICK = K * 0x55;
  const __m256i f = _mm256_broadcastd_epi32(_mm_shuffle_epi32(first, PICK));
  const __m256i d = _mm256_broadcastd_epi32(_mm_shuffle_epi32(step, PICK));
  const __m256i lo = _mm256_add_epi32(f, _mm256_mullo_epi32(d, _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11)));
  return {lo, _mm256_add_epi32(lo, _mm256_slli_epi32(d, 2)), _mm256_slli_epi32(d, 4)};
}

QEL_AVX2_INLINE void advance(Wide& w) {
  w.lo = _mm256_add_epi32(w.lo, w.step);
  w.hi = _mm256_add_epi32(w.hi, w.step);
}

// Signed 16-bit pixels widened to a 32-bit pair, times 2^Shift.
template <int Shift = 0>
QEL_AVX2_INLINE __m256i widen_lo(__m256i v) {
  return _mm256_srai_epi32(_mm256_unpacklo_epi16(_mm256_setzero_si256(), v), 16 - Shift);
}
template <int Shift = 0>
QEL_AVX2_INLINE __m256i widen_hi(__m256i v) {
  return _mm256_srai_epi32(_mm256_unpackhi_epi16(_mm256_setzero_si256(), v), 16 - Shift);
}

// A 32-bit pair narrowed to 16-bit pixels (signed values that fit).
QEL_AVX2_INLINE __m256i narrow(__m256i lo, __m256i hi) { return _mm256_packs_epi32(lo, hi); }

// 16 x ((shade + d) >> 16).
QEL_AVX2_INLINE __m256i row_offsets(const Wide& shade, __m256i d_lo, __m256i d_hi) {
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(shade.lo, d_lo), 16);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(shade.hi, d_hi), 16);
  return _mm256_slli_epi16(narrow(lo, hi), 4);
}

// ---- Span set-up ------------------------------------------------------------------

// Four attributes of an edge in lanes.
QEL_AVX2_INLINE __m128i attributes(const Vertex& v, Attr a, Attr b, Attr c, Attr d) {
  return _mm_setr_epi32(v[a], v[b], v[c], v[d]);
}
// The attributes a palette span reads, in these lanes.
constexpr int SHADE = 0, COLUMN = 1, ROW = 2, FOG = 3;
// u, v and w lie side by side, and c3 three words before u: two loads and a blend.
static_assert(V == U + 1 && W == U + 2 && C3 + 3 == U && U + 3 == ATTR_COUNT);
QEL_AVX2_INLINE __m128i palette_attributes(const Vertex& v) {
  __m128i from_c3, to_w;
  std::memcpy(&from_c3, v.data() + C3, sizeof from_c3);
  std::memcpy(&to_w, v.data() + U - 1, sizeof to_w);
  return _mm_blend_epi32(to_w, from_c3, 1);
}

// Per-pixel steps of 4 attributes over a span: ((right - left) x reciprocal) >> 31
// with a 64-bit product, plus 1 when negative. The difference d takes 33 bits:
// d = low + 2^32 x high with low unsigned and high 0 or -1, and with the
// reciprocal r below 2^31, (d x r) >> 31 = ((low x r) >> 31) + 2 x high x r.
QEL_AVX2_INLINE __m128i span_steps(__m128i left, __m128i right, std::int32_t reciprocal) {
  const __m256i delta = _mm256_sub_epi64(_mm256_cvtepi32_epi64(right), _mm256_cvtepi32_epi64(left));
  const __m256i product = _mm256_mul_epu32(delta, _mm256_set1_epi64x(reciprocal));
  // Bits 31..62 of each product, and the high halves of the differences.
  const __m256i parts =
      _mm256_permutevar8x32_epi32(_mm256_srli_epi64(product, 31), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256i highs = _mm256_permutevar8x32_epi32(delta, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
  const __m128i steps = _mm_add_epi32(
      _mm256_castsi256_si128(parts),
      _mm_and_si128(_mm256_castsi256_si128(highs),
                    _mm_set1_epi32(static_cast<std::int32_t>(0u - 2u * static_cast<std::uint32_t>(reciprocal)))));
  return _mm_sub_epi32(steps, _mm_cmpgt_epi32(_mm_setzero_si128(), steps));
}

// Whether both ends of each attribute lie in [lo, hi]: every pixel's value
// lies between the ends, since span steps are rounded toward zero.
QEL_AVX2_INLINE bool ends_inside(__m128i left, __m128i right, __m128i lo, __m128i hi) {
  const __m128i out =
      _mm_or_si128(_mm_cmpgt_epi32(lo, _mm_min_epi32(left, right)), _mm_cmpgt_epi32(_mm_max_epi32(left, right), hi));
  return _mm_testz_si128(out, out) != 0;
}

// The visible pixels of a span.
struct Visible {
  std::int32_t xl, xr, lo, count;
};
QEL_AVX2_INLINE bool visible(const Vertex& left, const Vertex& right, std::int32_t x0, std::int32_t x1, Visible& v) {
  v.xl = left[X] >> 16;
  v.xr = right[X] >> 16;
  if (v.xr <= v.xl) return false;
  v.lo = std::max<std::int32_t>(v.xl, x0);
  v.count = std::min<std::int32_t>(v.xr, x1) - v.lo;
  return v.count > 0;
}

// K^n modulo 2^32 for n below 2^15 (spans are never that wide), from two tables.
template <std::uint32_t K>
struct Powers {
  std::array<std::uint32_t, 256> low{};
  std::array<std::uint32_t, 128> high{};
  constexpr Powers() {
    for (std::uint32_t i = 0; i < low.size(); ++i) low[i] = power(K, i);
    for (std::uint32_t i = 0; i < high.size(); ++i) high[i] = power(K, 256 * i);
  }
  constexpr std::uint32_t operator()(std::int32_t n) const {
    const auto m = static_cast<std::uint32_t>(n);
    return low[m & 255] * high[(m >> 8) & 127];
  }
};
constexpr std::int32_t WIDEST = 1 << 15;
constexpr Powers<NINE> NINE_TO;
constexpr Powers<EIGHTY_ONE> EIGHTY_ONE_TO;
constexpr Powers<LARGE> LARGE_TO;

// ---- Palette rows and fog ------------------------------------------------------------

// The per-pixel palette rows and fog entries of a span, 16 pixels at a time.
struct Shading {
  Wide shade;
  Wide fog;
  __m256i reg;     // 16-bit registers
  __m256i reg_lo;  // the 32-bit register, lanes 0..7
  __m256i reg_hi;  // and 8..15
  __m256i on;      // the registers' factor over 16 pixels
};

// The 16-bit register over 16 lanes, and its factor over 16 pixels.
template <std::uint32_t Back>
QEL_AVX2_INLINE void register16(Shading& st, std::uint32_t first, const std::array<std::uint16_t, LANES>& powers) {
  st.reg = _mm256_mullo_epi16(splat16(first), load(powers.data()));
  st.on = splat16(power(Back, LANES) & 0xFFFF);
}

// The fog ramp's entries 1..16 as two byte tables, low bytes and high bytes,
// in both halves, for byte-shuffle lookups.
struct RampBytes {
  __m256i low;
  __m256i high;
};
QEL_AVX2_INLINE RampBytes ramp_bytes(const FogRamp& ramp) {
  const __m256i entries =
      _mm256_permute4x64_epi64(_mm256_packus_epi32(load(&ramp.entries[1]), load(&ramp.entries[9])), 0xD8);
  const __m256i split =
      _mm256_shuffle_epi8(entries, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                                    10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
  return {_mm256_permute4x64_epi64(split, 0x88), _mm256_permute4x64_epi64(split, 0xDD)};
}

// `dither` is the register of the first visible pixel, which the span's last
// pixel drawn (right to left) uses.
template <Terms T>
QEL_AVX2_INLINE Shading shading(__m128i first, __m128i step, std::uint32_t dither) {
  Shading st{};
  if constexpr (T == Terms::None) return st;
  st.shade = wide<SHADE>(first, step);
  if constexpr (T == Terms::HighHalf) {
    st.reg_lo = _mm256_mullo_epi32(splat32(dither), load(LANES_9_WIDE.data()));
    st.reg_hi = _mm256_mullo_epi32(splat32(dither), load(LANES_9_WIDE.data() + 8));
    st.on = splat32(power(BACK_9, LANES));
  } else if constexpr (T == Terms::Nine) {
    register16<BACK_9>(st, dither, LANES_9);
  } else if constexpr (T == Terms::Large) {
    register16<BACK_LARGE>(st, dither, LANES_LARGE);
  } else if constexpr (T == Terms::Fog) {
    register16<BACK_81>(st, dither, LANES_81);
    st.fog = wide<FOG>(first, step);
  }
  return st;
}

template <Terms T>
QEL_AVX2_INLINE __m256i rows_of(const Shading& st, const Wide& u) {
  if constexpr (T == Terms::None) {
    return _mm256_setzero_si256();
  } else if constexpr (T == Terms::HighHalf) {
    return row_offsets(st.shade, _mm256_srai_epi32(st.reg_lo, 16), _mm256_srai_epi32(st.reg_hi, 16));
  } else if constexpr (T == Terms::Column) {
    return row_offsets(st.shade, _mm256_srli_epi32(u.lo, 16), _mm256_srli_epi32(u.hi, 16));
  } else {
    return row_offsets(st.shade, widen_lo(st.reg), widen_hi(st.reg));
  }
}

// Vector constants that stay the same over a polygon.
struct Masks {
  __m256i m;       // the 4-bit channel fields
  __m256i carry;   // the bit above each field, shifted down by 4
  __m256i half;    // each channel without its top bit, after a one-bit shift
  RampBytes ramp;  // fogged spans only
  __m256i nine = splat16(NINE);
  __m256i fifteen = splat16(15);
  __m256i low_byte = splat16(0x8000);   // byte shuffles: byte 0 picks, byte 1 reads 0
  __m256i high_byte = splat16(0x0080);  // byte 0 reads 0
};

// The fog entries of (w + f) >> 20, f = 16 x the signed low 16 bits of 9 x the register.
QEL_AVX2_INLINE __m256i fog_entries(const Shading& st, const Masks& k) {
  const __m256i f = _mm256_mullo_epi16(st.reg, k.nine);
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(st.fog.lo, widen_lo<4>(f)), 20);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(st.fog.hi, widen_hi<4>(f)), 20);
  // Indexes -1 and 16 read entries 0 and 17, which repeat entries 1 and 16.
  const __m256i index = _mm256_min_epi16(_mm256_max_epi16(narrow(lo, hi), _mm256_setzero_si256()), k.fifteen);
  // Byte 0 of a lane picks its low byte, byte 1 its high byte; 0x80 picks 0.
  const __m256i low = _mm256_shuffle_epi8(k.ramp.low, _mm256_or_si256(index, k.low_byte));
  const __m256i high = _mm256_shuffle_epi8(k.ramp.high, _mm256_or_si256(_mm256_slli_epi16(index, 8), k.high_byte));
  return _mm256_or_si256(low, high);
}

template <Terms T>
QEL_AVX2_INLINE void advance(Shading& st) {
  if constexpr (T == Terms::None) return;
  advance(st.shade);
  if constexpr (T == Terms::HighHalf) {
    st.reg_lo = _mm256_mullo_epi32(st.reg_lo, st.on);
    st.reg_hi = _mm256_mullo_epi32(st.reg_hi, st.on);
  } else if constexpr (T == Terms::Nine || T == Terms::Large || T == Terms::Fog) {
    st.reg = _mm256_mullo_epi16(st.reg, st.on);
  }
  if constexpr (T == Terms::Fog) advance(st.fog);
}

// Both terms of these sums are even (inside M, or fog entries), so their 17-bit
// sum s is kept as s >> 1, which fits 16 bits.
QEL_AVX2_INLINE __m256i halved_sum(__m256i a, __m256i b) {
  return _mm256_add_epi16(_mm256_srli_epi16(a, 1), _mm256_srli_epi16(b, 1));
}
QEL_AVX2_INLINE __m256i carries_times_15(__m256i half_sum, const Masks& k) {
  const __m256i carries = _mm256_and_si256(_mm256_srli_epi16(half_sum, 3), k.carry);
  return _mm256_sub_epi16(_mm256_slli_epi16(carries, 4), carries);
}
QEL_AVX2_INLINE __m256i saturate(__m256i half_sum, const Masks& k) {
  return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(half_sum, 1), k.m), carries_times_15(half_sum, k));
}
QEL_AVX2_INLINE __m256i saturate_open(__m256i half_sum, const Masks& k) {
  return _mm256_or_si256(_mm256_slli_epi16(half_sum, 1), carries_times_15(half_sum, k));
}

template <Finish F>
QEL_AVX2_INLINE __m256i finished(__m256i colour, __m256i fog, __m256i dst, const Masks& k) {
  if constexpr (F == Finish::Copy) {
    return colour;
  } else if constexpr (F == Finish::Halve) {
    return _mm256_add_epi16(colour, _mm256_and_si256(_mm256_srli_epi16(dst, 1), k.half));
  } else if constexpr (F == Finish::AddSaturate) {
    return saturate(halved_sum(_mm256_and_si256(dst, k.m), _mm256_and_si256(colour, k.m)), k);
  } else if constexpr (F == Finish::AddOpen) {
    return saturate_open(halved_sum(_mm256_and_si256(colour, k.m), _mm256_and_si256(dst, k.m)), k);
  } else {
    const __m256i fogged = saturate(halved_sum(_mm256_and_si256(colour, k.m), fog), k);
    if constexpr (F == Finish::Fog) return fogged;
    return halved_sum(fogged, _mm256_and_si256(dst, k.m));
  }
}

template <Finish F, bool Keyed>
QEL_AVX2_INLINE void finish(std::uint16_t* dst, __m256i colour, __m256i fog, __m256i texels, const Masks& k) {
  const __m256i old = load(dst);
  __m256i out = finished<F>(colour, fog, old, k);
  if constexpr (Keyed) out = _mm256_blendv_epi8(out, old, _mm256_cmpeq_epi16(texels, _mm256_setzero_si256()));
  store(dst, out);
}

// Texels of one row read 16 bytes at a time: where the columns of each half
// of a step lie within 16 bytes, two loads and a byte shuffle give the step's
// texels.
struct Window {
  bool usable = false;
  bool usable_for_tail = false;  // also for a last step of fewer pixels, whose lanes run on past the span
  std::uint32_t shift = 0;       // from a half's first column to its least
  __m256i pick;                  // the byte shuffle that spreads a half's least column over the half
};

// `last_column` is the greatest column the span reads, `room` the bytes from its row's start to the texels' end.
QEL_AVX2_INLINE Window window_of(bool one_row, std::uint32_t step, std::uint32_t last_column, std::size_t room) {
  Window w;
  const std::int64_t signed_step = static_cast<std::int32_t>(step);
  const bool backward = signed_step < 0;
  const std::int64_t speed = backward ? -signed_step : signed_step;
  // 7 steps and a fraction stay below 16 columns; the last load stays inside the texels.
  w.usable = one_row && 7 * speed <= 15 * 65536 && last_column + 16 <= room;
  // Lanes past a forward span's end read up to 8 x 15 / 7 + 2 columns further.
  w.usable_for_tail = w.usable && !backward && last_column + 48 <= room;
  w.shift = backward ? 7 * step : 0;
  w.pick = backward ? _mm256_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15,
                                       14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15)
                    : _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
                                       1, 0, 1, 0, 1);
  return w;
}

QEL_AVX2_INLINE __m256i window_texels(const Window& w, const std::uint8_t* row, const Wide& u, std::uint32_t first,
                                      std::uint32_t step, const Masks& k) {
  const std::uint32_t least = first + w.shift;
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (least >> 16)))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ((least + 8 * step) >> 16))), 1);
  const __m256i columns = narrow(_mm256_srli_epi32(u.lo, 16), _mm256_srli_epi32(u.hi, 16));
  const __m256i base = _mm256_shuffle_epi8(columns, w.pick);
  return _mm256_shuffle_epi8(bytes, _mm256_or_si256(_mm256_sub_epi16(columns, base), k.low_byte));
}

// The palette colours of 8 indexes, read one by one into the lanes. The
// indexes reach general registers four at a time and are taken apart there:
// a store and 16 reloads would double the reads of the step, which bound it.
// The middle two come out with one bit-field extraction each (BMI1, which
// every processor with AVX2 has) instead of a copy, a shift and a widening.
template <int At>
QEL_AVX2_INLINE __m128i colours_of_four(__m128i v, const std::uint16_t* palette, std::uint64_t four) {
  v = _mm_insert_epi16(v, palette[four & 0xFFFF], At);
  v = _mm_insert_epi16(v, palette[_bextr_u64(four, 16, 16)], At + 1);
  v = _mm_insert_epi16(v, palette[_bextr_u64(four, 32, 16)], At + 2);
  return _mm_insert_epi16(v, palette[four >> 48], At + 3);
}
QEL_AVX2_INLINE __m128i colours_of_eight(const std::uint16_t* palette, __m128i index) {
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
  const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(index, 1));
  return colours_of_four<4>(colours_of_four<0>(_mm_setzero_si128(), palette, low), palette, high);
}
QEL_AVX2_INLINE __m256i joined(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
QEL_AVX2_INLINE __m256i palette_colours(const std::uint16_t* palette, __m256i index) {
  return joined(colours_of_eight(palette, _mm256_castsi256_si128(index)),
                colours_of_eight(palette, _mm256_extracti128_si256(index, 1)));
}
// The same for the first `n` lanes only, four at a time (0 < n <= 16): the
// lanes past them hold no colour. A span's last step reads no more than it draws.
QEL_AVX2_INLINE __m256i first_palette_colours(const std::uint16_t* palette, __m256i index, int n) {
  const __m128i low = _mm256_castsi256_si128(index);
  if (n <= 4) {
    const auto four = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    return _mm256_zextsi128_si256(colours_of_four<0>(_mm_setzero_si128(), palette, four));
  }
  const __m128i eight = colours_of_eight(palette, low);
  if (n <= 8) return _mm256_zextsi128_si256(eight);
  const __m128i high = _mm256_extracti128_si256(index, 1);
  if (n <= 12) {
    const auto four = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    return joined(eight, colours_of_four<0>(_mm_setzero_si128(), palette, four));
  }
  return joined(eight, colours_of_eight(palette, high));
}
// The same for two steps, their reads interleaved.
QEL_AVX2_INLINE void palette_colours(const std::uint16_t* palette, __m256i index_a, __m256i index_b, __m256i& a,
                                     __m256i& b) {
  const __m128i a_lo = colours_of_eight(palette, _mm256_castsi256_si128(index_a));
  const __m128i b_lo = colours_of_eight(palette, _mm256_castsi256_si128(index_b));
  const __m128i a_hi = colours_of_eight(palette, _mm256_extracti128_si256(index_a, 1));
  const __m128i b_hi = colours_of_eight(palette, _mm256_extracti128_si256(index_b, 1));
  a = joined(a_lo, a_hi);
  b = joined(b_lo, b_hi);
}

// ---- Palette spans ------------------------------------------------------------------

// What the steps of a palette span read.
struct Texture {
  const std::uint8_t* texels;  // all of them
  const std::uint8_t* row;     // the row of a one-row span
  const std::uint16_t* palette;
  bool one_row;
  Window window;
  std::uint32_t u_step;
  std::uint32_t v_step;
};

// Where one step of a span stands.
struct Walk {
  Shading shading;
  Wide u;
  std::uint32_t u_first;  // u and v of the step's first pixel
  std::uint32_t v_first;
};

// The texel of pixel `I` of a step, inserted into its lane.
template <bool OneRow, int I>
QEL_AVX2_INLINE __m128i insert_texels(__m128i v, const Texture& t, std::uint32_t u, std::uint32_t v_at, int n) {
  if constexpr (I < LANES) {
    if (I >= n) return v;
    const std::uint8_t* texel =
        OneRow ? t.row + (u >> 16) : t.texels + std::size_t{v_at >> 16} * MATERIAL_ROW_BYTES + (u >> 16);
    return insert_texels<OneRow, I + 1>(_mm_insert_epi8(v, *texel, I), t, u + t.u_step, v_at + t.v_step, n);
  } else {
    return v;
  }
}

// The texels of the step's first `n` pixels one by one; the other lanes read 0.
QEL_AVX2_INLINE __m256i texels_one_by_one(const Texture& t, const Walk& w, int n) {
  const __m128i bytes = t.one_row ? insert_texels<true, 0>(_mm_setzero_si128(), t, w.u_first, w.v_first, n)
                                  : insert_texels<false, 0>(_mm_setzero_si128(), t, w.u_first, w.v_first, n);
  return _mm256_cvtepu8_epi16(bytes);
}

template <Terms T>
QEL_AVX2_INLINE void advance(Walk& w, const Texture& t) {
  advance<T>(w.shading);
  advance(w.u);
  w.u_first += t.u_step * LANES;
  w.v_first += t.v_step * LANES;
}

// A step of 16 pixels, and on to the next.
template <Terms T, Finish F, bool Keyed>
QEL_AVX2_INLINE void step(const Texture& t, Walk& w, const Masks& k, std::uint16_t* dst) {
  const __m256i texels =
      t.window.usable ? window_texels(t.window, t.row, w.u, w.u_first, t.u_step, k) : texels_one_by_one(t, w, LANES);
  const __m256i colours = palette_colours(t.palette, _mm256_add_epi16(texels, rows_of<T>(w.shading, w.u)));
  const __m256i fog = T == Terms::Fog ? fog_entries(w.shading, k) : _mm256_setzero_si256();
  finish<F, Keyed>(dst, colours, fog, texels, k);
  advance<T>(w, t);
}

// The last step of a span, of `n` pixels (0 < n <= 16): nothing past the span
// is read from the texels or the palette, or changed in the frame.
template <Terms T, Finish F, bool Keyed>
QEL_AVX2_INLINE void last_step(const Texture& t, const Walk& w, const Masks& k, std::uint16_t* dst, int n,
                               const std::uint16_t* frame_end) {
  const __m256i texels = t.window.usable_for_tail ? window_texels(t.window, t.row, w.u, w.u_first, t.u_step, k)
                                                  : texels_one_by_one(t, w, n);
  const __m256i inside = _mm256_cmpgt_epi16(splat16(static_cast<std::uint32_t>(n)),
                                            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  // Lanes past the span would read past the palette: they read entry 0.
  const __m256i index = _mm256_and_si256(_mm256_add_epi16(texels, rows_of<T>(w.shading, w.u)), inside);
  const __m256i colours = first_palette_colours(t.palette, index, n);
  const __m256i fog = T == Terms::Fog ? fog_entries(w.shading, k) : _mm256_setzero_si256();
  if (dst + LANES <= frame_end) {
    // The pixels past the span are read and written back as they were.
    const __m256i old = load(dst);
    __m256i out = finished<F>(colours, fog, old, k);
    if constexpr (Keyed) out = _mm256_blendv_epi8(out, old, _mm256_cmpeq_epi16(texels, _mm256_setzero_si256()));
    store(dst, _mm256_blendv_epi8(old, out, inside));
  } else {
    // The last few pixels go through a copy, so nothing past the span is touched.
    std::uint16_t tail[LANES];
    const auto bytes = static_cast<std::size_t>(n) * sizeof(std::uint16_t);
    std::memcpy(tail, dst, bytes);
    finish<F, Keyed>(tail, colours, fog, texels, k);
    std::memcpy(dst, tail, bytes);
  }
}

// The palette rows, and the fog entries, of the step after the one `w` stands on.
template <Terms T>
QEL_AVX2_INLINE __m256i next_rows(const Shading& st, const Wide& u) {
  Shading next;
  next.shade = {_mm256_add_epi32(st.shade.lo, st.shade.step), _mm256_add_epi32(st.shade.hi, st.shade.step),
                st.shade.step};
  const Wide next_u{_mm256_add_epi32(u.lo, u.step), _mm256_add_epi32(u.hi, u.step), u.step};
  if constexpr (T == Terms::HighHalf) {
    next.reg_lo = _mm256_mullo_epi32(st.reg_lo, st.on);
    next.reg_hi = _mm256_mullo_epi32(st.reg_hi, st.on);
  } else {
    next.reg = _mm256_mullo_epi16(st.reg, st.on);
  }
  return rows_of<T>(next, next_u);
}
QEL_AVX2_INLINE __m256i next_fog_entries(const Shading& st, const Masks& k) {
  Shading next = st;
  advance<Terms::Fog>(next);
  return fog_entries(next, k);
}

// Two full steps through the window, interleaved so that the processor
// overlaps their dependent reads.
template <Terms T, Finish F, bool Keyed>
QEL_AVX2_INLINE void two_steps(const Texture& t, Walk& w, const Masks& k, std::uint16_t* dst) {
  const Wide u_b{_mm256_add_epi32(w.u.lo, w.u.step), _mm256_add_epi32(w.u.hi, w.u.step), w.u.step};
  const __m256i texels_a = window_texels(t.window, t.row, w.u, w.u_first, t.u_step, k);
  const __m256i texels_b = window_texels(t.window, t.row, u_b, w.u_first + t.u_step * LANES, t.u_step, k);
  __m256i colours_a, colours_b;
  const __m256i rows_b = T == Terms::None ? _mm256_setzero_si256() : next_rows<T>(w.shading, w.u);
  palette_colours(t.palette, _mm256_add_epi16(texels_a, rows_of<T>(w.shading, w.u)), _mm256_add_epi16(texels_b, rows_b),
                  colours_a, colours_b);
  const __m256i fog_a = T == Terms::Fog ? fog_entries(w.shading, k) : _mm256_setzero_si256();
  const __m256i fog_b = T == Terms::Fog ? next_fog_entries(w.shading, k) : _mm256_setzero_si256();
  finish<F, Keyed>(dst, colours_a, fog_a, texels_a, k);
  finish<F, Keyed>(dst + LANES, colours_b, fog_b, texels_b, k);
  advance<T>(w, t);
  advance<T>(w, t);
}

// The least and greatest value of each palette attribute (c3, u, v, w) for
// which every read of a span stays inside the material, its palette and the
// fog ramp, and its palette row offsets fit 16 bits. False when none do.
template <Terms T>
bool limits(const MaterialView& m, std::int64_t base, __m128i& lo, __m128i& hi) {
  constexpr std::int32_t ANY_LO = INT32_MIN, ANY_HI = INT32_MAX;
  const std::int64_t entries = std::min<std::int64_t>(static_cast<std::int64_t>(m.palette.size()), 32768);
  const std::int64_t spare = entries - 1 - base - m.max_index;  // room for 16 x the shade row
  const std::int64_t rows = static_cast<std::int64_t>(m.texels.size() / MATERIAL_ROW_BYTES);
  if (spare < 0 || rows == 0) return false;
  const auto v_hi = static_cast<std::int32_t>(std::min<std::int64_t>(rows * 65536 - 1, ANY_HI));
  const std::int64_t highest_row = spare / 16;
  // (c3 + d) >> 16 must lie in 0..highest_row for every dither d.
  std::int32_t c3_lo = ANY_LO, c3_hi = ANY_HI;
  if constexpr (T == Terms::Column) {
    c3_lo = 0;
    c3_hi = static_cast<std::int32_t>(highest_row * 65536 + 65535 - 2047);
  } else if constexpr (T != Terms::None) {
    c3_lo = 32768;
    c3_hi = static_cast<std::int32_t>(highest_row * 65536 + 32768);
  }
  // (w + f) >> 20 must lie in -1..16 for every f of 20 signed bits.
  const std::int32_t w_lo = T == Terms::Fog ? -(1 << 19) : ANY_LO;
  const std::int32_t w_hi = T == Terms::Fog ? 17 * (1 << 20) - (1 << 19) : ANY_HI;
  lo = _mm_setr_epi32(c3_lo, 0, 0, w_lo);
  hi = _mm_setr_epi32(c3_hi, static_cast<std::int32_t>(MAX_PALETTE_WIDTH * 65536 - 1), v_hi, w_hi);
  return true;
}

// The channel sums of the blends are kept halved in 16 bits and the fog
// ramp's ends are read as its neighbours: true of every ramp the rasteriser builds.
bool ramp_fits(const FogRamp& ramp) {
  return (ramp.channel_mask & 0xFFFF0001u) == 0 && ramp.carry_mask * 15 <= 0xFFFF &&
         ramp.entries[0] == ramp.entries[1] && ramp.entries[17] == ramp.entries[16];
}

// What stays the same over the rows of a polygon.
struct Polygon {
  const std::uint8_t* texels;
  std::size_t texel_bytes;
  const std::uint16_t* palette;  // from the palette base on
  __m128i lo;                    // the attributes' limits
  __m128i hi;
  Masks masks;
};

// Draws one row; false when it might read outside the material, its palette
// or the fog ramp, and is left to the plain filler.
template <std::uint8_t Mode, Terms T, Finish F>
QEL_AVX2_INLINE bool palette_row(SoftwareRaster& raster, const FrameTarget& target, const Polygon& p,
                                 const SpanRow& row) {
  constexpr bool KEYED = Mode % 12 >= 8;
  if (row.seed >= 0) raster.dither_seed = static_cast<std::uint16_t>(row.seed);
  Visible vis;
  if (!visible(row.left, row.right, row.x0, row.x1, vis)) return true;
  const __m128i l = palette_attributes(row.left);
  const __m128i r = palette_attributes(row.right);
  if (!ends_inside(l, r, p.lo, p.hi) || vis.count >= WIDEST) return false;
  // Palette spans step from the right edge's values: the first visible pixel
  // lies xr - 1 - lo pixels left of the right edge's.
  const __m128i steps = span_steps(l, r, span_reciprocal(vis.xr - vis.xl));
  const __m128i first = _mm_sub_epi32(r, _mm_mullo_epi32(steps, _mm_set1_epi32(vis.xr - 1 - vis.lo)));
  std::uint32_t dither = 0;
  if constexpr (T == Terms::HighHalf) {
    dither = ((row.row_stack & 0xFFFF0000u) | raster.dither_seed) * NINE_TO(vis.count);
    raster.dither_seed = static_cast<std::uint16_t>(dither);
  } else if constexpr (T == Terms::Nine) {
    dither = raster.dither_seed * NINE_TO(vis.count);
    raster.dither_seed = static_cast<std::uint16_t>(dither);
  } else if constexpr (T == Terms::Large) {
    dither = raster.dither_seed * LARGE_TO(vis.count);
    raster.dither_seed = static_cast<std::uint16_t>(dither);
  } else if constexpr (T == Terms::Fog) {
    // Only the register's low 16 bits reach the pixels and the seed it leaves.
    const std::uint32_t start = raster.dither_seed * NINE;
    dither = start * EIGHTY_ONE_TO(vis.count - 1);
    raster.dither_seed = static_cast<std::uint16_t>(dither * EIGHTY_ONE);
  }
  const auto u_first = static_cast<std::uint32_t>(_mm_extract_epi32(first, COLUMN));
  const auto v_first = static_cast<std::uint32_t>(_mm_extract_epi32(first, ROW));
  const auto u_step = static_cast<std::uint32_t>(_mm_extract_epi32(steps, COLUMN));
  const bool one_row = (row.left[V] >> 16) == (row.right[V] >> 16);
  const std::size_t row_start = one_row ? std::size_t{v_first >> 16} * MATERIAL_ROW_BYTES : 0;
  const auto last_column = static_cast<std::uint32_t>(std::max(row.left[U], row.right[U])) >> 16;
  const Texture t{p.texels,
                  p.texels + row_start,
                  p.palette,
                  one_row,
                  window_of(one_row, u_step, last_column, p.texel_bytes - row_start),
                  u_step,
                  static_cast<std::uint32_t>(_mm_extract_epi32(steps, ROW))};
  Walk w{shading<T>(first, steps, dither), wide<COLUMN>(first, steps), u_first, v_first};
  std::uint16_t* dst = target.row(row.y) + vis.lo;
  std::int32_t left = vis.count;
  // Most rows under coverage are one step long; the two-step walk pays only on long rows.
  if (left > LANES) {
    if (t.window.usable && left >= 4 * LANES) {
      for (; left >= 2 * LANES; left -= 2 * LANES, dst += 2 * LANES) two_steps<T, F, KEYED>(t, w, p.masks, dst);
    }
    for (; left > LANES; left -= LANES, dst += LANES) step<T, F, KEYED>(t, w, p.masks, dst);
  }
  if (left > 0) last_step<T, F, KEYED>(t, w, p.masks, dst, left, target.pixels.data() + target.pixels.size());
  return true;
}

template <std::uint8_t Mode, Terms T, Finish F>
QEL_AVX2 void palette_rows(SoftwareRaster& raster, const FrameTarget& target, const scan::ScanContext& context,
                           std::span<const SpanRow> rows, RowFiller plain) {
  const MaterialView& m = context.material;
  const FogRamp& ramp = raster.fog_ramp;
  std::int32_t base = 0;
  if constexpr (T == Terms::None) {
    // Row forms pick their palette row from the row colour; the others may use the second bank.
    base = (raster.span_mode & 3) == 1             ? 16 * static_cast<std::int32_t>((raster.tint_colour >> 24) & 0xFF)
           : (m.flags & MATERIAL_SECOND_BANK) != 0 ? static_cast<std::int32_t>(SECOND_BANK_ENTRY)
                                                   : 0;
  }
  Polygon p{m.texels.data(),         m.texels.size(),
            m.palette.data() + base, _mm_setzero_si128(),
            _mm_setzero_si128(),     {splat16(ramp.channel_mask), splat16(ramp.carry_mask), splat16(HALF_MASK), {}}};
  const bool fits = limits<T>(m, base, p.lo, p.hi) && ramp_fits(ramp);
  if (fits && T == Terms::Fog) p.masks.ramp = ramp_bytes(ramp);
  // The compiler would otherwise build these constants again before every
  // span's steps and keep them on the stack: built once, they are read from
  // where they lie.
  asm("" : "+x"(p.masks.nine), "+x"(p.masks.fifteen), "+x"(p.masks.low_byte), "+x"(p.masks.high_byte));
  for (const SpanRow& row : rows) {
    if (!fits || !palette_row<Mode, T, F>(raster, target, p, row)) plain_row(plain, raster, target, context, row);
  }
}

// ---- Gouraud spans ------------------------------------------------------------------

// Bits 20..27 of a channel attribute, at bit `At` (its 4-bit field's low end).
template <int At>
QEL_AVX2_INLINE __m256i channel(__m256i c) {
  return _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(c, 20), splat32(0xFF)), At);
}

QEL_AVX2_INLINE __m256i gouraud_pixels(__m256i c0, __m256i c1, __m256i c2) {
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(channel<11>(c0), channel<6>(c1)), channel<0>(c2));
  return _mm256_and_si256(sum, splat32(0xFFFF));
}

QEL_AVX2_INLINE void gouraud_row(const FrameTarget& target, const SpanRow& row) {
  const Vertex& left = row.left;
  const Vertex& right = row.right;
  Visible vis;
  if (!visible(left, right, row.x0, row.x1, vis)) return;
  // Solid spans step from the left edge's values; c0..c3 lie side by side.
  const __m128i l = attributes(left, C0, C1, C2, C3);
  const __m128i r = attributes(right, C0, C1, C2, C3);
  const __m128i steps = span_steps(l, r, span_reciprocal(vis.xr - vis.xl));
  const __m128i first = _mm_add_epi32(l, _mm_mullo_epi32(steps, _mm_set1_epi32(vis.lo - vis.xl)));
  Wide red = wide<C0>(first, steps), green = wide<C1>(first, steps), blue = wide<C2>(first, steps);
  std::uint16_t* const pixels = target.row(row.y) + vis.lo;
  for (std::int32_t j = 0; j < vis.count; j += LANES) {
    const __m256i lo = gouraud_pixels(red.lo, green.lo, blue.lo);
    const __m256i hi = gouraud_pixels(red.hi, green.hi, blue.hi);
    const __m256i out = _mm256_packus_epi32(lo, hi);
    if (vis.count - j >= LANES) {
      store(pixels + j, out);
    } else {
      alignas(32) std::uint16_t tail[LANES];
      store(tail, out);
      std::memcpy(pixels + j, tail, static_cast<std::size_t>(vis.count - j) * sizeof(std::uint16_t));
    }
    advance(red);
    advance(green);
    advance(blue);
  }
}

QEL_AVX2 void gouraud_rows(SoftwareRaster&, const FrameTarget& target, const scan::ScanContext&,
                           std::span<const SpanRow> rows, RowFiller) {
  for (const SpanRow& row : rows) gouraud_row(target, row);
}

// The filler of each palette span mode: its palette row terms and its blend.
// Modes 34 and 35 advance their dither only on drawn pixels and have none.
constexpr std::array<RowsFiller, 36> palette_fillers() {
  std::array<RowsFiller, 36> k{};
  k[4] = &palette_rows<4, Terms::None, Finish::Copy>;
  k[5] = &palette_rows<5, Terms::None, Finish::Copy>;
  k[8] = &palette_rows<8, Terms::None, Finish::Copy>;
  k[9] = &palette_rows<9, Terms::None, Finish::Copy>;
  k[16] = &palette_rows<16, Terms::None, Finish::Halve>;
  k[17] = &palette_rows<17, Terms::None, Finish::Halve>;
  k[20] = &palette_rows<20, Terms::None, Finish::Halve>;
  k[21] = &palette_rows<21, Terms::None, Finish::Halve>;
  k[28] = &palette_rows<28, Terms::None, Finish::AddSaturate>;
  k[29] = &palette_rows<29, Terms::None, Finish::AddSaturate>;
  k[32] = &palette_rows<32, Terms::None, Finish::AddSaturate>;
  k[33] = &palette_rows<33, Terms::None, Finish::AddSaturate>;
  k[6] = &palette_rows<6, Terms::HighHalf, Finish::Copy>;
  k[10] = &palette_rows<10, Terms::Nine, Finish::Copy>;
  k[18] = &palette_rows<18, Terms::Column, Finish::Halve>;
  k[22] = &palette_rows<22, Terms::Column, Finish::Halve>;
  k[30] = &palette_rows<30, Terms::Large, Finish::AddOpen>;
  k[31] = &palette_rows<31, Terms::Large, Finish::AddOpen>;
  k[7] = &palette_rows<7, Terms::Fog, Finish::Fog>;
  k[11] = &palette_rows<11, Terms::Fog, Finish::Fog>;
  k[19] = &palette_rows<19, Terms::Fog, Finish::FogHalve>;
  k[23] = &palette_rows<23, Terms::Fog, Finish::FogHalve>;
  return k;
}

constexpr Kernels AVX2 = {palette_fillers(), &gouraud_rows};

}  // namespace

const Kernels* avx2_kernels() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? &AVX2 : nullptr;
}

}  // namespace qel_render::software::span::kernels

#else

namespace qel_render::software::span::kernels {
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace qel_render::software::span::kernels

#endif
