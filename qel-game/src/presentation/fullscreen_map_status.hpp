#pragma once

// The full-screen map: the whole landscape in the map rectangle, an icon for
// every actor the radar may show, and two status lines (a label and a count
// each) beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::fullscreen_map_status {

using gameplay_radar::GameplayRadar;
using resource_cache::system_layout::SystemLayoutSource;

// The labels of the status lines (system texts 149 and 150) and where the
// lines go: point 29 of system overlay 3's layout, the line step (data value
// 12) and the gap before the second label (data value 11).
struct FullscreenMapStatusResources {
  static constexpr std::uint32_t SYSTEM_OVERLAY = 3;
  static constexpr std::uint64_t FIRST_LABEL = 149;
  static constexpr std::uint64_t SECOND_LABEL = 150;

  std::string first_label;
  std::string second_label;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t step = 0;
  std::int32_t gap = 0;

  // The labels from system overlay 2's texts and the layout from the cache;
  // none when a text or a layout value is missing.
  static std::optional<FullscreenMapStatusResources> from_cache(const resource_cache::ResourceCache& cache);
  // Takes the layout of another display tier; false, and nothing changed, when
  // the point or a value is missing or a value is negative.
  template <SystemLayoutSource Source>
  bool refresh_layout(const Source& source);

  friend bool operator==(const FullscreenMapStatusResources&, const FullscreenMapStatusResources&) = default;
};

struct FullscreenMapStatusLine {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const FullscreenMapStatusLine&, const FullscreenMapStatusLine&) = default;
};

// The four lines: the first label, the first count plus one, the second label
// and the second count.
std::vector<FullscreenMapStatusLine> status_lines(const FullscreenMapStatusResources& resources,
                                                  std::int32_t first_count, std::int32_t second_count);

struct FullscreenMapIcon {
  std::uint32_t entity_type = 0;
  std::int32_t x = 0;  // the icon's centre, logical pixels
  std::int32_t y = 0;
  friend bool operator==(const FullscreenMapIcon&, const FullscreenMapIcon&) = default;
};

// The icons of this frame, while the map shows them: every free, living
// actor whose type has an icon; uncovered actors show one frame in four,
// drawn from the world's random generator.
std::vector<FullscreenMapIcon> collect_map_icons(const GameplayRadar& radar,
                                                 const gameplay_radar::TerrainRadar& terrain,
                                                 const entity::EntityManager& manager,
                                                 qel_formats::world_random::WorldRandom& random);

struct FullscreenMapContext {
  const gameplay_radar::TerrainRadar* terrain = nullptr;
  const entity::EntityManager* manager = nullptr;
  std::int32_t first_count = 0;  // the campaign's two status counts
  std::int32_t second_count = 0;
  const resource_cache::ResourceCache* cache = nullptr;
  // The font of the status lines and the logical screen of the menu fonts.
  const gameplay_text_submission::TextFont* font = nullptr;
  float font_logical_width = 0.0f;
  float font_logical_height = 0.0f;
  const FullscreenMapStatusResources* status = nullptr;
};

// Draws the map frame: cleared to the map's backdrop colour, the landscape
// and the icons while the map shows them, then the status lines when the
// font is laid out for the radar's tier.
void draw_fullscreen_map(qel_render::Renderer& renderer, GameplayRadar& radar, const FullscreenMapContext& map,
                         qel_formats::world_random::WorldRandom& random);

// --- template definitions -------------------------------------------------------

template <SystemLayoutSource Source>
bool FullscreenMapStatusResources::refresh_layout(const Source& source) {
  const auto point = source.system_layout_point(29);
  const auto step_value = source.system_data_value(SYSTEM_OVERLAY, 12);
  const auto gap_value = source.system_data_value(SYSTEM_OVERLAY, 11);
  if (!point || !step_value || !gap_value) return false;
  const auto new_step = static_cast<std::int32_t>(*step_value);
  const auto new_gap = static_cast<std::int32_t>(*gap_value);
  if (new_step < 0 || new_gap < 0) return false;
  x = static_cast<std::int16_t>(point->first);
  y = static_cast<std::int16_t>(point->second);
  step = new_step;
  gap = new_gap;
  return true;
}

}  // namespace qel_game::fullscreen_map_status
