/*
 * Loads the game's settings from a folder and the registry and saves them back to both. Loading
 * gathers the two registry records and leaves the merging to the persistence code; a portable load
 * passes none and marks the record, which later keeps a save out of the registry. The overloads
 * without a hive use the current user's.
 */
#include "qel_render/config.hpp"

#include "qel_render/config/registry.hpp"

namespace qel_render::config {

GameConfig GameConfig::load(const std::filesystem::path& folder) {
  return load(folder, platform::registry::Hive::current_user());
}

GameConfig GameConfig::load(const std::filesystem::path& folder, const platform::registry::Hive& hive) {
  using platform::registry::Key;
  auto own = persistence::registry::read(Key::Port, hive);
  auto retail = persistence::registry::read(Key::FirstRelease, hive);
  return persistence::load_from_sources(folder, std::move(own), std::move(retail));
}

GameConfig GameConfig::load_portable(const std::filesystem::path& folder) {
  GameConfig config = persistence::load_from_sources(folder, std::nullopt, std::nullopt);
  config.portable = true;
  return config;
}

std::expected<void, std::error_code> GameConfig::try_save(const std::filesystem::path& folder) {
  return try_save(folder, platform::registry::Hive::current_user());
}

std::expected<void, std::error_code> GameConfig::try_save(const std::filesystem::path& folder,
                                                          const platform::registry::Hive& hive) {
  // Raised before the native values are taken, so the registry, the files and this record agree on
  // the size. The new size stays even if a later step fails.
  if (display::below_smallest(width, height)) {
    width = display::SMALLEST_SIZE.width;
    height = display::SMALLEST_SIZE.height;
  }
  persistence::NativeSettings native = persistence::native_to_save(*this);

  std::error_code error;
  // A folder that already exists is no error. A failure here returns before anything is written.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error);

  if (!portable) {
    // A failed registry write returns before the files are touched.
    if (auto written = persistence::registry::write(native, hive); !written) return written;
  }
  if (auto written = persistence::save_files(folder, native, persistence::PortPreferences::of(*this)); !written)
    return written;

  // Replaced only after every write has succeeded, so after a failure the old snapshot still
  // stands for the next save to compare with. `native` is moved from here, after its last use.
  snapshot = persistence::SettingsSnapshot{std::move(native), persistence::NativeSettings::from_config(*this)};
  return {};
}

std::optional<std::filesystem::path> retail_save_directory() {
  return retail_save_directory(platform::registry::Hive::current_user());
}

std::optional<std::filesystem::path> retail_save_directory(const platform::registry::Hive& hive) {
  return persistence::registry::save_directory(hive);
}

}  // namespace qel_render::config
