/*
 * Carries one changed option through the running game. apply_setting writes the value into the
 * configuration first, because the later steps read it from there. Display and renderer changes
 * then lead to a layout refresh, and each setting ends with the same tail of projection, save and
 * shell refresh. A failure is printed and the sequence goes on with what is still in place. The
 * replace_renderer overloads do the actual swap and carry state from the old renderer to the new
 * one.
 */
#include "qel_game/main/settings_application.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_game/flow/game_state/menu_settings.hpp"
#include "qel_game/main/session_setup.hpp"
#include "qel_game/presentation/world_audio.hpp"

namespace qel_game {

using qel_render::config::RendererChoice;
using qel_render::config::WindowMode;

std::expected<bool, std::string> replace_renderer(const RendererMaker& make,
                                                  std::unique_ptr<qel_render::Renderer>& renderer,
                                                  const GameConfig& config) {
  const bool software = config.renderer == RendererChoice::Software;
  // The old renderer is still alive here: it supplies the placement, and it stays in use if the
  // maker fails. `renderer` must therefore not be null.
  auto made = make(config.width, config.height, software, renderer->window_placement());
  if (!made) return std::unexpected(std::move(made.error()));
  made->renderer->set_world_model_fog(renderer->retained_world_model_fog());
  made->renderer->set_frames_unseen(renderer->frames_unseen());
  // This assignment destroys the old renderer, so whatever the new one inherits has to be read
  // before it.
  renderer = std::move(made->renderer);
  return made->is_software;
}

std::expected<bool, std::string> replace_renderer(qel_render::window::GameWindow& window,
                                                  std::unique_ptr<qel_render::Renderer>& renderer,
                                                  const GameConfig& config) {
  // The user chose this backend: a failing OpenGL is reported, not swapped for software.
  const RendererMaker make = [&window](std::uint32_t width, std::uint32_t height, bool software,
                                       const qel_render::window::WindowPlacement& placement) {
    return qel_render::create_renderer(window, width, height, software, false, placement);
  };
  return replace_renderer(make, renderer, config);
}

namespace settings_application {

namespace {

void print_line(const std::string& line) { fmt::print(stderr, "{}\n", line); }

// The mode the window is asked for: a hidden run stays a window.
qel_render::window::display::DisplayRequest display_request(const SettingsTargets& t) {
  // Only the request is overridden. t.config.display keeps the user's choice, which is what gets
  // saved.
  return {t.config.width, t.config.height, t.hidden ? WindowMode::Window : t.config.display};
}

void reread_display_modes(SettingsTargets& t, SettingsServices& services) {
  // An unknown or negative index becomes display 0; cast directly, -1 would turn into 4294967295.
  const auto index = t.renderer->display_index().value_or(0);
  t.display_modes = services.display_modes(static_cast<std::uint32_t>(index < 0 ? 0 : index));
  t.config.desktop = t.display_modes.desktop;
}

// False when the display refused the change.
bool change_display(SettingsTargets& t, SettingsServices& services) {
  auto changed = t.renderer->set_display(display_request(t));
  if (!changed) fmt::print(stderr, "Display change failed ({}); keeping the previous display\n", changed.error());
  // The modes are read again after a refusal too. The configuration is not rolled back.
  reread_display_modes(t, services);
  return changed.has_value();
}

void change_renderer(SettingsTargets& t, SettingsServices& services) {
  const bool wants_software = t.config.renderer == RendererChoice::Software;
  // Compared with the backend in use, not the previous setting, so choosing a backend again after
  // a failure makes a new attempt.
  if (wants_software == t.software_renderer) return;
  auto replaced = services.replace_renderer(t.renderer, t.config);
  if (!replaced) {
    fmt::print(stderr, "Renderer change failed ({}); keeping {}\n", replaced.error(), t.renderer->backend_name());
    return;
  }
  t.software_renderer = *replaced;
  // Bound only after the swap, as the earlier object is gone. The new renderer needs the overlay
  // policy and display mode given again.
  qel_render::Renderer& renderer = *t.renderer;
  renderer.set_overlay_depth_policy(t.overlay_depth_policy);
  // A refusal here does not undo the replacement.
  if (auto shown = renderer.set_display(display_request(t)); !shown) {
    fmt::print(stderr, "Display unavailable for the new renderer ({})\n", shown.error());
  }
  services.release_mouse_capture();
  services.rebuild_renderer_textures(renderer);
  if (t.verbose) fmt::print(stderr, "Renderer: {}\n", renderer.backend_name());
}

void refresh_layout(SettingsTargets& t, SettingsServices& services) {
  const Resolution size = layout_size(t.config, t.display_modes.desktop);
  const std::uint8_t tier = live_display::display_layout_tier(size.width, size.height);
  if (t.config.detail == qel_render::config::ArtDetail::High) {
    // Three outcomes: an error is always printed, true means the data moved to the tier, and false
    // means there was nothing to move and stays silent.
    const auto refreshed = services.refresh_resident_display(tier);
    if (!refreshed) {
      print_line(live_display::display_refresh_rejected_line(refreshed.error()));
    } else if (*refreshed && t.verbose) {
      std::fputs(live_display::display_refreshed_line(tier).c_str(), stderr);
    }
  }
  // The UI size and system tier are read after the refresh because it may change them.
  const Resolution ui = services.authored_ui_size();
  t.renderer->set_scaling_mode(t.config.scaling, ui.width, ui.height);
  const auto system_tier = services.system_display_tier();
  // An unknown tier is passed as no overlay with variant 0, which gives CenteredFit.
  t.renderer->set_ui_submission_policy(
      session_setup::ui_submission_policy(t.config.scaling, system_tier.has_value(), system_tier.value_or(0)));
}

}  // namespace

Resolution layout_size(const GameConfig& config, const std::optional<Resolution>& desktop) {
  // A full-screen mode uses the configured size even when the desktop is known.
  if (config.display == WindowMode::Borderless && desktop) return *desktop;
  return {config.width, config.height};
}

bool apply_setting(std::uint32_t setting, std::uint32_t value, SettingsTargets& t, SettingsServices& services) {
  game_state::apply_setting_to_config(t.config, setting, value, t.display_modes);
  apply_live_audio_setting(setting, t.config, t.mixer, t.music, t.music_held);

  bool layout = false;
  switch (setting) {
    case RESOLUTION:
    case WINDOW_MODE:
      layout = change_display(t, services);
      break;
    case RENDERER:
      change_renderer(t, services);
      // Set even when the replacement failed or was not needed; a new renderer has no scaling or
      // submission policy from this run yet.
      layout = true;
      break;
    case SCALING:
      layout = true;
      break;
    default:
      break;
  }
  if (layout) refresh_layout(t, services);

  // Read after the display steps, so the projection fits the viewport now in use.
  const auto [width, height] = t.renderer->viewport_size();
  t.projection.apply_to(t.camera, width, height);
  if (auto saved = services.save_settings(t.config); !saved) {
    fmt::print(stderr, "Could not save settings: {}\n", saved.error());
  }
  services.refresh_shell();
  // Depends on the setting alone, so a refused change also returns true.
  return setting == RESOLUTION || setting == RENDERER || setting == WINDOW_MODE || setting == SCALING;
}

}  // namespace settings_application
}  // namespace qel_game
