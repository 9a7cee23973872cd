#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel_game {

namespace probe {
struct ProbeRun;
}

using Path = std::filesystem::path;

// The five tools, chosen by a subcommand name after the run options.
struct Command {
  struct Verify {
    Path data_dir = ".";
  };
  struct Install {
    Path image;
    Path destination;
    bool no_music = false;
    bool assets_only = false;
  };
  struct ExtractMusic {
    Path image;
    Path data_dir;
  };
  struct Ovl {
    Path path;
  };
  struct Init {
    Path data_dir = ".";
    std::optional<std::uint32_t> level;
    std::uint32_t variant = 1;  // display tier 0-3
  };
  using Value = std::variant<Verify, Install, ExtractMusic, Ovl, Init>;
  Value value;
};

enum class OverlayDepthPolicyArg { DecalOffset, TerrainRecede, OverlayAlways };
enum class ControllerLayoutArg { PcOriginal, ConsoleOriginal, Remastered };

// A parsed command line.
struct Cli {
  std::optional<Command> command;
  std::optional<Path> data_dir;
  bool launcher = false;
  bool no_launcher = false;
  std::optional<Path> launcher_state;
  std::optional<std::uint64_t> launcher_smoke_ms;
  std::optional<std::uint32_t> level;
  std::string renderer = "auto";
  bool skip_intro = false;
  bool verbose = false;
  std::optional<Path> vtol_trace;
  std::optional<OverlayDepthPolicyArg> overlay_depth_policy;
  std::optional<ControllerLayoutArg> controller_layout;
  std::optional<bool> beam_commands;
  std::optional<Path> settings;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool hidden = false;
  std::optional<std::uint64_t> frames;
  std::optional<std::uint32_t> fixed_step_micros;
  std::optional<Path> snapshot;
  std::vector<std::pair<std::uint64_t, Path>> snapshot_at;
  std::optional<Path> input_replay;
  std::optional<Path> start;
  std::optional<Path> event_log;
  std::optional<Path> actor_log;
  // Absent; present without a folder; present with a folder.
  std::optional<std::optional<Path>> session_log;
  std::optional<Path> replay_session;
  bool resume = false;
  bool crash_test = false;

  // The probe run of this command line: its files read and checked, its logs
  // opened with `args` (the arguments after the program path) in their
  // headers. The error is the text that ends the run.
  std::expected<probe::ProbeRun, std::string> probe_run(std::span<const std::string> args) const;
};

// The parser did not produce a run: help was asked for (exit 0, text on
// standard output) or the command line was rejected (exit 2, message on
// standard error).
struct CliExit {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Parses the arguments after the program name.
std::expected<Cli, CliExit> parse_command_line(std::span<const std::string> args);

// The command's help text, as `qel-game --help` prints it.
std::string help_text();

}  // namespace qel_game
