#pragma once

// The files an installation must hold and the names they go by.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qel_game::setup::validation {

inline constexpr std::uint32_t kOverlayGroups = 4;
inline constexpr std::uint32_t kOverlayNumbers = 53;
inline constexpr std::size_t kOverlayCount = kOverlayGroups * kOverlayNumbers;
// PRELOAD.DAT and every overlay.
inline constexpr std::size_t kRequiredFileCount = kOverlayCount + 1;

inline constexpr std::string_view kPreloadName = "PRELOAD.DAT";
inline constexpr std::string_view kOverlayFolder = "Overlay";

// "<group>X<number>XX.OVL", e.g. "0X13XX.OVL".
std::string overlay_name(std::uint32_t group, std::uint32_t number);

// The 212 overlay names: group ascending outside, number ascending inside.
const std::array<std::string, kOverlayCount>& overlay_names();

// The digits between the first and the second "X" of an overlay name.
std::optional<std::uint32_t> overlay_number(std::string_view name);

// The 213 required paths: "preload.dat" and "overlay/<name>" in lower case.
// Callers lower A to Z of a path before asking.
std::unordered_set<std::string> required_game_paths();

}  // namespace qel_game::setup::validation
