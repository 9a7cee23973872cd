#pragma once

// Folders that may hold an existing installation of the game: where the first
// release's installer recorded it in the registry, the first release's save
// folder, and the current directory. Nothing is validated here; start-up tries
// the candidates in order. Every key, value or folder that cannot be read is
// simply left out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_render/platform/registry.hpp"

namespace qel_game::installation_discovery {

using Path = std::filesystem::path;
using qel_render::platform::registry::Hive;

namespace windows {

enum class Root { CurrentUser, LocalMachine };

// The registry views a value is read through, as access-mask flags.
inline constexpr std::uint32_t kDefaultView = 0;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x200;

// The largest value read, in bytes (32,768 UTF-16 units).
inline constexpr std::size_t kValueBufferBytes = 65536;

inline constexpr std::string_view kMakerKey = "Software\\Marnwick\\Kalto\\1.0";
inline constexpr std::string_view kUninstallPrefix = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

using qel_render::platform::registry::wide;

// One registry value as a folder path, exactly as stored (not expanded,
// trimmed, unquoted or tested): a REG_SZ of an even size within the buffer,
// cut at its first zero unit; nothing for an empty text. This platform keeps
// only the current user's part of the registry, and of it only the first
// release's own key (in `hive`), the same through every view.
std::optional<Path> read_path(const Hive& hive, Root root, std::string_view subkey, std::string_view value_name,
                              std::uint32_t view);

}  // namespace windows

// True when the two paths have the same components: "/" and "\" both
// separate, and a trailing separator makes no difference.
bool same_path(const Path& a, const Path& b);

// The candidates in the order found: the registry's places for each root and
// view, then the first release's save folder, each unless an equal path is
// listed already; then the current directory, when it can be read, listed
// even when it repeats an earlier entry.
std::vector<Path> candidates(const Hive& hive, const std::function<std::optional<Path>()>& current_directory);

// The candidates of the current user, with the process's current directory.
std::vector<Path> candidates();

}  // namespace qel_game::installation_discovery
