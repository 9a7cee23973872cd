/*
 * Lays out and draws the full-screen map in logical pixels of the radar's tier, which one centred
 * mapping then turns into window pixels. Each frame first picks the icons from the entity store,
 * then clears the screen, draws the landscape, the icons clipped to the map rectangle and finally
 * the status text. Picking icons can advance the shared random generator, so the order in which
 * actors are tested is part of the result. Labels and layout are loaded beforehand into a resource
 * struct.
 */
#include "qel_game/presentation/fullscreen_map_status.hpp"

#include <fmt/format.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::fullscreen_map_status {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::UiSubmissionPolicy;
using qel_render::ui_mapping::UiMapping;

// State bits 12 and 14 (known and clear) mark an actor that is free and alive.
constexpr std::uint32_t kHiddenStateBits = 0x5000;
// The map's backdrop: an entry of system overlay 2's colours.
constexpr std::uint64_t kBackdropColour = 85;

}  // namespace

std::optional<FullscreenMapStatusResources> FullscreenMapStatusResources::from_cache(
    const resource_cache::ResourceCache& cache) {
  const auto* system2 = cache.newest_with_id(2);
  // Testing the higher index covers both labels: 151 texts are needed for index 150 to exist.
  if (system2 == nullptr || system2->level.strings.size() <= SECOND_LABEL) return std::nullopt;
  FullscreenMapStatusResources out;
  out.first_label = system2->level.strings[FIRST_LABEL];
  out.second_label = system2->level.strings[SECOND_LABEL];
  if (!out.refresh_layout(cache)) return std::nullopt;
  return out;
}

std::vector<FullscreenMapStatusLine> status_lines(const FullscreenMapStatusResources& r, std::int32_t first_count,
                                                  std::int32_t second_count) {
  // Positions use wrapping addition, so extreme layout values cannot cause signed overflow. With y
  // 300, step 16 and gap 8 the rows are 300, 316, 324 and 340. The count is widened to 64 bits
  // before one is added, so the largest 32-bit count still prints correctly.
  const std::int32_t second_y = fm::wrap_add(fm::wrap_add(r.y, r.step), r.gap);
  return {{r.first_label, r.x, r.y},
          {fmt::format("{}", std::int64_t{first_count} + 1), r.x, fm::wrap_add(r.y, r.step)},
          {r.second_label, r.x, second_y},
          {fmt::format("{}", second_count), r.x, fm::wrap_add(second_y, r.step)}};
}

std::vector<FullscreenMapIcon> collect_map_icons(const GameplayRadar& radar,
                                                 const gameplay_radar::TerrainRadar& terrain,
                                                 const entity::EntityManager& manager,
                                                 qel_formats::world_random::WorldRandom& random) {
  std::vector<FullscreenMapIcon> icons;
  // Leaving here also leaves the random generator untouched while the map shows no icons.
  if (!radar.animation.showing() || radar.animation.icon_phase == 0) return icons;
  for (const entity::Entity& e : manager.entities()) {
    if (e.carrier_id || !radar.icons.contains(e.entity_type)) continue;
    const auto& state = e.state_flags;
    // Both bits must be known as well as clear; a clear bit that is not in the known mask does not
    // count as free and alive. A state of zero is skipped too.
    if (state.value == 0 || (state.value & kHiddenStateBits) != 0 ||
        (state.known_mask & kHiddenStateBits) != kHiddenStateBits)
      continue;
    // Each coordinate is a 16-bit field of the raw position, x from bit 0 and z from bit 32, and
    // its high byte is the map cell, 0 to 255.
    const std::uint64_t raw = e.position_raw();
    const std::uint32_t x_cell = (raw & 0xffff) >> 8;
    const std::uint32_t z_cell = ((raw >> 32) & 0xffff) >> 8;
    // Kept as the last test because it may draw a random number; running it for actors rejected
    // above would change the sequence for those that follow.
    if (gameplay_radar::hidden_while_uncovered(terrain, static_cast<std::uint8_t>(x_cell),
                                               static_cast<std::uint8_t>(z_cell), e.entity_type, random))
      continue;
    // Row 0 of the picture is the far end of z, hence 256 minus the cell. On a map at (100, 50) of
    // 256 by 192, cell (64, 192) lands at 100 + 64 = 164 and 50 + 64 × 192 / 256 = 98.
    icons.push_back({e.entity_type, radar.map_left + static_cast<std::int32_t>((x_cell * radar.map_width) >> 8),
                     radar.map_top + static_cast<std::int32_t>(((256 - z_cell) * radar.map_height) >> 8)});
  }
  return icons;
}

