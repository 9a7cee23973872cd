#pragma once

// The view that painter depths are measured in, and the depth of one key.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_formats/models/painter.hpp"

namespace qel_game::model_tree {

struct PainterError;

struct ModelTreeView {
  std::array<float, 3> eye{};      // world units
  std::array<float, 3> forward{};  // depths grow along it

  // The key's depth in hundredths of a world unit for a node at `position`
  // turned by `rotation` (row-major) and drawn at `scale`; `UnresolvedDepth`
  // for a key that has none.
  std::expected<std::int32_t, PainterError> depth_key(const qel_formats::models::painter::ModelPainterDepthKey& key,
                                                      const std::array<float, 9>& rotation,
                                                      const std::array<float, 3>& position, float scale) const;
};

// A double cut toward zero to 64 bits (NaN 0, saturating), then its low 32 bits.
std::int32_t depth_word(double depth);

}  // namespace qel_game::model_tree
