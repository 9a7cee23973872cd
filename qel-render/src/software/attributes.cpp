/*
 * Sets polygon edges up for row-by-row stepping and moves vertices onto a clip column. The span
 * mode picks an attribute class, and the class decides which steps init_edge works out from one
 * reciprocal of the edge's height. The Edge methods then add those steps row after row.
 * clamp_vertex goes through interpolate to blend two points of the same row.
 */
#include "qel_render/software/attributes.hpp"

#include <utility>

namespace qel_render::software::attr {

AttributeClass class_of_mode(std::uint8_t mode) {
  // Modes 3, 15, 24..27 are bound to no span; their classes are kept for completeness.
  static constexpr AttributeClass TABLE[36] = {
      AttributeClass::Position,      AttributeClass::Position,         AttributeClass::Colour,
      AttributeClass::ColourFog,     AttributeClass::Texture,          AttributeClass::Texture,
      AttributeClass::TextureColour, AttributeClass::TextureColourFog, AttributeClass::Texture,
      AttributeClass::Texture,       AttributeClass::TextureColour,    AttributeClass::TextureColourFog,
      AttributeClass::Position,      AttributeClass::Position,         AttributeClass::Colour,
      AttributeClass::ColourFog,     AttributeClass::Texture,          AttributeClass::Texture,
      AttributeClass::TextureColour, AttributeClass::TextureColourFog, AttributeClass::Texture,
      AttributeClass::Texture,       AttributeClass::TextureColour,    AttributeClass::TextureColourFog,
      AttributeClass::Position,      AttributeClass::Position,         AttributeClass::Colour,
      AttributeClass::Colour,        AttributeClass::Texture,          AttributeClass::Texture,
      AttributeClass::TextureColour, AttributeClass::TextureColour,    AttributeClass::Texture,
      AttributeClass::Texture,       AttributeClass::TextureColour,    AttributeClass::TextureColour,
  };
  // A mode of 36 or more takes the Position class, so the table is not read past its end.
  return mode < 36 ? TABLE[mode] : AttributeClass::Position;
}

namespace {

// The steps of the attributes class `C` carries, worked out in a straight
// line; the others are 0.
template <AttributeClass C>
void class_steps(Edge& edge, const Vertex& from, const Vertex& to, std::int32_t r) {
  // Being constant, the masks settle each test per attribute: for Texture only x, u and v call
  // fixed::step.
  constexpr ClassAttributes attrs = attributes_of(C);
  [&]<std::size_t... A>(std::index_sequence<A...>) {
    ((edge.steps[A] =
          ((attrs.carried >> A) & 1u) != 0 ? fixed::step(from[A], to[A], r, ((attrs.rounded >> A) & 1u) != 0) : 0),
     ...);
  }
  (std::make_index_sequence<ATTR_COUNT>{});
}

}  // namespace

void init_edge(AttributeClass c, Edge& edge, const Vertex& from, const Vertex& to) {
  const std::int32_t dy = to[Y] - from[Y];
  // An upward edge is left wholly untouched, its initialised flag included. A height of 0 goes on.
  if (dy < 0) return;
  const std::int32_t r = fixed::looked_up_reciprocal(dy);
  // The whole vertex is copied, so an attribute the class does not carry keeps this value, its
  // step being 0.
  edge.values = from;
  switch (c) {
    case AttributeClass::Position:
      class_steps<AttributeClass::Position>(edge, from, to, r);
      break;
    case AttributeClass::Colour:
      class_steps<AttributeClass::Colour>(edge, from, to, r);
      break;
    case AttributeClass::ColourFog:
      class_steps<AttributeClass::ColourFog>(edge, from, to, r);
      break;
    case AttributeClass::Texture:
      class_steps<AttributeClass::Texture>(edge, from, to, r);
      break;
    case AttributeClass::TextureColour:
      class_steps<AttributeClass::TextureColour>(edge, from, to, r);
      break;
    case AttributeClass::TextureColourFog:
      class_steps<AttributeClass::TextureColourFog>(edge, from, to, r);
      break;
  }
  // Must follow the switch: no class carries y, so class_steps has just set this step to 0.
  edge.steps[Y] = 1;
  edge.row = from[Y];
  edge.initialised = true;
}

Vertex interpolate(const Vertex& from, const Vertex& to, std::int32_t t) {
  Vertex v;
  for (std::size_t a = 0; a < ATTR_COUNT; ++a) v[a] = fixed::lerp(from[a], to[a], t);
  return v;
}

void clamp_vertex(Vertex& vertex, const Vertex& other, std::int32_t clip_x) {
  // Both branches below overwrite y, so the row is kept here and put back last.
  const std::int32_t row = vertex[Y];
  if (other[X] == clip_x) {
    vertex = other;
  } else {
    vertex = interpolate(vertex, other, fixed::clip_ratio(vertex[X], other[X], clip_x));
  }
  // Set outright, so that x lies exactly on the column whatever the interpolation gave.
  vertex[X] = clip_x;
  vertex[Y] = row;
}

}  // namespace qel_render::software::attr
