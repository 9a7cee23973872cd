#pragma once

// A private scratch folder for fuzz targets whose readers take paths: created
// once per process, removed at exit. In memory where the system offers a
// memory file system, since every input is written there.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& scratch_folder(const char* name) {
  static const std::filesystem::path folder = [name] {
    std::error_code error;
    const std::filesystem::path memory = "/dev/shm";
    const auto base = std::filesystem::is_directory(memory, error) ? memory : std::filesystem::temp_directory_path();
    auto path = base / (std::string("qel-fuzz-") + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

// Whether `path`, taken relative to a scratch folder, stays inside it: the
// targets follow only such paths, since one elsewhere might name a device
// whose reading never ends.
inline bool stays_inside(const std::filesystem::path& path) {
  if (path.has_root_path()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

}  // namespace fuzz
