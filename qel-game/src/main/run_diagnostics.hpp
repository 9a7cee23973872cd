#pragma once

// The debug panel and the diagnostic console of a run with a window, as the
// main loop reaches them.

#include <memory>

#include "qel_game/diagnostics/debug_panel.hpp"
#include "qel_game/diagnostics/diagnostic_console.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game {

// The panel's view of the frame the loop has just run.
debug_panel::PanelView panel_view(const FrameRecord& frame);

class RunDiagnostics final : public LoopDiagnostics {
 public:
  RunDiagnostics(std::unique_ptr<qel_render::window::PanelVideo> video,
                 std::unique_ptr<qel_render::platform::console::Consoles> consoles, const MonotonicClock& clock);

  std::optional<std::string> toggle_console() override;
  bool console_visible() const override { return console_.visible(); }
  std::optional<std::string> toggle_debug_panel() override;
  bool debug_panel_shown() const override { return panel_.visible(); }
  std::optional<std::uint32_t> debug_panel_window() const override { return panel_.window_id(); }
  std::optional<std::string> debug_panel_click(std::int32_t x, std::int32_t y) override;
  void hide_debug_panel() override { panel_.hide(); }
  void refresh_debug_panel(const FrameRecord& frame) override;

 private:
  std::unique_ptr<qel_render::window::PanelVideo> video_;
  std::unique_ptr<qel_render::platform::console::Consoles> consoles_;
  diagnostic_console::DiagnosticConsole console_;
  debug_panel::DebugPanel panel_;
};

// The run's diagnostics on this system's windows and consoles.
std::unique_ptr<LoopDiagnostics> system_diagnostics(const MonotonicClock& clock);

}  // namespace qel_game
