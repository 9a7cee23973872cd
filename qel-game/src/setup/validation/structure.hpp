#pragma once

// Structural checks of PRELOAD.DAT and the overlay files: the container
// markers, section lengths and linkage records must agree with each other and
// with the record counts PRELOAD.DAT declares. A file that fails gets one
// message naming the first rule it breaks.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/preload.hpp"

namespace qel_game::setup::validation {

using Path = std::filesystem::path;

// No game file is larger; anything bigger is not read at all.
inline constexpr std::uint64_t kGameFileSizeLimit = 128ull << 20;

// The PRELOAD slots whose linkage records the embedded overlays carry; the
// seventh carries none.
inline constexpr std::array<std::optional<std::uint32_t>, 7> kEmbeddedSlots = {0u, 1u, 2u, 4u, 5u, 12u, std::nullopt};

// The slot whose overlays hold the radar projection tables.
inline constexpr std::uint32_t kRadarSlot = 3;

// The whole content of one game file, or why it cannot be used.
std::expected<std::vector<std::uint8_t>, std::string> read_asset(const Path& path);

// Checks one overlay against the linkage record count PRELOAD.DAT declares
// for its slot (0 when it has none).
std::expected<void, std::string> validate_overlay(std::span<const std::uint8_t> bytes, std::uint32_t expected_count,
                                                  std::optional<std::uint32_t> slot);

// Checks PRELOAD.DAT with its seven embedded overlays; the parsed file serves
// to look up the record counts of the overlay files.
std::expected<qel_formats::preload::PreloadDat, std::string> validate_preload(std::span<const std::uint8_t> bytes);

}  // namespace qel_game::setup::validation
