/*
 * Works out the order in which display modes and sizes are tried, and supplies the texts for
 * window modes and controller layouts. Two nested rotations build the list, over the three modes
 * and over each mode's sizes, so the settings' choice leads and the other offers follow as
 * fallbacks. Nothing is kept between calls.
 */
#include "qel_game/main/display_start.hpp"

#include <algorithm>

namespace qel_game {

std::vector<DisplayCandidate> display_candidates(const qel_render::config::DisplayModes& modes, WindowMode mode,
                                                 std::uint32_t width, std::uint32_t height) {
  std::vector<DisplayCandidate> candidates;
  for (std::uint8_t step = 0; step < 3; ++step) {
    const auto this_mode = static_cast<WindowMode>((static_cast<std::uint8_t>(mode) + step) % 3);
    const auto sizes = modes.resolutions(this_mode);
    const auto found = std::find(sizes.begin(), sizes.end(), qel_render::config::Resolution{width, height});
    // A size that is not offered starts at index 0. With three sizes and a match at index 1, the
    // loop visits 1, 2, 0. For an empty list it does not run, so the modulo never divides by zero.
    const std::size_t from = found == sizes.end() ? 0 : static_cast<std::size_t>(found - sizes.begin());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto& size = sizes[(from + i) % sizes.size()];
      candidates.push_back({size.width, size.height, this_mode});
    }
  }
  return candidates;
}

std::string_view window_mode_name(WindowMode mode) {
  switch (mode) {
    case WindowMode::Window:
      return "In a Window";
    case WindowMode::FullScreen:
      return "Full Screen";
    case WindowMode::Borderless:
      return "Borderless";
  }
  return "In a Window";
}

std::string_view controller_layout_name(qel_render::config::ControllerLayout layout) {
  using qel_render::config::ControllerLayout;
  switch (layout) {
    case ControllerLayout::PcOriginal:
      return "PC original";
    case ControllerLayout::ConsoleOriginal:
      return "Console original (PlayStation)";
    case ControllerLayout::Remastered:
      return "Remastered";
  }
  return "Remastered";
}

}  // namespace qel_game
