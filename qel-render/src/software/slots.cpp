/*
 * Turns a fill slot into its printable name by using the slot's number as an index into a fixed
 * table.
 */
#include "qel_render/software/slots.hpp"

#include <array>

namespace qel_render::software {

std::string_view fill_slot_name(FillSlot slot) {
  // Order must follow the enum's values: slot 18 reads NAMES[18], "FlatQuad". A name too many
  // fails to compile, but one too few leaves an empty view at the end.
  static constexpr std::array<std::string_view, FILL_SLOT_COUNT> NAMES = {
      "WordImage",
      "Line",
      "FadedLine",
      "SetClip",
      "Sprite",
      "FillRows",
      "FlatTriangle",
      "FogTriangle",
      "TintTriangle",
      "LitFogTriangle",
      "GouraudTriangle",
      "VertexLitFogTriangle",
      "TexturedTriangle",
      "TexturedFogTriangle",
      "TexturedRowTriangle",
      "TexturedShadeFogTriangle",
      "ShadedTriangle",
      "ShadedFogTriangle",
      "FlatQuad",
      "FogQuad",
      "TintQuad",
      "LitFogQuad",
      "GouraudQuad",
      "VertexLitFogQuad",
      "TexturedQuad",
      "TexturedFogQuad",
      "TexturedRowQuad",
      "TexturedShadeFogQuad",
      "ShadedQuad",
      "ShadedFogQuad",
      "MappedShadedQuad",
      "MappedShadedFogQuad",
  };
  const auto s = static_cast<std::uint8_t>(slot);
  // The enum can hold any byte, so 32 and above get the placeholder instead of reading past the
  // table.
  return s < NAMES.size() ? NAMES[s] : std::string_view("FillSlot(?)");
}

}  // namespace qel_render::software
