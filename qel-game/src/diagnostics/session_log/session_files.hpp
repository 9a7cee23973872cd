#pragma once

// The file set of one recorded run, all named from one stem.

#include <filesystem>
#include <string>
#include <string_view>

namespace qel_game::session_log {

using Path = std::filesystem::path;

// The local wall-clock time as YYYYMMDD-HHMMSS, so that stamps sort by time as text.
std::string local_stamp();

struct SessionFiles {
  Path log;         // stem + ".log"
  Path replay;      // the replay itself
  Path settings;    // stem + ".settings": folder, the settings the run starts from
  Path saves;       // stem + ".saves": folder, the saves the run starts from
  Path start_json;  // stem + ".start.json": the start state
  Path start_save;  // stem + ".start-save": the save the start state names

  // The file set of a new run: "run-" + stamp + ".replay" in `folder`.
  static SessionFiles create(const Path& folder, std::string_view stamp);
  // The file set around a given replay; the stem is the replay's path without
  // its last extension, and each companion's suffix is appended to it as text.
  static SessionFiles from_replay(const Path& replay);
};

}  // namespace qel_game::session_log
