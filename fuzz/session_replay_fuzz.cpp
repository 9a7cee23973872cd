// A session replay with its companion files, from arbitrary bytes, read as
// a run given --replay-session reads it: the replay, its recorded command
// line, the private copies of its settings and saves, the settings and the
// save slots read from those copies, its start state and start save, and the
// recorded entries played back through the tape. A replay that reads is also
// written again by the recorder and must read back the same.
//
// The input is a file bundle (testkit/file_bundle.hpp): the replay, then the
// companions under the names
//   settings/NAME   the recorded settings folder (config.json, settings.json, ...)
//   saves/PATH      the recorded saves folder (Slot03, slot_3.json, retail/Slot04, ...)
//   start.json      the recorded start state
//   start-save      the save it names
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/session_log/recorder.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"
#include "qel_game/diagnostics/session_log/tape.hpp"
#include "qel_game/main/cli.hpp"
#include "qel_game/main/play/replay_preparation.hpp"
#include "qel_game/main/start_setup.hpp"
#include "qel_render/config.hpp"
#include "testkit/file_bundle.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = qel_game::session_log;
using log::ReplayEntry;

// Beyond this many entries the replay is only read, not played or written again.
constexpr std::size_t PLAYED_ENTRIES = 1 << 16;

bool plain_part(const fs::path& part) {
  const std::string text = part.string();
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// Where a bundled file goes among the replay's companions; none for a name
// the bundle does not know.
std::optional<fs::path> companion(const log::SessionFiles& files, std::string_view name) {
  if (name == "start.json") return files.start_json;
  if (name == "start-save") return files.start_save;
  const fs::path path(name);
  if (std::distance(path.begin(), path.end()) > 4) return std::nullopt;
  for (const auto& part : path)
    if (!plain_part(part)) return std::nullopt;
  const fs::path folder = *path.begin();
  const fs::path inside = path.lexically_relative(folder);
  if (inside.empty() || inside == ".") return std::nullopt;
  if (folder == "settings") return files.settings / inside;
  if (folder == "saves") return files.saves / inside;
  return std::nullopt;
}

// The entries as the recorder keeps them: a controller state equal to the
// last one kept is not written again.
std::vector<ReplayEntry> as_recorded(const std::vector<ReplayEntry>& entries) {
  std::vector<ReplayEntry> kept;
  std::optional<ReplayEntry::Controller> last;
  for (const ReplayEntry& entry : entries) {
    if (const auto* controller = std::get_if<ReplayEntry::Controller>(&entry.value)) {
      if (last == *controller) continue;
      last = *controller;
    }
    kept.push_back(entry);
  }
  return kept;
}

void written_again(const log::SessionReplay& replay, const fs::path& path) {
  std::vector<qel_game::RecordedVariable> env;
  for (const auto& [name, value] : replay.env) env.push_back({name, value});
  {
    auto recorder = log::SessionRecorder::create(path, replay.args.value(), env);
    if (!recorder) std::abort();
    for (const ReplayEntry& entry : replay.entries)
      if (!recorder->entry(entry)) std::abort();
    if (!recorder->flush()) std::abort();
  }
  const auto again = log::SessionReplay::read(path);
  if (!again || again->args != replay.args || again->env != replay.env ||
      as_recorded(again->entries) != as_recorded(replay.entries))
    std::abort();
}

// The recorded entries as a run's frames ask for them.
void play(qel_game::ReplayPlayback& playback) {
  const auto tape = log::make_tape(std::nullopt, &playback);
  std::vector<qel_game::WindowInput> events;
  std::vector<log::KeyTiming> keys;
  for (;;) {
    if (tape->replayed_frame().kind == qel_game::ReplayedClock::Kind::Ended) return;
    events.clear();
    keys.clear();
    tape->frame_input(events, keys, std::nullopt);
    (void)tape->controller(std::nullopt);
    (void)tape->intro_frame(std::nullopt, qel_game::Instant{}, 25.0f);
    if (tape->replayed_card_due()) (void)tape->card_due(false);
    if (tape->replayed_card_delta()) (void)tape->card_delta(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = fuzz::scratch_folder("session-replay") / "replays";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  const fs::path replay_path = folder / "run.replay";
  const auto files = log::SessionFiles::from_replay(replay_path);
  // A recording always keeps both folders, if empty.
  fs::create_directories(files.settings);
  fs::create_directories(files.saves);
  const testkit::BundleView bundle = testkit::split_bundle({data, size});
  testkit::write_file(replay_path, {bundle.first.begin(), bundle.first.end()});
  for (const auto& file : bundle.rest) {
    const auto path = companion(files, file.name);
    if (!path) continue;
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    // A name under one that is a file already, or over a folder, is left out.
    if (error || fs::is_directory(*path, error) || error) continue;
    testkit::write_file(*path, {file.bytes.begin(), file.bytes.end()});
  }

  qel_game::Cli live;
  live.replay_session = replay_path;
  auto prepared = qel_game::play::replay_cli(live, replay_path);
  if (!prepared) return 0;

  (void)qel_render::config::GameConfig::load_portable(prepared->cli.settings.value());
  qel_game::start_setup::SaveRequest saves;
  saves.executable = folder / "qel-game";
  saves.data_dir = folder / "data";
  saves.replay_saves = prepared->saves;
  (void)qel_game::start_setup::set_up_saves(saves);
  if (auto probe = prepared->cli.probe_run({}); probe && probe->start_state && probe->start_state->save) {
    const fs::path save = probe->start_state->save->lexically_relative(folder);
    if (fuzz::stays_inside(save)) (void)qel_game::start_setup::read_start_save(*probe->start_state->save);
  }

  if (prepared->replay.entries.size() > PLAYED_ENTRIES) return 0;
  written_again(prepared->replay, folder / "again" / "run.replay");
  qel_game::RunProbe probe;
  qel_game::play::hand_to_probe_run(std::move(*prepared), probe);
  play(probe.replay.value());
  return 0;
}
