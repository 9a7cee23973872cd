#pragma once

#include <filesystem>
#include <optional>

namespace qel_render::platform::user_dirs {

// The folder where QEL keeps the user's own configuration: "qel" inside the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config). Nothing when
// the environment names no home at all.
std::optional<std::filesystem::path> config_dir();

}  // namespace qel_render::platform::user_dirs
