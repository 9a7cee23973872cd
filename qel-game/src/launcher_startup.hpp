#pragma once

// The launcher step of a normal run: it decides whether the pre-game window
// is shown and yields the data folder to play from, or the user's wish to quit.

#include <filesystem>
#include <string>
#include <variant>

#include "qel_game/main/cli.hpp"

namespace qel_game::launcher_startup {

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
Outcome prepare(const Cli& cli);

}  // namespace qel_game::launcher_startup
