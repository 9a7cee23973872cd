#pragma once

// A setting changed on an options screen, carried through the running game:
// the value goes into the configuration, then into the live audio, the
// display mode or the renderer where the setting asks for it; the
// display-dependent layouts follow the new size, the world projection is
// applied again, the settings are saved and the menu shows the new value.
// None of its failures stops the frame loop: each is printed and the previous
// display, renderer or layout stays. The front end and a paused game run the
// same sequence over their own shells.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qel_game/presentation/live_display.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/config.hpp"
#include "qel_render/music/control.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/sound/effects_player.hpp"
#include "qel_render/window.hpp"
#include "qel_render/window/display.hpp"

namespace qel_game {

using qel_render::config::DisplayModes;
using qel_render::config::GameConfig;
using qel_render::config::Resolution;

// Makes a renderer for a size, the software backend or OpenGL, keeping the
// window where `placement` says.
using RendererMaker = std::function<std::expected<qel_render::CreatedRenderer, std::string>(
    std::uint32_t width, std::uint32_t height, bool software, const qel_render::window::WindowPlacement& placement)>;

// Replaces `renderer` by a new one for the configured resolution (software
// when the settings choose it) in the old one's window placement, with the
// old one's retained world-model fog. The old renderer is dropped only once
// the new one exists; on failure it stays and the message says why. True when
// the new renderer is the software one.
std::expected<bool, std::string> replace_renderer(const RendererMaker& make,
                                                  std::unique_ptr<qel_render::Renderer>& renderer,
                                                  const GameConfig& config);
std::expected<bool, std::string> replace_renderer(qel_render::window::GameWindow& window,
                                                  std::unique_ptr<qel_render::Renderer>& renderer,
                                                  const GameConfig& config);

namespace settings_application {

// The setting ids this sequence treats on its own.
inline constexpr std::uint32_t SOUND = 0;
inline constexpr std::uint32_t MUSIC = 1;
inline constexpr std::uint32_t RESOLUTION = 3;
inline constexpr std::uint32_t RENDERER = 4;
inline constexpr std::uint32_t WINDOW_MODE = 6;
inline constexpr std::uint32_t SCALING = 7;

// The size the layouts are chosen for: the desktop's for a borderless window
// when it is known, else the configured resolution.
Resolution layout_size(const GameConfig& config, const std::optional<Resolution>& desktop);

// What the sequence asks of the run beyond the values it is handed.
class SettingsServices {
 public:
  virtual ~SettingsServices() = default;
  // The modes and desktop size of a display.
  virtual DisplayModes display_modes(std::uint32_t display_index) = 0;
  // A new renderer into `renderer` (see `replace_renderer`).
  virtual std::expected<bool, std::string> replace_renderer(std::unique_ptr<qel_render::Renderer>& renderer,
                                                            const GameConfig& config) = 0;
  virtual void release_mouse_capture() = 0;
  // The textures of the old renderer are gone: the model materials forget
  // theirs, and the level's terrain and water frames (those that exist) are
  // made again on `renderer`.
  virtual void rebuild_renderer_textures(qel_render::Renderer& renderer) = 0;
  // The resident display-dependent data moved to display tier `tier` (0 to 2).
  virtual std::expected<bool, live_display::DisplayRefreshError> refresh_resident_display(std::uint8_t tier) = 0;
  // The logical size of the authored user interface, and the system overlay's
  // display tier (1 to 3) when it is known; both may change with a refresh.
  virtual Resolution authored_ui_size() const = 0;
  virtual std::optional<std::uint32_t> system_display_tier() const = 0;
  virtual std::expected<void, std::string> save_settings(const GameConfig& config) = 0;
  // The shell that reported the change shows the new values.
  virtual void refresh_shell() = 0;
};

// The run's values that the sequence works on in place.
struct SettingsTargets {
  GameConfig& config;
  DisplayModes& display_modes;
  std::unique_ptr<qel_render::Renderer>& renderer;
  bool& software_renderer;
  const world_projection::WorldProjection& projection;
  qel_render::camera::Camera& camera;
  qel_render::sound::EffectsPlayer* mixer = nullptr;
  qel_render::music::MusicControl* music = nullptr;
  // A campaign move is pending, or a pause holds the world audio: the music stays paused.
  bool music_held = false;
  bool hidden = false;  // a hidden run never leaves the window mode
  qel_render::OverlayDepthPolicy overlay_depth_policy = qel_render::OverlayDepthPolicy::DecalOffset;
  bool verbose = false;
};

// Applies setting `setting` with `value`. True when the setting touched the
// display (resolution, renderer, window mode or scaling), whether or not the
// change took, so that a frozen scene behind the menu is drawn again.
bool apply_setting(std::uint32_t setting, std::uint32_t value, SettingsTargets& targets, SettingsServices& services);

}  // namespace settings_application
}  // namespace qel_game
