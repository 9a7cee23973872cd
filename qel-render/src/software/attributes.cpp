#include "qel_render/software/attributes.hpp"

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
  return mode < 36 ? TABLE[mode] : AttributeClass::Position;
}

void init_edge(AttributeClass c, Edge& edge, const Vertex& from, const Vertex& to) {
  const std::int32_t dy = to[Y] - from[Y];
  if (dy < 0) return;
  const auto [carried, rounded] = attributes_of(c);
  const std::int32_t r = fixed::looked_up_reciprocal(dy);
  edge.values = from;
  edge.steps = {};
  for (std::size_t a = 0; a < ATTR_COUNT; ++a) {
    if ((carried & (1u << a)) == 0) continue;
    edge.steps[a] = fixed::step(from[a], to[a], r, (rounded & (1u << a)) != 0);
  }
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
  const std::int32_t row = vertex[Y];
  if (other[X] == clip_x) {
    vertex = other;
  } else {
    vertex = interpolate(vertex, other, fixed::clip_ratio(vertex[X], other[X], clip_x));
  }
  vertex[X] = clip_x;
  vertex[Y] = row;
}

}  // namespace qel_render::software::attr
