/*
 * Decides whether a run leaves a recording, claims file names for it and fills in what must exist
 * before play begins. set_up_recording drives the rest: it fixes the command line, then asks
 * placement for a folder and stops there when there is none. A replays folder is pruned before a
 * name is reserved, and a failure in either step only costs the run its replay. A --session-log
 * folder gets a log as well, and the same failures are errors. The start state is copied last,
 * into the reserved set.
 */
#include "qel_game/main/play/session_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "qel_core/json_guard.hpp"
#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/main/play/failure_report.hpp"

namespace qel_game::play {

namespace fs = std::filesystem;
using session_log::SessionFiles;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Creates `file` only when nothing has its name yet.
std::expected<bool, std::error_code> create_new(const Path& file) {
  // The x mode makes the test for an existing name and the creation one step, so of two processes
  // trying the same name just one gets true. Other failures, such as a missing folder, come back
  // as the error.
  std::FILE* created = std::fopen(file.c_str(), "wbx");
  if (created) {
    std::fclose(created);
    return true;
  }
  if (errno == EEXIST) return false;
  return std::unexpected(last_error());
}

bool taken(const Path& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link holds its name too; following it
  // would report the name as free.
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::expected<std::string, std::string> read_text(const Path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(last_error().message());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(last_error().message());
  return text;
}

// The set's folder: given by --session-log, the logs folder for --session-log
// alone, the replays folder for a user-started or resumed run, else none.
struct Placement {
  Path folder;
  bool log = false;
  bool pruned = false;
};
std::optional<Placement> placement(const RecordingInputs& request) {
  const Cli& cli = *request.cli;
  // The first match wins: an interactive run given --session-log gets a log in that folder and no
  // pruning. The outer optional tells whether the option was given, the inner one whether it had a
  // folder.
  if (cli.session_log) return Placement{cli.session_log->value_or(request.logs_folder), true, false};
  if (request.interactive || cli.resume) return Placement{request.logs_folder / "replays", false, true};
  return std::nullopt;
}

}  // namespace

std::vector<std::string> effective_command_line(std::span<const std::string> arguments, const Path& data_dir) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Index 0 is the program's name and is kept whatever it says. A trailing --data-dir without a
    // value is dropped too: with four arguments, i goes from 3 to 4 to 5 and the loop ends.
    if (i > 0 && arguments[i] == "--data-dir") {
      ++i;  // and its value
      continue;
    }
    if (i > 0 && arguments[i].starts_with("--data-dir=")) continue;
    out.push_back(arguments[i]);
  }
  out.push_back("--data-dir");
  out.push_back(display(data_dir));
  return out;
}

std::expected<void, std::error_code> prune_replays(const Path& folder, const std::optional<Path>& keep) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(ec);

  std::string kept_stem;
  if (keep) {
    const Path keep_folder = keep->parent_path().empty() ? Path(".") : keep->parent_path();
    std::error_code ignored;
    // equivalent compares the folders as the file system sees them, so a relative and an absolute
    // spelling match. When they differ, kept_stem stays empty and protects nothing.
    if (fs::equivalent(keep_folder, folder, ignored)) kept_stem = Path(keep->filename()).replace_extension().string();
  }
  constexpr std::string_view REPLAY = ".replay";
  std::set<std::string> stems;  // in ascending byte order: oldest first
  for (const auto& name : names) {
    if (name.size() > REPLAY.size() && name.ends_with(REPLAY) && qel_core::is_utf8(name)) {
      stems.insert(name.substr(0, name.size() - REPLAY.size()));
    }
  }
  if (stems.size() <= KEPT_EARLIER_REPLAYS) return {};
  // With 12 runs the excess is 3 and the three oldest go. The kept run is passed over without
  // lowering the excess, so the next oldest goes in its place: with 11 runs and the oldest kept,
  // the second and third are removed and 9 remain.
  std::size_t excess = stems.size() - KEPT_EARLIER_REPLAYS;
  for (const auto& stem : stems) {
    if (excess == 0) break;
    if (stem == kept_stem) continue;
    --excess;
    // The dot keeps runs of the same second apart: pruning run-20250101-120000 takes its .log and
    // .saves but leaves run-20250101-120000-2.replay.
    const std::string prefix = stem + ".";
    for (const auto& name : names) {
      if (!name.starts_with(prefix)) continue;
      const Path entry = folder / name;
      // The entry's own type decides, so a link to a folder is removed as a link and its target is
      // left alone.
      const fs::file_status status = fs::symlink_status(entry, ec);
      if (!ec) {
        if (fs::is_directory(status)) {
          fs::remove_all(entry, ec);
        } else {
          fs::remove(entry, ec);
        }
      }
      if (ec) return {};  // the run goes on with what is left
    }
  }
  return {};
}

