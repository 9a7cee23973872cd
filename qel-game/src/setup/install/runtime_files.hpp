#pragma once

// The program's own files (its executable and the runtime files beside it),
// as the installer places them into an installation.

#include <filesystem>
#include <optional>

namespace qel_game::setup::install {

using Path = std::filesystem::path;

// The name a runtime file is placed under (its last path component), or
// nothing for a path without one (a root, or one ending in "..").
std::optional<Path> runtime_file_name(const Path& path);

// True when both paths resolve (links and relative parts followed) to the same path.
bool same_file(const Path& a, const Path& b);

// True when the file may be run as a program; its installed copy must be too.
bool is_runnable(const Path& file);

}  // namespace qel_game::setup::install
