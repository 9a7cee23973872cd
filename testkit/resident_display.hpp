#pragma once

// The main loop's display-dependent state over an installation, as the
// set-up leaves it with the 640 × 480 tier resident: system overlays 3 and 2
// of file tier 1 and the first world loaded, the fonts, HUD layout, radar and
// map status lines taken from the cache.

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "qel_game/presentation/live_display.hpp"

namespace testkit {

struct ResidentDisplayState {
  std::optional<qel_game::session::GameSession> session;
  std::optional<qel_game::menu_text::MenuFonts> fonts;
  std::array<std::int32_t, 2> tier_state{1, 1};
  std::int32_t active_tier = 1;
  std::array<std::uint32_t, 2> menu_layout{640, 480};
  std::optional<qel_game::gameplay_hud::GameplayHudLayout> hud_layout;
  std::optional<qel_game::gameplay_radar::GameplayRadar> radar;
  std::optional<qel_game::fullscreen_map_status::FullscreenMapStatusResources> map_status;
  qel_game::paused_gameplay::GameplayOverlayFrame overlay;
  std::array<std::int32_t, 6> projection{320, 480, 640, 480, 320, 240};  // as 1X2XX.OVL gives it

  // False when the installation lacks what the set-up needs.
  bool open(const std::filesystem::path& data) {
    auto s = qel_game::session::GameSession::init(data);
    if (!s) return false;
    session = std::move(*s);
    if (!session->load_auxiliary_ovl(3, 1) || !session->load_auxiliary_ovl(2, 1) || !session->load_level_by_id(13, 1))
      return false;
    const auto& cache = session->cache();
    fonts = qel_game::menu_text::MenuFonts::from_level(cache);
    hud_layout = qel_game::gameplay_hud::GameplayHudLayout::from_cache(cache, 1);
    radar = qel_game::gameplay_radar::GameplayRadar::from_cache(cache, 1);
    map_status = qel_game::fullscreen_map_status::FullscreenMapStatusResources::from_cache(cache);
    return fonts && hud_layout && radar;
  }

  qel_game::live_display::ResidentDisplay display() {
    return {*session, fonts, tier_state, active_tier, menu_layout, hud_layout, radar, map_status, overlay, projection};
  }
};

}  // namespace testkit
