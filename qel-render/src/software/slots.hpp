#pragma once

// The fill slots: the kinds of primitive record the software rasteriser draws.

#include <cstdint>
#include <string_view>

namespace qel_render::software {

enum class FillSlot : std::uint8_t {
  WordImage = 0,
  Line = 1,
  FadedLine = 2,
  SetClip = 3,
  Sprite = 4,
  FillRows = 5,
  FlatTriangle = 6,
  FogTriangle = 7,
  TintTriangle = 8,
  LitFogTriangle = 9,
  GouraudTriangle = 10,
  VertexLitFogTriangle = 11,
  TexturedTriangle = 12,
  TexturedFogTriangle = 13,
  TexturedRowTriangle = 14,
  TexturedShadeFogTriangle = 15,
  ShadedTriangle = 16,
  ShadedFogTriangle = 17,
  FlatQuad = 18,
  FogQuad = 19,
  TintQuad = 20,
  LitFogQuad = 21,
  GouraudQuad = 22,
  VertexLitFogQuad = 23,
  TexturedQuad = 24,
  TexturedFogQuad = 25,
  TexturedRowQuad = 26,
  TexturedShadeFogQuad = 27,
  ShadedQuad = 28,
  ShadedFogQuad = 29,
  MappedShadedQuad = 30,
  MappedShadedFogQuad = 31,
};

inline constexpr std::uint8_t FILL_SLOT_COUNT = 32;

// Corners of a polygon slot: 3 for slots 6..17, 4 for 18..31, 0 for the others.
constexpr unsigned corner_count(FillSlot slot) {
  const auto s = static_cast<std::uint8_t>(slot);
  return s >= 18 ? 4u : s >= 6 ? 3u : 0u;
}

std::string_view fill_slot_name(FillSlot slot);

}  // namespace qel_render::software
