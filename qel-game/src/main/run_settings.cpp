/*
 * Carries a setting changed in the menus through to the run's live parts. `apply_run_setting`
 * builds a short-lived services object and a set of targets over the run, and the settings code
 * calls back into the services for what the change touches. The display watch works apart from
 * this: it compares mode lists and refreshes the shell itself.
 */
#include "qel_game/main/run_settings.hpp"

#include <algorithm>

#include "qel_core/verbose.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_game/world_fx/water.hpp"
#include "qel_render/window/display.hpp"

namespace qel_game {

DisplayModes RunSettingsServices::display_modes(std::uint32_t display_index) {
  return qel_render::window::display::display_modes(display_index);
}

std::expected<bool, std::string> RunSettingsServices::replace_renderer(std::unique_ptr<qel_render::Renderer>& renderer,
                                                                       const GameConfig& config) {
  if (!run_.window) return std::unexpected(std::string("the run has no window"));
  // The qualifier is needed: inside the class the bare name finds this member, not the free
  // function that takes the window.
  return qel_game::replace_renderer(*run_.window, renderer, config);
}

void RunSettingsServices::release_mouse_capture() {
  if (run_.window) run_.window->release_mouse_capture();
}

// Cached material textures are dropped even without a session. The frames need the session's
// layers, and are rebuilt only where the level already holds some, so nothing is built for a world
// that is not there.
void RunSettingsServices::rebuild_renderer_textures(qel_render::Renderer& renderer) {
  if (drawing_.materials) drawing_.materials->forget_textures();
  if (!run_.session) return;
  const auto records = run_.session->cache().layers();
  auto& world = run_.loading.world;
  if (world.terrain_frames) world.terrain_frames = terrain_render::build_terrain_frames(records, renderer);
  if (world.water_frames) world.water_frames = water::build_water_frames(records, renderer);
}

// The variant, layout and projection go to the refresh as local copies and are written back only
// after it reports a change. On an error or a plain "false" the run keeps its former values for
// these.
std::expected<bool, live_display::DisplayRefreshError> RunSettingsServices::refresh_resident_display(
    std::uint8_t tier) {
  using Unavailable = live_display::DisplayRefreshError::Unavailable;
  if (!run_.session) return std::unexpected(live_display::DisplayRefreshError{Unavailable{"game session"}});
  if (!drawing_.overlay) return std::unexpected(live_display::DisplayRefreshError{Unavailable{"gameplay overlay"}});
  session_setup::SessionResources& resources = run_.resources;
  const bool high_artwork = resources.menu_ovl_loaded && resources.high_tier_2;
  std::array<std::int32_t, 2> tier_state{high_artwork ? 1 : 0, static_cast<std::int32_t>(resources.menu_variant)};
  auto active_tier = static_cast<std::int32_t>(resources.menu_variant);
  std::array<std::uint32_t, 2> menu_layout{resources.logical_ui.width, resources.logical_ui.height};
  const auto& p = resources.projection.values;
  std::array<std::int32_t, 6> projection{p.scale_x, p.scale_y, p.width, p.height, p.centre_x, p.centre_y};
  live_display::ResidentDisplay display{
      *run_.session,        resources.fonts, tier_state,           active_tier,       menu_layout,
      resources.hud_layout, run_.play.radar, resources.map_status, *drawing_.overlay, projection};
  auto changed = display.refresh(tier);
  if (!changed || !*changed) return changed;
  // The tier is signed while it is worked on; without the lower bound, -1 would be stored as
  // 4294967295.
  resources.menu_variant = static_cast<std::uint32_t>(std::max(active_tier, 0));
  resources.logical_ui = {menu_layout[0], menu_layout[1]};
  // The order must match the packing above: scales, size, then centre.
  resources.projection.values = {projection[0], projection[1], projection[2],
                                 projection[3], projection[4], projection[5]};
  // As the set-up does: the HUD is laid out in the size the variant's art was made for.
  if (resources.hud_layout) {
    // Reads the variant stored a few lines up, so it has to come after that assignment.
    const Resolution size = session_setup::menu_variant_size(resources.menu_variant);
    resources.hud_layout->logical_width = static_cast<std::int32_t>(size.width);
    resources.hud_layout->logical_height = static_cast<std::int32_t>(size.height);
  }
  return changed;
}

Resolution RunSettingsServices::authored_ui_size() const { return run_.resources.logical_ui; }

std::optional<std::uint32_t> RunSettingsServices::system_display_tier() const {
  if (!run_.resources.menu_ovl_loaded) return std::nullopt;
  return run_.resources.menu_variant;
}

// What is written is the run's own settings, which `apply_run_setting` also names as the config to
// change.
std::expected<void, std::string> RunSettingsServices::save_settings(const GameConfig&) {
  if (auto saved = save_run_settings(run_); !saved) return std::unexpected(saved.error().message());
  return {};
}

void RunSettingsServices::refresh_shell() { shell_.refresh(menu_ctx(run_)); }

void watch_display_modes(RunContext& run, game_state::MenuShell& shell) {
  const auto index = run.renderer->display_index().value_or(0);
  auto modes = qel_render::window::display::display_modes(static_cast<std::uint32_t>(std::max(index, 0)));
  // Equal lists end the watch here, so the shell is not rebuilt on every menu frame. Otherwise the
  // run's list is replaced first, because the refresh takes its context from the run.
  if (modes.desktop == run.display_modes.desktop && modes.modes == run.display_modes.modes) return;
  run.display_modes = std::move(modes);
  shell.refresh(menu_ctx(run));
}

bool apply_run_setting(RunContext& run, game_state::MenuShell& shell, RunDrawingState drawing, std::uint32_t setting,
                       std::uint32_t value, bool music_held) {
  RunSettingsServices services(run, shell, drawing);
  settings_application::SettingsTargets targets{
      .config = run.settings,
      .display_modes = run.display_modes,
      .renderer = run.renderer,
      .software_renderer = run.software_renderer,
      .projection = run.resources.projection,
      .camera = run.camera,
      .mixer = run.sound.get(),
      .music = run.music.get(),
      .music_held = music_held,
      .hidden = run.request.probe.hidden,
      .overlay_depth_policy = run.request.overlay_depth_policy,
      .verbose = qel_core::verbose(),
  };
  return settings_application::apply_setting(setting, value, targets, services);
}

}  // namespace qel_game