void draw_fullscreen_map(qel_render::Renderer& renderer, GameplayRadar& radar, const FullscreenMapContext& map,
                         qel_formats::world_random::WorldRandom& random) {
  std::vector<FullscreenMapIcon> icons;
  if (map.terrain != nullptr && map.manager != nullptr)
    icons = collect_map_icons(radar, *map.terrain, *map.manager, random);

  const auto [vw, vh] = renderer.viewport_size();
  const UiMapping mapping =
      UiMapping::create(vw, vh, radar.tier_width, radar.tier_height, UiSubmissionPolicy::CenteredFit);
  renderer.begin_scene(false);
  std::array<float, 3> backdrop{};
  if (map.cache != nullptr) {
    // The colour counts only when overlay 2 supplied it; from another source, or with no cache,
    // the backdrop stays black.
    if (const auto entry = map.cache->global_palette_entry_with_source(kBackdropColour); entry && entry->source == 2)
      backdrop = {entry->entry->red / 255.0f, entry->entry->green / 255.0f, entry->entry->blue / 255.0f};
  }
  renderer.clear(backdrop[0], backdrop[1], backdrop[2]);
  renderer.set_sprite_clip(std::nullopt);

  // Resamples a picture to its window size before submitting it. The scaled rectangle is at least
  // one pixel each way, so a small picture does not vanish.
  const auto draw = [&](const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                        std::int32_t x, std::int32_t y, std::int64_t logical_width, std::int64_t logical_height) {
    const auto r = gameplay_hud::scaled_rect(mapping, x, y, logical_width, logical_height);
    const auto w = static_cast<std::uint32_t>(r.width);
    const auto h = static_cast<std::uint32_t>(r.height);
    renderer.draw_sprite(menu_text::scale_rgba(rgba, width, height, w, h), w, h, r.x, r.y);
  };
  if (radar.animation.showing() && map.terrain != nullptr) {
    // Fetching the pictures can rebuild them when the terrain's generation has changed, which is
    // why the radar is passed as non-const.
    const auto& pictures = radar.map_pictures(*map.terrain);
    const auto& picture = radar.animation.stage == 3 ? pictures.nearest : pictures.smooth;
    draw(picture.rgba, picture.width, picture.height, radar.map_left, radar.map_top, radar.map_width, radar.map_height);
  }

  // Icons near an edge are cut at the map rectangle, as their centres may lie on its border.
  renderer.set_sprite_clip(
      gameplay_hud::scaled_rect(mapping, radar.map_left, radar.map_top, radar.map_width, radar.map_height));
  for (const FullscreenMapIcon& icon : icons) {
    // The lookup cannot miss, because icons were collected only for types found in this table.
    const auto& picture = radar.icons.at(icon.entity_type);
    if (picture.width <= 0 || picture.height <= 0) continue;
    draw(picture.rgba, static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height),
         icon.x - picture.width / 2, icon.y - picture.height / 2, picture.width, picture.height);
  }
  renderer.set_sprite_clip(std::nullopt);

  if (map.font == nullptr || map.status == nullptr) return;
  // The tier sizes are small whole numbers that a float holds exactly, so comparing for equality
  // is sound. A font laid out for another tier writes nothing.
  if (map.font_logical_width != static_cast<float>(radar.tier_width) ||
      map.font_logical_height != static_cast<float>(radar.tier_height))
    return;
  for (const FullscreenMapStatusLine& line : status_lines(*map.status, map.first_count, map.second_count))
    map.font->draw(renderer, line.text, static_cast<float>(line.x), static_cast<float>(line.y), false,
                   gameplay_text_submission::ALL_CHARACTERS, mapping, false);
}

}  // namespace qel_game::fullscreen_map_status
