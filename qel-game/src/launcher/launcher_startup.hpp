#pragma once

// The launcher: the pre-game window, its options and workers, launcher
// preferences and finding an installation. It may include setup/ and the
// platform layer; never main/.

// The launcher step of a normal run: it decides whether the pre-game window
// is shown and yields the data folder to play from, or the user's wish to quit.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace qel_game::launcher_startup {

// What the launcher step reads of the command line.
struct Request {
  std::optional<std::filesystem::path> data_dir;  // --data-dir
};

struct Play {
  std::filesystem::path data_dir;
};
struct Quit {};
struct Failure {
  std::string text;
};
using Outcome = std::variant<Play, Quit, Failure>;

// This build has no launcher window: a run plays from --data-dir, else from
// the folder of the executable.
Outcome prepare(const Request& request);

}  // namespace qel_game::launcher_startup
