/*
 * Names and compares the program's own files through the filesystem, turning errors into "nothing"
 * or false.
 */
#include "qel_game/setup/install/runtime_files.hpp"

#include <system_error>

namespace qel_game::setup::install {

namespace fs = std::filesystem;

std::optional<Path> runtime_file_name(const Path& path) {
  Path name = path.filename();
  // A lone "." has no parent name, so it ends up empty and is refused below.
  if (name == ".") name = path.parent_path().filename();  // "dir/." names "dir"
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

bool same_file(const Path& a, const Path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const Path resolved_a = fs::canonical(a, ec_a);
  const Path resolved_b = fs::canonical(b, ec_b);
  // A path that cannot be resolved, such as a missing target, never counts as the same file.
  return !ec_a && !ec_b && resolved_a == resolved_b;
}

bool is_runnable(const Path& file) {
  std::error_code ec;
  const fs::perms perms = fs::status(file, ec).permissions();
  return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

}  // namespace qel_game::setup::install
