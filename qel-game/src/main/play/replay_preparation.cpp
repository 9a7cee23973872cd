/*
 * Turns a recorded run back into one that can be started. replay_cli reads the replay, parses its
 * recorded arguments, merges them with this run's and copies settings and saves beside the replay,
 * so that the re-run works on copies and the recorded folders stay as they were. hand_to_probe_run
 * then moves the result into the RunProbe. The first failure ends the preparation and travels up
 * as text. Arguments are checked before anything is copied, so a recording that cannot be run
 * leaves no copies behind.
 */
#include "qel_game/main/play/replay_preparation.hpp"

#include <system_error>
#include <vector>

#include "qel_game/main/play/failure_report.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"

namespace qel_game::play {

namespace fs = std::filesystem;

namespace {

// Strips the line ends at the end of the text alone; breaks inside it stay. "bad option\r\n"
// becomes "bad option".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The recorded command line as a record of its own.
std::expected<Cli, std::string> recorded_cli(const std::vector<std::string>& args) {
  // The first argument is the program name, which the parser does not expect. The empty case is
  // split off because subspan(1) of an empty span is undefined.
  const std::span<const std::string> options =
      args.empty() ? std::span<const std::string>() : std::span<const std::string>(args).subspan(1);
  auto parsed = parse_command_line(options);
  if (!parsed) {
    // Exit code 0 means parsing stopped without an error, as for --help, so this case gets wording
    // of its own instead of the parser's text.
    if (parsed.error().exit_code == 0) return std::unexpected(std::string("the recorded command line asks for help"));
    return std::unexpected(trimmed(parsed.error().err));
  }
  // A replay runs the game; a recording that names a tool is not one of ours.
  if (parsed->command) return std::unexpected(std::string("the recorded command line names a subcommand"));
  return std::move(*parsed);
}

// Starts from the recorded options, so whatever is not assigned here, such as the level or the
// fixed step, stays as recorded. The caller settles the settings and the start state afterwards.
Cli merged(Cli recorded, const Cli& live, const Path& replay_path) {
  Cli cli = std::move(recorded);
  cli.launcher = false;
  cli.launcher_smoke_ms.reset();
  // The launcher's preference file is this machine's, never the recording's.
  cli.launcher_state = live.launcher_state;
  if (live.data_dir) cli.data_dir = live.data_dir;
  // "auto" counts as no choice, so giving it explicitly keeps the recorded renderer.
  if (live.renderer != "auto") cli.renderer = live.renderer;
  cli.verbose = cli.verbose || live.verbose;
  // From here on this run's values are taken even when unset. A recorded --frames 9 does not limit
  // a re-run that names no frame count.
  cli.hidden = live.hidden;
  cli.frames = live.frames;
  cli.snapshot = live.snapshot;
  cli.snapshot_at = live.snapshot_at;
  cli.vtol_trace = live.vtol_trace;
  cli.event_log = live.event_log;
  cli.actor_log = live.actor_log;
  cli.session_log = live.session_log;
  cli.input_replay.reset();
  cli.replay_session = replay_path;
  cli.resume = live.resume;
  return cli;
}

// What stands at `path`, a link itself rather than what it points to;
// not_found when nothing does.
fs::file_status status_of(const Path& path) {
  // The error needs no separate handling: a failed lookup gives a status that fs::exists treats as
  // absent.
  std::error_code ignored;
  return fs::symlink_status(path, ignored);
}

}  // namespace

std::expected<void, std::string> copy_folder(const Path& source, const Path& target) {
  std::error_code ec;
  // A folder that already exists is no error, so a tree can be copied over an earlier one.
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const Path& from = it->path();
    const Path to = target / from.filename();
    // Asks about the entry itself. With status() a link to a folder would look like a folder, and
    // the recursion would copy what lies behind it.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec.message());
    if (fs::is_directory(status)) {
      if (auto copied = copy_folder(from, to); !copied) return copied;
      continue;
    }
    // What stands at the destination is replaced; a link there is removed
    // rather than written through.
    const fs::file_status existing = status_of(to);
    if (fs::is_symlink(status)) {
      // copy_symlink fails when the destination exists, so whatever is there has to go first. A
      // non-empty folder cannot be removed this way and ends the copy with an error.
      if (fs::exists(existing)) fs::remove(to, ec);
      if (!ec) fs::copy_symlink(from, to, ec);
    } else if (fs::is_regular_file(status)) {
      if (fs::is_symlink(existing)) fs::remove(to, ec);
      // Runs only after a successful removal, because a successful copy would clear ec and hide
      // the earlier error.
      if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    } else {
      return std::unexpected(display(from) + " is neither a file, a folder nor a link");
    }
    if (ec) return std::unexpected(ec.message());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop without
  // reaching the checks inside, so its error is picked up here.
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<Path, std::string> copy_recorded_folder(const Path& replay_path, const Path& source,
                                                      std::string_view suffix) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return std::unexpected(display(source) + " is missing");
  // The extension is dropped and the suffix, which brings its own dot, is appended: "run-S.replay"
  // with ".replay-saves" gives "run-S.replay-saves".
  Path target = Path(replay_path).replace_extension();
  target += std::string(suffix);
  const fs::file_status existing = status_of(target);
  if (fs::is_symlink(existing)) {
    // Removes the link alone; the folder it points to keeps its contents.
    fs::remove(target, ec);
  } else if (fs::is_directory(existing)) {
    fs::remove_all(target, ec);
  } else if (fs::exists(existing)) {
    // Anything else at this path was not made by an earlier copy, so it is refused, not deleted.
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return std::unexpected(ec.message());
  if (auto copied = copy_folder(source, target); !copied) return std::unexpected(copied.error());
  return target;
}

std::expected<PreparedReplay, std::string> replay_cli(const Cli& live, const Path& replay_path) {
  auto replay = session_log::SessionReplay::read(replay_path);
  if (!replay) return std::unexpected(replay.error());
  if (!replay->args) return std::unexpected(std::string("the replay holds no command line"));
  auto recorded = recorded_cli(*replay->args);
  if (!recorded) return std::unexpected(recorded.error());

  const auto files = session_log::SessionFiles::from_replay(replay_path);
  Cli cli = merged(std::move(*recorded), live, replay_path);
  if (live.settings) {
    // A settings folder named by this run is used in place, without a copy.
    cli.settings = live.settings;
  } else {
    auto settings = copy_recorded_folder(replay_path, files.settings, ".replay-settings");
    if (!settings) return std::unexpected(settings.error());
    cli.settings = *settings;
  }
  auto saves = copy_recorded_folder(replay_path, files.saves, ".replay-saves");
  if (!saves) return std::unexpected(saves.error());
  std::error_code ec;
  // The start file is optional. When it is absent, a start option from the recorded command line
  // stays in force.
  if (fs::exists(files.start_json, ec)) cli.start = files.start_json;
  return PreparedReplay{std::move(cli), replay_path, std::move(*replay), std::move(*saves)};
}

void hand_to_probe_run(PreparedReplay prepared, RunProbe& probe) {
  ReplayPlayback playback;
  if (prepared.replay.display) {
    const auto [width, height] = *prepared.replay.display;
    playback.display = qel_render::config::Resolution{width, height};
    // Only a hidden re-run takes its size from the recording. The display itself is handed on in
    // both cases.
    if (prepared.cli.hidden) {
      probe.width = width;
      probe.height = height;
    }
  }
  // The recording decides when a new game starts, whatever this process's
  // environment says.
  std::optional<std::string_view> ticks;
  for (const auto& [name, value] : prepared.replay.env) {
    // A view into the recorded entries, so it has to be parsed before the replay is moved away
    // below. If the name occurs twice, the later value counts.
    if (name == "QEL_NEW_GAME_AFTER_TICKS") ticks = value;
  }
  // Assigned even without a usable value, which clears what the environment had set: "+25" gives
  // 25, "25x" gives none.
  probe.new_game_after_ticks = session_log::number<std::uint32_t>(ticks);
  playback.recording = std::move(prepared.replay);
  playback.saves = std::move(prepared.saves);
  playback.resume = prepared.cli.resume;
  probe.replay = std::move(playback);
}

}  // namespace qel_game::play
