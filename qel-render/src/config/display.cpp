/*
 * Builds the list of sizes offered in each window mode and moves a configured size onto an entry
 * of it. DisplayModes::resolutions makes the list, and selection and both GameConfig methods call
 * it again, so an index holds good just as long as the mode and the display data stay the same.
 * selection and select_window_mode share target_entry, so the entry shown as chosen and the size
 * taken on a mode switch agree.
 */
#include "qel_render/config/display.hpp"

#include <algorithm>

#include "qel_render/config.hpp"

namespace qel_render::config {

namespace display {

namespace {

// The entry a size lands on: the first of the same width that is at least as
// high, or the first that is wider; the first entry when none is.
const Resolution& target_entry(const std::vector<Resolution>& list, std::uint32_t width, std::uint32_t height) {
  for (const auto& r : list)
    if ((r.width == width && r.height >= height) || r.width > width) return r;
  // Needs a list with at least one entry: front() on an empty vector is undefined, hence the empty
  // checks in the callers.
  return list.front();
}

}  // namespace

std::vector<Resolution> DisplayModes::resolutions(WindowMode mode) const {
  std::vector<Resolution> list;
  if (mode == WindowMode::Borderless) {
    if (desktop) list.push_back(*desktop);
    return list;
  }
  if (mode == WindowMode::Window) {
    list.assign(std::begin(STANDARD_WINDOW_SIZES), std::end(STANDARD_WINDOW_SIZES));
    list.insert(list.end(), modes.begin(), modes.end());
    // Runs after the two lists are joined, so the standard sizes are limited too: on an 800 x 600
    // desktop 1024 x 768 goes. Without a known desktop nothing is cut.
    if (desktop)
      std::erase_if(list, [&](const Resolution& r) { return r.width > desktop->width || r.height > desktop->height; });
  } else {
    list = modes;
  }
  std::erase_if(list, [](const Resolution& r) { return below_smallest(r.width, r.height); });
  // unique drops just neighbouring repeats, so the sort has to come first; target_entry relies on
  // the order as well.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::optional<std::size_t> DisplayModes::selection(WindowMode mode, std::uint32_t width, std::uint32_t height) const {
  auto list = resolutions(mode);
  Resolution target;
  if (mode == WindowMode::Borderless) {
    if (!desktop) return std::nullopt;
    target = *desktop;
  } else {
    if (list.empty()) return std::nullopt;
    target = target_entry(list, width, height);
  }
  auto found = std::find(list.begin(), list.end(), target);
  if (found == list.end()) return std::nullopt;
  return static_cast<std::size_t>(found - list.begin());
}

}  // namespace display

void GameConfig::select_window_mode(WindowMode mode, const DisplayModes& modes) {
  display = mode;
  if (mode == WindowMode::Borderless) return;
  auto list = modes.resolutions(mode);
  if (list.empty()) return;
  const Resolution& target = display::target_entry(list, width, height);
  width = target.width;
  height = target.height;
}

void GameConfig::select_resolution(std::size_t index, const DisplayModes& modes) {
  if (display == WindowMode::Borderless) return;
  auto list = modes.resolutions(display);
  if (index >= list.size()) return;
  width = list[index].width;
  height = list[index].height;
}

}  // namespace qel_render::config
