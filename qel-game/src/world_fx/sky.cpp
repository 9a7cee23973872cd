/*
 * Finds a sky colour by walking the records from the back, so that later ones win. The level's
 * route takes the index from the last descriptor and passes it on to the lookup by index, which
 * reads the master palette.
 */
#include "qel_game/world_fx/sky.hpp"

namespace qel_game::sky {

namespace {

constexpr std::uint32_t MASTER_PALETTE_OVERLAY = 2;

}  // namespace

std::optional<SkyColour> build_sky_background(std::span<const resource_cache::CacheLayer> records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->level.level_desc) {
      return build_sky_background_for_index(records,
                                            qel_formats::levels::draw_settings(*it->level.level_desc).sky_colour_index);
    }
  }
  return std::nullopt;
}

// The result points into the caller's records and is valid only as long as they stay unchanged.
const std::vector<qel_formats::palette::ColorPaletteEntry>* master_colour_palette(
    std::span<const resource_cache::CacheLayer> records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->level.system_id == MASTER_PALETTE_OVERLAY)
      return it->level.color_palettes ? &*it->level.color_palettes : nullptr;
  }
  return nullptr;
}

std::optional<SkyColour> build_sky_background_for_index(std::span<const resource_cache::CacheLayer> records,
                                                        std::uint16_t index) {
  const auto* palette = master_colour_palette(records);
  // The size itself is already out of range: three entries allow 0 to 2.
  if (palette == nullptr || index >= palette->size()) return std::nullopt;
  const auto& entry = (*palette)[index];
  return SkyColour{static_cast<float>(entry.red) / 255.0f, static_cast<float>(entry.green) / 255.0f,
                   static_cast<float>(entry.blue) / 255.0f};
}

}  // namespace qel_game::sky
