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
  // Every attribute's step worked out, those the class does not carry then
  // cleared: no branch on the class in the loop.
  for (std::size_t a = 0; a < ATTR_COUNT; ++a) {
    const std::int32_t s = fixed::scale(std::int64_t{to[a]} - from[a], r);
    const bool round_up = ((rounded >> a) & 1u) != 0 && s < 0;
    const auto keep = static_cast<std::uint32_t>(0) - ((carried >> a) & 1u);
    edge.steps[a] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s + (round_up ? 1 : 0)) & keep);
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
