#pragma once

// The corner-shape table of the landscape's transition tiles. A terrain cell's
// four corners each have a kind 0 to 4, giving the corner code
// d0 + 5·d1 + 25·d2 + 125·d3 (d0 at c00, d1 at c10, d2 at c11, d3 at c01). The
// eight symmetries of a square map every code onto one of 120 canonical codes,
// one per transition tile; the table names, for each code, that tile and which
// tile corner each cell corner is drawn with.
//
// Header-only and constant, so that the test kit paints the sample's tiles from
// the same table.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel_game::terrain_render {

inline constexpr std::size_t CORNER_CODES = 625;
inline constexpr std::size_t TRANSITION_TILES = 120;

// The tile corners (0 to 3) that cell corners c00, c10, c11 and c01 are drawn
// with, then the tile (0 to 119).
using CornerShape = std::array<std::uint8_t, 5>;

// The kinds of the four corners of a code.
constexpr std::array<std::uint8_t, 4> corner_kinds(std::uint32_t code) {
  return {static_cast<std::uint8_t>(code % 5), static_cast<std::uint8_t>(code / 5 % 5),
          static_cast<std::uint8_t>(code / 25 % 5), static_cast<std::uint8_t>(code / 125 % 5)};
}

namespace corner_symmetry {

// A symmetry of the square: the old digit that becomes each new digit, and the
// corner order that draws an old cell with the new code's tile.
struct Symmetry {
  std::array<std::uint8_t, 4> source;
  std::array<std::uint8_t, 4> order;
};

inline constexpr std::array<Symmetry, 8> SYMMETRIES = {{
    {{0, 1, 2, 3}, {3, 2, 1, 0}},
    {{2, 1, 0, 3}, {1, 2, 3, 0}},
    {{1, 2, 3, 0}, {0, 3, 2, 1}},
    {{3, 2, 1, 0}, {0, 1, 2, 3}},
    {{2, 3, 0, 1}, {1, 0, 3, 2}},
    {{0, 3, 2, 1}, {3, 0, 1, 2}},
    {{3, 0, 1, 2}, {2, 1, 0, 3}},
    {{1, 0, 3, 2}, {2, 3, 0, 1}},
}};

constexpr std::uint32_t transformed(std::uint32_t code, const Symmetry& s) {
  const std::array<std::uint8_t, 4> d = corner_kinds(code);
  return d[s.source[0]] + 5u * d[s.source[1]] + 25u * d[s.source[2]] + 125u * d[s.source[3]];
}

// The first symmetry that gives the smallest code.
constexpr std::size_t smallest_symmetry(std::uint32_t code) {
  std::size_t best = 0;
  for (std::size_t t = 1; t < SYMMETRIES.size(); ++t) {
    if (transformed(code, SYMMETRIES[t]) < transformed(code, SYMMETRIES[best])) best = t;
  }
  return best;
}

}  // namespace corner_symmetry

// The canonical codes (no symmetry makes them smaller) in increasing order:
// tile i shows code i of this list with its digits at tile corners 3, 2, 1, 0.
constexpr std::array<std::uint16_t, TRANSITION_TILES> canonical_codes() {
  std::array<std::uint16_t, TRANSITION_TILES> codes{};
  std::size_t count = 0;
  for (std::uint32_t code = 0; code < CORNER_CODES; ++code) {
    if (corner_symmetry::transformed(code, corner_symmetry::SYMMETRIES[corner_symmetry::smallest_symmetry(code)]) !=
        code) {
      continue;
    }
    // More than 120 would not fit; the check below turns that into a build error.
    if (count < codes.size()) codes[count] = static_cast<std::uint16_t>(code);
    ++count;
  }
  return count == TRANSITION_TILES ? codes : std::array<std::uint16_t, TRANSITION_TILES>{};
}

constexpr std::array<CornerShape, CORNER_CODES> build_corner_shapes() {
  constexpr std::array<std::uint16_t, TRANSITION_TILES> codes = canonical_codes();
  static_assert(codes[TRANSITION_TILES - 1] != 0, "there are 120 canonical corner codes");
  std::array<std::uint8_t, CORNER_CODES> shape_of{};
  for (std::size_t i = 0; i < codes.size(); ++i) shape_of[codes[i]] = static_cast<std::uint8_t>(i);
  std::array<CornerShape, CORNER_CODES> shapes{};
  for (std::uint32_t code = 0; code < CORNER_CODES; ++code) {
    const auto& s = corner_symmetry::SYMMETRIES[corner_symmetry::smallest_symmetry(code)];
    shapes[code] = {s.order[0], s.order[1], s.order[2], s.order[3], shape_of[corner_symmetry::transformed(code, s)]};
  }
  return shapes;
}

inline constexpr std::array<CornerShape, CORNER_CODES> CORNER_SHAPES = build_corner_shapes();

}  // namespace qel_game::terrain_render
