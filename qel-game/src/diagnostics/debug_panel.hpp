#pragma once

// The debug panel: a second, small window beside the game window with live
// diagnostics of the running game as lines of text (the game state, frame
// time and clock, the player craft, the ground and sea under it, the splash
// counters, the camera and the world). F12 shows and hides it, its close
// button hides it, and COPY puts the whole text on the clipboard. It draws
// with a built-in 5×7 font and redraws at most ten times a second.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/window/panel_window.hpp"

namespace qel_game::debug_panel {

using qel_render::window::PanelCanvas;
using qel_render::window::PanelVideo;
using qel_render::window::Rgb;

inline constexpr std::string_view TITLE = "QEL Reverse Engineering Diagnostics";
inline constexpr qel_render::window::Rect CLIENT{40, 40, 600, 640};
inline constexpr qel_render::window::Rect BUTTON{476, 7, 110, 28};
// The lines drawn; the others are still copied.
inline constexpr std::size_t DRAWN_LINES = 34;

// The rows of a character of the built-in font (bit 4 the leftmost column);
// characters outside ' ' to '_' have the fallback glyph.
const std::array<std::uint8_t, 7>& glyph(char c);

// One text at its top-left corner, in capitals, 12 pixels a character.
void draw_text(PanelCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, Rgb colour);

class DebugPanel {
 public:
  DebugPanel(PanelVideo& video, const MonotonicClock& clock) : video_(video), clock_(clock) {}

  // Shows or hides the panel, making its window the first time.
  std::expected<void, std::string> toggle();
  // A click in the panel's window; true when it hit COPY and the text was copied.
  std::expected<bool, std::string> handle_click(std::int32_t x, std::int32_t y);
  // Redraws with `lines` unless the last redraw is less than 100 ms ago.
  void render(std::span<const std::string> lines);
  // A close request for the panel's window.
  void hide();

  bool visible() const { return visible_; }
  std::optional<std::uint32_t> window_id() const;
  // What COPY copies: the last lines drawn, joined by CR LF.
  const std::string& text() const { return text_; }

 private:
  PanelVideo& video_;
  const MonotonicClock& clock_;
  std::string text_;
  std::optional<Instant> last_drawn_;
  std::optional<Instant> copied_until_;
  std::unique_ptr<PanelCanvas> window_;
  bool visible_ = false;
};

// The player craft as the panel shows it.
struct PanelCraft {
  bool vtol = false;
  std::optional<std::uint16_t> model;
  std::array<float, 3> position{};  // world units
  std::array<float, 3> velocity{};
  float heading = 0.0f;  // radians
  float pitch = 0.0f;
  float roll = 0.0f;
  float gun_angle = 0.0f;  // 1/65536 of a turn
  float fan = 0.0f;
  std::int32_t fuel = 0;  // out of 200000
  std::uint16_t own_mass = 0;
  std::optional<std::uint32_t> cargo_mass;  // none when the hold cannot be read
  std::int8_t beam_timer = 0;
};

// The ground and the sea under the craft.
struct PanelSurface {
  float terrain_height = 0.0f;
  std::int32_t sea_level_raw = 0;                   // 16.16
  float wave_height = 0.0f;                         // the sea's wave surface at the craft and the tick
  std::optional<std::array<std::uint8_t, 3>> tile;  // height, attribute, type; none outside the grid
};

struct PanelSplash {
  std::uint32_t in_use = 0;
  std::uint32_t pool_size = 200;
  std::uint32_t probes = 0;
  std::uint32_t sprays = 0;
  std::uint32_t visible = 0;
  std::uint32_t sounds = 0;
  std::uint32_t entries = 0;
  std::uint32_t hard_hits = 0;
  std::uint32_t rings = 0;
  std::uint32_t rejected = 0;
};

// What the panel is built from, taken from the game each frame it shows.
struct PanelView {
  std::size_t state_index = 0;  // the game state's variant index
  std::optional<std::uint32_t> level;
  // Per overlay record slot: the name of the level it holds, when it holds one.
  std::vector<std::optional<std::string>> level_slots;
  std::optional<PanelCraft> craft;      // none: no player entity
  std::optional<PanelSurface> surface;  // none: no terrain loaded
  PanelSplash splash;
  qel_render::camera::Camera camera;
  bool chase = false;
  float frame_seconds = 0.0f;
  std::uint64_t tick = 0;
  std::size_t active_entities = 0;
  std::size_t total_entities = 0;
  std::optional<qel_formats::levels::DrawSettings> level_record;  // the loaded level's
};

std::vector<std::string> build_debug_panel_lines(const PanelView& view);

}  // namespace qel_game::debug_panel
