#pragma once

// Vertex attributes of the scan converter and the edges that step them.

#include <array>
#include <cstdint>
#include <cstring>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/software/fixed.hpp"

namespace qel_render::software {

// Attribute positions within a vertex: colour and shade in 8.16, x in 16.16,
// y as an integer row, texture coordinates in 16.16, fog in 8.16.
enum Attr : std::uint8_t { C0 = 0, C1, C2, C3, X, Y, U, V, W, ATTR_COUNT };

using Vertex = std::array<std::int32_t, ATTR_COUNT>;

namespace attr {

// Which attributes an edge and a span carry, chosen by the span mode.
enum class AttributeClass : std::uint8_t {
  Position = 0,          // x
  Colour = 1,            // x, c0..c3
  ColourFog = 2,         // x, c0..c3, w
  Texture = 3,           // x, u, v
  TextureColour = 4,     // x, u, v, c0..c3
  TextureColourFog = 5,  // x, u, v, c0..c3, w
};

constexpr std::uint16_t bit(Attr a) { return static_cast<std::uint16_t>(1u << a); }

// The attributes a class interpolates, and those whose steps are rounded
// toward zero (+1 when negative).
struct ClassAttributes {
  std::uint16_t carried;
  std::uint16_t rounded;
};

constexpr ClassAttributes attributes_of(AttributeClass c) {
  constexpr std::uint16_t colour = bit(C0) | bit(C1) | bit(C2) | bit(C3);
  switch (c) {
    case AttributeClass::Position:
      return {bit(X), bit(X)};
    case AttributeClass::Colour:
      return {static_cast<std::uint16_t>(bit(X) | colour), bit(X)};
    case AttributeClass::ColourFog:
      return {static_cast<std::uint16_t>(bit(X) | colour | bit(W)), static_cast<std::uint16_t>(bit(X) | bit(W))};
    case AttributeClass::Texture:
      return {static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V)),
              static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V))};
    case AttributeClass::TextureColour:
      return {static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V) | colour),
              static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V))};
    case AttributeClass::TextureColourFog:
      return {static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V) | colour | bit(W)),
              static_cast<std::uint16_t>(bit(X) | bit(U) | bit(V) | bit(W))};
  }
  return {bit(X), bit(X)};
}

// The attribute class of each of the 36 span modes.
AttributeClass class_of_mode(std::uint8_t mode);

// One side of a polygon being stepped row by row: the current values of the
// class's attributes (the others stay 0), their per-row steps (y's is 1), and
// the row the values belong to.
struct Edge {
  Vertex values{};
  Vertex steps = [] {
    Vertex s{};
    s[Y] = 1;
    return s;
  }();
  std::int32_t row = 0;
  bool initialised = false;

  // Moves the values on to row `to`.
  void advance_to(std::int32_t to) {
    using qel_formats::fixed_math::wrap_add;
    using qel_formats::fixed_math::wrap_mul;
    const std::int32_t rows = to - row;
    for (std::size_t a = 0; a < ATTR_COUNT; ++a) values[a] = wrap_add(values[a], wrap_mul(steps[a], rows));
    values[Y] = to;
    row = to;
  }
  // One row down. The row is stepped with the others (its step is 1), so that
  // all of them move together in three additions, two of them four wide.
  void step() {
    using qel_formats::fixed_math::wrap_add;
    add_four(0);
    add_four(4);
    values[8] = wrap_add(values[8], steps[8]);
    ++row;
  }
  // `rows` rows down at once: the same values as stepping row by row.
  void step_rows(std::int32_t rows) {
    using qel_formats::fixed_math::wrap_add;
    using qel_formats::fixed_math::wrap_mul;
    const auto n = static_cast<std::uint32_t>(rows);
    add_four(0, n);
    add_four(4, n);
    values[8] = wrap_add(values[8], wrap_mul(steps[8], rows));
    row += rows;
  }
  // A vertex at the edge's current row.
  Vertex vertex() const { return values; }

 private:
  // values[at .. at + 3] += times x steps[at .. at + 3], wrapping: one vector
  // multiplication and addition.
  void add_four(std::size_t at, std::uint32_t times = 1) {
    using Four = std::uint32_t __attribute__((vector_size(16)));
    Four v, s;
    std::memcpy(&v, &values[at], sizeof v);
    std::memcpy(&s, &steps[at], sizeof s);
    v += times == 1 ? s : s * times;
    std::memcpy(&values[at], &v, sizeof v);
  }
};

// Sets the edge up on the segment `from` -> `to`; nothing when it runs upward.
void init_edge(AttributeClass c, Edge& edge, const Vertex& from, const Vertex& to);

// Moves `vertex` onto the column `clip_x` (16.16), taking its other attributes
// by interpolation toward `other`, the point of the opposite edge on the same
// row (or a copy of them when `other` already lies on the column).
void clamp_vertex(Vertex& vertex, const Vertex& other, std::int32_t clip_x);

// `from` + t (`to` - `from`) for every attribute, t in 1.31.
Vertex interpolate(const Vertex& from, const Vertex& to, std::int32_t t);

}  // namespace attr
}  // namespace qel_render::software
