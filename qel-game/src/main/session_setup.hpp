#pragma once

// The session half of the run set-up: the game session from the data folder,
// the menu's display variant with its overlays and fallbacks, and everything
// the menus, the HUD and the full-screen map draw with, collected once from
// the resource cache before the first frame.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/presentation/fullscreen_map_status.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/presentation/overlay_51_backdrop.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/config.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::session_setup {

using gameplay_hud::DecodedGameplayHudSprite;
using gameplay_hud::HudPoint;
using qel_render::config::ArtDetail;
using qel_render::config::Resolution;

// The menu's display variant (0 to 3) for the detail and the display's
// effective size, and the screen the variant's art was made for.
std::uint32_t menu_variant(ArtDetail detail, Resolution effective);
Resolution menu_variant_size(std::uint32_t variant);

// The campaign map's backdrop, as its drawing takes it.
using overlay_51_backdrop::Overlay51Backdrop;
using overlay_51_backdrop::Overlay51BackdropTile;

// The tile order of the backdrop: tile k is layout entry e = TILE_ENTRIES[k]
// of overlay 51, drawn with sprite 3733 + e.
inline constexpr std::array<std::uint8_t, 30> BACKDROP_TILE_ENTRIES = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 29, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
inline constexpr std::uint16_t FIRST_BACKDROP_SPRITE = 3733;

// None when a required part is missing.
std::optional<Overlay51Backdrop> overlay_51_backdrop(const resource_cache::ResourceCache& cache);

// The full-screen map's status labels (game strings 149 and 150) and their
// layout; none when a label or a layout value is missing.
std::optional<fullscreen_map_status::FullscreenMapStatusResources> map_status_resources(
    const resource_cache::ResourceCache& cache);

// The menus' pictures from system overlay 5: the branding (trophy icons, the
// notice in the middle, the two logos at the sides), the second icon range
// and the backdrop screen model.
struct FrontEndMenuResources {
  menu_billboard::MenuResources branding;
  std::vector<menu_billboard::DecodedIcon> second_icons;
  std::optional<std::uint64_t> screen_model;  // the overlay's first model named "screeno2"
  std::uint32_t tier = 1;                     // 1: the on-disk high tier; 3: the embedded one
};

FrontEndMenuResources front_end_menu_resources(const resource_cache::ResourceCache& cache, ArtDetail detail,
                                               bool high_tier_5);

// What steps 12 to 14 of the set-up leave in the run.
struct SessionResources {
  std::uint32_t menu_variant = 0;  // the variant actually loaded (0 after a fallback)
  bool menu_ovl_loaded = false;
  bool high_tier_2 = false;
  bool high_tier_5 = false;
  std::optional<gameplay_hud::GameplayHudResources> hud;
  std::optional<gameplay_hud::GameplayHudLayout> hud_layout;
  std::optional<Overlay51Backdrop> backdrop;
  std::optional<fullscreen_map_status::FullscreenMapStatusResources> map_status;
  FrontEndMenuResources menu_resources;
  std::optional<menu_text::MenuFonts> fonts;
  Resolution logical_ui{640, 480};
  world_projection::WorldProjection projection;
  std::vector<std::string> system_strings;
};

// Adds the menu overlays to `session` and collects the resources. Only a
// missing world projection ends the set-up; every other gap falls back.
std::expected<SessionResources, std::string> load_session_resources(session::GameSession& session,
                                                                    const qel_render::config::GameConfig& settings,
                                                                    Resolution effective);

// 3 (centred and scaled) for a native-scaled window over a high-tier menu overlay, else 5.
qel_render::UiSubmissionPolicy ui_submission_policy(qel_render::config::ImageScaling scaling, bool menu_ovl_loaded,
                                                    std::uint32_t variant);

// Gives the renderer the logical UI size and the submission policy.
void apply_to_renderer(qel_render::Renderer& renderer, const SessionResources& resources,
                       qel_render::config::ImageScaling scaling);

}  // namespace qel_game::session_setup
