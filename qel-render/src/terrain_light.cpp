#include "qel_render/terrain_light.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::terrain_light {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::int8_t FULL = 127;

// The terrain cell of a raw coordinate.
std::uint8_t cell_of(std::int64_t raw) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(raw) >> 8); }

// Adds light to one window while counting the cells that stand at 127. Light
// only rises while lights are added, so once every cell is full no later
// addition can change anything: huge radii and sizes from damaged data end
// early instead of walking millions of cells that change nothing.
class Brightener {
 public:
  explicit Brightener(TerrainLightWindow& window) : w_(window) {
    full_ = static_cast<std::uint32_t>(std::count(w_.cells.begin(), w_.cells.end(), FULL));
  }

  // cell = min(cell, cap) + add; cap + add never passes 127.
  void raise(std::uint8_t cx, std::uint8_t cz, std::int8_t cap, std::int8_t add) {
    const int index = w_.index_of(cx, cz);
    if (index < 0) return;
    std::int8_t& v = w_.cells[static_cast<std::size_t>(index)];
    const auto raised = static_cast<std::int8_t>(std::min(v, cap) + add);
    if (raised == v) return;
    v = raised;
    ++w_.revision;
    if (raised == FULL) ++full_;
  }

  // cell = min(cell + light, 127).
  void brighten(std::uint8_t cx, std::uint8_t cz, int light) {
    raise(cx, cz, static_cast<std::int8_t>(FULL - light), static_cast<std::int8_t>(light));
  }

  bool all_full() const { return full_ == WINDOW_CELLS * WINDOW_CELLS; }

 private:
  TerrainLightWindow& w_;
  std::uint32_t full_ = 0;
};

// Rounds a raw coordinate down to its cell corner (clears the low 8 bits).
std::int32_t corner_floor(std::int32_t raw) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) & ~std::uint32_t{0xFF});
}

// How far the cell of `raw` lies past the window's first cell on one axis,
// modulo 256: below 32 inside the window.
std::uint32_t window_offset(std::int64_t raw, std::uint8_t origin) {
  return static_cast<std::uint8_t>(cell_of(raw) - origin);
}

// The next corner at or after `raw` (a multiple of 256) whose cell lies inside
// the window on this axis.
std::int64_t next_in_window(std::int64_t raw, std::uint8_t origin) {
  const std::uint32_t offset = window_offset(raw, origin);
  return offset < WINDOW_CELLS ? raw : raw + 256 * std::int64_t{256 - offset};
}

// floor(12 × d2 ÷ r2) for d2 ≤ r2 < 2^62, without overflowing 64 bits.
std::uint64_t twelfths(std::uint64_t d2, std::uint64_t r2) {
  if (d2 <= std::numeric_limits<std::uint64_t>::max() / 12) return d2 * 12 / r2;
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int i = 0; i < 12; ++i) {
    rest += d2;  // rest < r2 and d2 ≤ r2, so the sum stays below 2^63
    while (rest >= r2) {
      rest -= r2;
      ++quotient;
    }
  }
  return quotient;
}

// The smallest multiple of 256 not below v (for v ≥ 0; below 0 gives 0 or less).
std::int64_t round_up_256(std::int64_t v) { return v <= 0 ? 0 : (v + 255) / 256 * 256; }

std::uint64_t square(std::int64_t v) {
  const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return m * m;  // |v| < 2^32 here
}

}  // namespace

int TerrainLightWindow::index_of(std::uint8_t cx, std::uint8_t cz) const {
  const std::uint32_t row = static_cast<std::uint8_t>(cx - origin_x);
  const std::uint32_t column = static_cast<std::uint8_t>(cz - origin_z);
  if (row >= WINDOW_CELLS || column >= WINDOW_CELLS) return -1;
  return static_cast<int>(row * WINDOW_CELLS + column);
}

std::int8_t TerrainLightWindow::at_cell(std::uint8_t cx, std::uint8_t cz) const {
  const int index = index_of(cx, cz);
  return index < 0 ? std::int8_t{0} : cells[static_cast<std::size_t>(index)];
}

void TerrainLightWindow::begin_world_frame(std::int32_t x, std::int32_t z) {
  if (std::any_of(cells.begin(), cells.end(), [](std::int8_t v) { return v != 0; })) {
    cells.fill(0);
    ++revision;
  }
  origin_x = static_cast<std::uint8_t>(x / 256 - 16);
  origin_z = static_cast<std::uint8_t>(fm::wrap_add(z, std::int32_t{2560}) / 256 - 16);

  const bool flash = flash_pending == 1;
  flash_pending = 0;
  if (!flash) return;
  for (std::int8_t& v : cells) {
    const auto lit = static_cast<std::int8_t>(std::min<std::int8_t>(v, 111) + 16);
    if (lit != v) {
      v = lit;
      ++revision;
    }
  }
}

