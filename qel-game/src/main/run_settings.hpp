#pragma once

// A setting change over the run's own parts: the platform's display modes,
// the window for a new renderer, the level's terrain and water frames, the
// resident display data and the settings file.

#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/main/settings_application.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/presentation/paused_gameplay.hpp"

namespace qel_game {

struct RunContext;

// What the gameplay drawing keeps that a new renderer or a new display tier
// touches.
struct RunDrawingState {
  model_color::ModelMaterialCache* materials = nullptr;
  paused_gameplay::GameplayOverlayFrame* overlay = nullptr;
};

class RunSettingsServices final : public settings_application::SettingsServices {
 public:
  RunSettingsServices(RunContext& run, game_state::MenuShell& shell, RunDrawingState drawing)
      : run_(run), shell_(shell), drawing_(drawing) {}

  DisplayModes display_modes(std::uint32_t display_index) override;
  std::expected<bool, std::string> replace_renderer(std::unique_ptr<qel_render::Renderer>& renderer,
                                                    const GameConfig& config) override;
  void release_mouse_capture() override;
  void rebuild_renderer_textures(qel_render::Renderer& renderer) override;
  std::expected<bool, live_display::DisplayRefreshError> refresh_resident_display(std::uint8_t tier) override;
  Resolution authored_ui_size() const override;
  std::optional<std::uint32_t> system_display_tier() const override;
  std::expected<void, std::string> save_settings(const GameConfig& config) override;
  void refresh_shell() override;

 private:
  RunContext& run_;
  game_state::MenuShell& shell_;
  RunDrawingState drawing_;
};

// The menu frame's display watch: when the modes of the renderer's display
// differ from the run's list (a change of monitor), the list is replaced and
// `shell` refreshed, so that its resolution rows follow.
void watch_display_modes(RunContext& run, game_state::MenuShell& shell);

// Setting `setting` changed to `value` in the menus of `shell`. True when it
// touched the display (see `settings_application::apply_setting`).
bool apply_run_setting(RunContext& run, game_state::MenuShell& shell, RunDrawingState drawing, std::uint32_t setting,
                       std::uint32_t value, bool music_held);

}  // namespace qel_game
