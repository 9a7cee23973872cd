/*
 * Builds the overlay names from a group and a number, reads the number back out of a name, and
 * derives from the names the lower-case path set that an installation is checked against. The set
 * is computed from the cached name array, so names and paths cannot drift apart.
 */
#include "qel_game/setup/validation/required_paths.hpp"

#include <fmt/format.h>

#include <charconv>

#include "qel_game/setup/setup.hpp"

namespace qel_game::setup::validation {

std::string overlay_name(std::uint32_t group, std::uint32_t number) {
  return fmt::format("{}X{}XX.OVL", group, number);
}

const std::array<std::string, kOverlayCount>& overlay_names() {
  // Filled once, on the first call, so the returned reference stays valid for later callers.
  // Number n of group g stands at index 53 * g + n: "3X52XX.OVL" is at 211, the last.
  static const auto names = [] {
    std::array<std::string, kOverlayCount> out;
    std::size_t i = 0;
    for (std::uint32_t group = 0; group < kOverlayGroups; ++group)
      for (std::uint32_t number = 0; number < kOverlayNumbers; ++number) out[i++] = overlay_name(group, number);
    return out;
  }();
  return names;
}

std::optional<std::uint32_t> overlay_number(std::string_view name) {
  const std::size_t first = name.find('X');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = name.find('X', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(first + 1, second - first - 1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An empty run must be refused here, as in "0XXX.OVL", and so must digits followed by other
  // characters or a value beyond 32 bits. The text before the first "X" is not looked at.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::unordered_set<std::string> required_game_paths() {
  std::unordered_set<std::string> paths;
  paths.reserve(kRequiredFileCount);
  paths.insert(ascii_lower(kPreloadName));
  for (const std::string& name : overlay_names()) paths.insert("overlay/" + ascii_lower(name));
  return paths;
}

}  // namespace qel_game::setup::validation