void TerrainLightWindow::add_radial(std::int32_t x, std::int32_t z, std::int32_t radius) {
  if (radius < 256) return;
  const std::int64_t x_begin = corner_floor(fm::wrap_sub(fm::wrap_add(x, std::int32_t{128}), radius));
  const std::int64_t x_end = corner_floor(fm::wrap_add(fm::wrap_add(x, radius), std::int32_t{383}));
  const std::int64_t z_begin = corner_floor(fm::wrap_sub(fm::wrap_add(z, std::int32_t{128}), radius));
  const std::int64_t z_end = corner_floor(fm::wrap_add(fm::wrap_add(z, radius), std::int32_t{383}));
  if (x_begin >= x_end || z_begin >= z_end) return;

  const std::int64_t centre_x = fm::wrap_add(x, std::int32_t{128});
  const std::int64_t centre_z = fm::wrap_add(z, std::int32_t{128});
  const std::uint64_t r2 = square(radius);
  Brightener light(*this);
  if (light.all_full()) return;
  // Corners whose cell lies outside the window or that lie outside the circle
  // cannot change anything, so the walk goes straight to the next corner that
  // can: along x to the next row in the window, along z over the chord only.
  for (std::int64_t cx = next_in_window(x_begin, origin_x); cx < x_end; cx = next_in_window(cx + 256, origin_x)) {
    const std::uint64_t dx2 = square(cx - centre_x);
    if (dx2 > r2) continue;
    const auto half_chord = static_cast<std::int64_t>(fm::floor_sqrt(r2 - dx2));
    const std::int64_t chord_begin = z_begin + round_up_256(centre_z - half_chord - z_begin);
    const std::int64_t chord_end = std::min(z_end, centre_z + half_chord + 1);
    for (std::int64_t cz = next_in_window(chord_begin, origin_z); cz < chord_end;
         cz = next_in_window(cz + 256, origin_z)) {
      const std::uint64_t d2 = dx2 + square(cz - centre_z);
      int amount = 0;
      if (d2 < r2 / 2) {
        amount = 7;
      } else if (d2 > r2) {
        continue;
      } else {
        amount = 13 - static_cast<int>(twelfths(d2, r2));
      }
      light.brighten(cell_of(cx), cell_of(cz), amount);
      if (light.all_full()) return;
    }
  }
}

void TerrainLightWindow::add_explosion(std::int32_t x, std::int32_t z, std::int32_t size) {
  const std::int64_t n = size / 256;
  if (n <= 0) return;
  const auto xc = static_cast<std::uint8_t>(x >> 8);
  const auto zc = static_cast<std::uint8_t>(z >> 8);
  Brightener light(*this);
  if (light.all_full()) return;

  const auto step = [&](std::uint8_t rx0, std::uint8_t rx1, std::uint8_t cz0, std::uint8_t cz1, std::int8_t cap,
                        std::int8_t add) {
    light.raise(rx0, cz0, cap, add);
    light.raise(rx0, cz1, cap, add);
    light.raise(rx1, cz1, cap, add);
    light.raise(rx1, cz0, cap, add);
  };
  // Once g reaches 2 it only grows with j; after 32 more turns of every column
  // each cell this i reaches has gained at least 32 × 9 and stands at 127.
  constexpr std::int64_t SATURATING_RUN = 32 * 256;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto plus_i = static_cast<std::uint8_t>(xc + i);
    const auto minus_i = static_cast<std::uint8_t>(xc - i);
    if (static_cast<std::uint8_t>(plus_i - origin_x) >= WINDOW_CELLS &&
        static_cast<std::uint8_t>(minus_i - origin_x) >= WINDOW_CELLS) {
      continue;
    }
    // g = n − i² + j² is below 1 until j² reaches i² − n + 1.
    std::int64_t j = 0;
    const std::int64_t need = i * i - n + 1;
    if (need > 0) {
      j = static_cast<std::int64_t>(std::sqrt(static_cast<double>(need)));
      while (j > 0 && j * j >= need) --j;
      while (j * j < need) ++j;
    }
    std::int64_t lit_from = -1;
    for (; j < n; ++j) {
      const std::int64_t g = n - i * i + j * j;
      const auto plus_j = static_cast<std::uint8_t>(zc + j);
      const auto minus_j = static_cast<std::uint8_t>(zc - j);
      if (g >= 2) {
        if (lit_from < 0) lit_from = j;
        if (j - lit_from >= SATURATING_RUN) break;
        step(plus_i, minus_i, plus_j, minus_j, 120, 7);
      }
      step(plus_i, minus_i, plus_j, minus_j, 125, 2);
      if (light.all_full()) return;
    }
  }
}

void TerrainLightWindow::add_weather_shadow_pattern(std::uint32_t clock) {
  for (std::uint32_t i = 0; i < WINDOW_CELLS; ++i) {
    for (std::uint32_t j = 0; j < WINDOW_CELLS; ++j) {
      const std::uint32_t a = ((i + origin_x) * 256 + clock) & 0xFFFF;
      const std::uint32_t b = ((j + origin_z) * 256 + clock) & 0xFFFF;
      const auto wave = [](std::uint32_t angle, std::int32_t weight) {
        return fm::floor_shr(std::int32_t{fm::sin16(static_cast<std::uint16_t>(angle))} * weight, 16);
      };
      const std::int32_t sum =
          wave(a * 16, 72) + wave((2 * a + 500 + b) * 8, 96) + wave((6 * a + b) * 8, 36) + wave((2 * a - b) * 16, 48);
      if (sum >= 0) continue;
      std::int8_t& v = cells[i * WINDOW_CELLS + j];
      v = fm::wrap_add(v, static_cast<std::int8_t>(fm::floor_shr(sum, 6)));
      ++revision;
    }
  }
}

}  // namespace qel_render::terrain_light
