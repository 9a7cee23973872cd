/*
 * Keeps the menu's settings as a fixed array indexed by SettingId, plus a list of address and
 * value pairs for settings that have no name. get and set choose between the two by
 * SettingId::Other, so the address counts only there.
 */
#include "qel_game/menu_engine.hpp"

#include <algorithm>

namespace qel_game::menu_engine {

Settings Settings::defaults() {
  Settings s;
  // Sound, Ambient, JoystickMode, Resolution, Renderer, BilinearFiltering,
  // Display, Scaling, SelfRighting, AbsoluteMode, Sensitivity, ActiveCamera,
  // Targetter, Hud, Language, Vibration.
  s.named_ = {15, 15, 1, 1, 1, 1, 1, 0, 1, 0, 10, 6, 1, 1, 0, 15};
  return s;
}

std::uint32_t Settings::get(SettingId setting, std::uint32_t address) const {
  if (setting != SettingId::Other) return named_[static_cast<std::size_t>(setting)];
  // An address that was never set reads as 0, just like one stored as 0.
  auto it = std::ranges::find(other_, address, &std::pair<std::uint32_t, std::uint32_t>::first);
  return it == other_.end() ? 0 : it->second;
}

void Settings::set(SettingId setting, std::uint32_t address, std::uint32_t value) {
  if (setting != SettingId::Other) {
    named_[static_cast<std::size_t>(setting)] = value;
    return;
  }
  auto it = std::ranges::find(other_, address, &std::pair<std::uint32_t, std::uint32_t>::first);
  if (it == other_.end()) {
    other_.emplace_back(address, value);
  } else {
    it->second = value;
  }
}

}  // namespace qel_game::menu_engine
