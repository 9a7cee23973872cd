#pragma once

// Where save slots live. Checkpoints are written beside the executable; slots
// are also read from the data folder's "saves" folder and from the first
// release's save locations.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel_game::save::paths {

using Path = std::filesystem::path;

// Slots 0 to 13 hold games; slot 14 holds the game settings.
inline constexpr std::size_t SLOT_COUNT = 15;
inline constexpr std::size_t SETTINGS_SLOT = 14;

// "Slot03": the native file of a slot (no extension).
std::string native_slot_file_name(std::size_t slot);
// "slot_3.json": the portable file of a slot.
std::string portable_slot_file_name(std::size_t slot);

struct SavePathContext {
  Path executable_dir;
  Path data_dir;
  std::optional<Path> retail_save_dir;  // the first release's save folder, where it has one

  // The context of a run of the executable at `executable_path`, which must be
  // an absolute path with a parent folder.
  static std::expected<SavePathContext, std::string> beside_executable(const Path& executable_path, Path data_dir,
                                                                       std::optional<Path> retail_save_dir);
  // The context that reads back what SaveManager::keep_loadable kept in `folder`.
  static SavePathContext replay_copy(const Path& folder);

  // The files that a native checkpoint written into `slot` supersedes.
  std::vector<Path> checkpoint_shadow_paths(std::size_t slot) const;
};

// Whether something is at `path`: false only when it certainly does not exist.
bool save_path_is_present(const Path& path);

}  // namespace qel_game::save::paths
