#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "qel_render/platform/user_dirs.hpp"

namespace qel_render::platform::user_dirs {

namespace {

// An environment value that names an absolute folder; relative ones are
// ignored, as the XDG base-directory rules ask.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg / "qel";
  if (auto home = absolute_env("HOME")) return *home / ".config" / "qel";
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0')
    return std::filesystem::path(entry->pw_dir) / ".config" / "qel";
  return std::nullopt;
}

}  // namespace qel_render::platform::user_dirs