std::expected<SessionFiles, std::error_code> reserve_session_files(const Path& folder, const std::string& stamp) {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    SessionFiles files = SessionFiles::create(folder, name);
    // A log without a replay still holds its name, so both are checked. Creating the replay is
    // what claims the name: when another run was faster the loop goes on to n + 1, while a real
    // error ends it.
    if (taken(files.log)) continue;
    auto created = create_new(files.replay);
    if (!created) return std::unexpected(created.error());
    if (*created) return files;
  }
}

std::vector<std::string> session_log_header(const HeaderFacts& facts) {
  std::string replay = "Replay: " + display(facts.files->replay);
  if (facts.replaying) replay += " (this run replays " + display(*facts.replaying) + ")";
  return {
      "Kalto port session log",
      "Started: " + facts.stamp + " (local)",
      executable_line(),
      "Command line: " + json_string_array(facts.command_line),
      "Data folder: " + display(facts.data_dir),
      std::move(replay),
      "Settings and saves the run starts from: " + display(facts.files->settings) + " and " +
          display(facts.files->saves),
      platform_line(),
  };
}

std::expected<void, std::string> copy_start_state(const Path& start, const SessionFiles& files) {
  auto text = read_text(start);
  if (!text) return std::unexpected(text.error());
  // The copy is written out again, which walks it recursively: a file nested
  // deeper than a start state goes is refused first, as its reader refuses it.
  namespace json_guard = qel_core::json_guard;
  if (auto deep = json_guard::too_deep(*text, probe::START_STATE_MAX_DEPTH)) return std::unexpected(std::move(*deep));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_guard::excerpt(e.what(), json_guard::MESSAGE_BYTES));
  }
  // The save is the member "save", or the first member of the array form.
  nlohmann::json* save = nullptr;
  if (doc.is_object()) {
    if (auto found = doc.find("save"); found != doc.end()) save = &*found;
  } else if (doc.is_array() && !doc.empty()) {
    save = &doc.front();
  }
  if (save != nullptr && save->is_string()) {
    // Relative to the start state's folder; an absolute path stays as it is.
    const Path source = start.parent_path() / Path(save->get<std::string>());
    std::error_code ec;
    // Copied before the JSON is opened, so a save that cannot be copied makes the function return
    // without touching start_json.
    fs::copy_file(source, files.start_save, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
    *save = files.start_save.filename().string();
  }
  // Members come out in ascending order of their names.
  const std::string out = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::ofstream file(files.start_json, std::ios::binary | std::ios::trunc);
  // flush brings a failed buffered write, such as one on a full disk, to light here; the stream's
  // destructor would swallow it.
  if (!file || !file.write(out.data(), static_cast<std::streamsize>(out.size())) || !file.flush()) {
    return std::unexpected(last_error().message());
  }
  return {};
}

std::expected<SessionRecording, RecordingFailure> set_up_recording(const RecordingInputs& request) {
  SessionRecording recording;
  if (request.replaying) {
    recording.command_line.assign(request.replayed_command_line.begin(), request.replayed_command_line.end());
  } else {
    recording.command_line = effective_command_line(request.arguments, request.data_dir);
  }
  const auto where = placement(request);
  if (!where) return recording;

  const std::string stamp = session_log::local_stamp();
  if (where->pruned) {
    std::expected<SessionFiles, std::error_code> files = std::unexpected(std::error_code());
    if (auto pruned = prune_replays(where->folder, request.replaying); !pruned) {
      files = std::unexpected(pruned.error());
    } else {
      files = reserve_session_files(where->folder, stamp);
    }
    if (!files) {
      fmt::print(stderr, "This run keeps no replay: {}\n", files.error().message());
      return recording;
    }
    recording.files = std::move(*files);
  } else {
    // The folder is named, given or not: the default one lies beside the executable.
    const auto failed = [&](const std::error_code& error) {
      return "--session-log " + display(where->folder) + ": " + error.message();
    };
    std::error_code ec;
    fs::create_directories(where->folder, ec);
    if (ec) return std::unexpected(RecordingFailure{failed(ec), std::nullopt});
    auto files = reserve_session_files(where->folder, stamp);
    if (!files) return std::unexpected(RecordingFailure{failed(files.error()), std::nullopt});
    recording.files = std::move(*files);
    // The header names the reserved files, so it can be built only after recording.files is set.
    // The facts hold a pointer to them and a span over command_line, and both outlive the call.
    const auto header =
        session_log_header({stamp, recording.command_line, request.data_dir, &*recording.files, request.replaying});
    auto log = session_log::SessionLog::start(recording.files->log, header);
    if (!log) return std::unexpected(RecordingFailure{failed(log.error()), std::nullopt});
    recording.log = std::move(*log);
  }

  // Both branches above have set recording.files by now or returned. A log already started travels
  // with the failure, since recording itself is destroyed on return.
  if (request.cli->start) {
    if (auto copied = copy_start_state(*request.cli->start, *recording.files); !copied) {
      return std::unexpected(RecordingFailure{"--start " + display(*request.cli->start) + ": " + copied.error(),
                                              std::move(recording.log)});
    }
  }
  return recording;
}

}  // namespace qel_game::play
