/*
 * Builds the file names and folders of save slots and tells whether something is at a path; apart
 * from that last query, the functions only put paths together and do not touch the disk.
 */
#include "qel_game/flow/save/paths.hpp"

#include <fmt/format.h>

namespace qel_game::save::paths {

// Pads to two digits: 3 gives "Slot03" and 14 gives "Slot14". The portable name below is not
// padded.
std::string native_slot_file_name(std::size_t slot) { return fmt::format("Slot{:02}", slot); }

std::string portable_slot_file_name(std::size_t slot) { return fmt::format("slot_{}.json", slot); }

std::expected<SavePathContext, std::string> SavePathContext::beside_executable(const Path& executable_path,
                                                                               Path data_dir,
                                                                               std::optional<Path> retail_save_dir) {
  Path parent = executable_path.parent_path();
  // A bare root is its own parent, so the last comparison refuses it.
  if (!executable_path.is_absolute() || parent.empty() || parent == executable_path)
    return std::unexpected(std::string("Cannot locate save directory beside an absolute executable path"));
  return SavePathContext{std::move(parent), std::move(data_dir), std::move(retail_save_dir)};
}

SavePathContext SavePathContext::replay_copy(const Path& folder) {
  return SavePathContext{folder, folder / "data", folder / "retail"};
}

std::vector<Path> SavePathContext::checkpoint_shadow_paths(std::size_t slot) const {
  return {executable_dir / portable_slot_file_name(slot)};
}

bool save_path_is_present(const Path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  // A failed query, such as one without permission, still counts as present; only a plain "no such
  // file" answer means absent.
  return !error || error != std::errc::no_such_file_or_directory;
}

}  // namespace qel_game::save::paths
