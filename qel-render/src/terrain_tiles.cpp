/*
 * Holds the fixed corner table and steps the wobble state. Each `advance` moves two phases at
 * different speeds and one shared amplitude, then rebuilds all sixteen offsets from them. The
 * noise is refilled only when the amplitude falls below 0, and `seed` carries on from one refill
 * to the next.
 */
#include "qel_render/terrain_tiles.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::terrain_tiles {

namespace fm = qel_formats::fixed_math;

// Bits run round the cell: mask 3 (bits 0 and 1) is an adjacent pair, tile 1; mask 5 (bits 0 and
// 2) an opposite pair, tile 2.
const std::array<CornerPattern, 16> CORNER_PATTERNS = {{
    {{0, 0, 0, 0}, 0},
    {{3, 2, 1, 0}, 0},
    {{0, 3, 2, 1}, 0},
    {{3, 2, 1, 0}, 1},
    {{1, 2, 3, 0}, 0},
    {{3, 2, 1, 0}, 2},
    {{1, 2, 3, 0}, 1},
    {{3, 2, 1, 0}, 3},
    {{0, 1, 2, 3}, 0},
    {{3, 0, 1, 2}, 1},
    {{0, 3, 2, 1}, 2},
    {{2, 1, 0, 3}, 3},
    {{0, 1, 2, 3}, 1},
    {{1, 0, 3, 2}, 3},
    {{0, 3, 2, 1}, 3},
    {{3, 2, 1, 0}, 4},
}};

namespace {

// One displacement from a Q15 sine value at wobble strength m (0 to 32): the
// low byte of ((v × 65537) × m) >> 31.
std::int8_t displacement(std::int16_t v, std::int32_t m) {
  const std::int64_t spread = fm::wrap_mul(std::int32_t{v}, std::int32_t{65537});
  // The shift floors, so at m = 32 a v of 32767 gives 31 but −32767 gives −32.
  return fm::wrap_cast<std::int8_t>(fm::floor_shr(spread * m, 31));
}

void fill_entries(std::int8_t* out, std::uint32_t phase, std::int32_t m) {
  const auto angle = static_cast<std::uint16_t>(phase);
  const std::int8_t sx = displacement(fm::sin16(angle), m);
  const std::int8_t cx = displacement(fm::cos16(angle), m);
  const std::int8_t values[8] = {
      sx, fm::wrap_neg(sx), static_cast<std::int8_t>(sx / 2), fm::wrap_neg(static_cast<std::int8_t>(sx / 2)),
      cx, fm::wrap_neg(cx), static_cast<std::int8_t>(cx / 2), fm::wrap_neg(static_cast<std::int8_t>(cx / 2))};
  std::copy(std::begin(values), std::end(values), out);
}

}  // namespace

void InfectionTerrainAnimation::advance(std::uint32_t elapsed_us) {
  const std::uint32_t slow = elapsed_us / 64;
  phase_a += slow;
  phase_b += elapsed_us / 18;
  // `slow` is below 2^26, so the amplitude stays far inside 32 bits.
  const auto step = static_cast<std::int32_t>(slow);
  if (direction > 0) {
    amplitude += step;
    if (amplitude > 65535) {
      amplitude = 65535;
      direction = -1;
    }
  } else {
    amplitude -= step;
    // From the initial state, the first call of 64 µs or more lands here and fills the noise.
    if (amplitude < 0) {
      amplitude = 0;
      direction = 1;
      for (std::uint16_t& v : noise) {
        seed = seed * 214013u + 2531011u;
        v = static_cast<std::uint16_t>(seed >> 16);
      }
    }
  }
  // Full strength holds from amplitude 32768 up; below 1024 m is 0, so new noise arrives while
  // every offset is 0.
  const std::int32_t m = std::min(amplitude >> 10, 32);
  fill_entries(offsets.data(), phase_a, m);
  fill_entries(offsets.data() + 8, phase_b, m);
}

}  // namespace qel_render::terrain_tiles
