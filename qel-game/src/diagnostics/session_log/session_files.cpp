/*
 * Derives the paths of a run's files from its replay path; create only builds that path and leaves
 * the rest to from_replay.
 */
#include "qel_game/diagnostics/session_log/session_files.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace qel_game::session_log {

std::string local_stamp() { return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr))); }

SessionFiles SessionFiles::create(const Path& folder, std::string_view stamp) {
  return from_replay(folder / fmt::format("run-{}.replay", stamp));
}

SessionFiles SessionFiles::from_replay(const Path& replay) {
  const Path stem = Path(replay).replace_extension();
  // Appends to a copy, so the stem stays intact for the next suffix. Replacing the extension
  // instead would turn the stem "a.b" into "a.log" rather than "a.b.log".
  const auto with = [&](const char* suffix) { return Path(stem) += suffix; };
  // The order must follow the fields of SessionFiles: they share one type, so a swap would still
  // compile.
  return {with(".log"), replay, with(".settings"), with(".saves"), with(".start.json"), with(".start-save")};
}

}  // namespace qel_game::session_log
