#pragma once

// Replacing a file users own so that a reader, or a crash, sees either the old
// content or the whole new one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace qel_render::platform::atomic_file {

using Path = std::filesystem::path;
using Outcome = std::expected<void, std::error_code>;

// Writes `bytes` to a fresh temporary file beside `target`, flushes it to disk,
// renames it over `target` and flushes the folder. On failure the temporary
// file is removed and `target` keeps its old content.
Outcome replace(const Path& target, std::span<const std::uint8_t> bytes);
Outcome replace(const Path& target, std::string_view text);

}  // namespace qel_render::platform::atomic_file
