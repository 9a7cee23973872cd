#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "qel_render/config/persistence.hpp"
#include "qel_render/platform/registry.hpp"

namespace qel_render::config::persistence::registry {

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::wide;

// The retail values held by `key`: each taken only when it is a REG_DWORD of
// four bytes. Nothing when the key cannot be opened or holds none of them.
std::optional<NativeSettings> read(Key key, const Hive& hive);

// Sets the fifteen retail values of `native` (table defaults for missing ones)
// in the system's own key.
std::expected<void, std::error_code> write(const NativeSettings& native, const Hive& hive);

// The save folder in a REG_SZ value's UTF-16 units, cut at the first zero
// unit; nothing when that leaves no text.
std::optional<std::filesystem::path> decode_save_directory(std::span<const std::uint16_t> units);

// The first release's "Save Path" value, checked as the registry reports it.
std::optional<std::filesystem::path> save_directory(const Hive& hive);

}  // namespace qel_render::config::persistence::registry
