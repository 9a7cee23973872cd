#include "testkit/actor_log_probe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "testkit/text_file.hpp"

namespace testkit {

namespace {

// A headless run on the fixed step from `from` (the level or the start file).
ProcessResult alp_play(const SampleGame& game, const TempDir& dir, const std::vector<std::string>& from, int frames,
                       const std::string& actor_log, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{game.executable.string(), "--no-launcher", "--hidden", "--settings",
                                (dir / "settings").string(), "--data-dir", game.sample.string()};
  argv.insert(argv.end(), from.begin(), from.end());
  for (const std::string& a : {std::string("--frames"), std::to_string(frames), std::string("--fixed-step-micros"),
                               std::string("20000"), std::string("--actor-log"), actor_log}) {
    argv.push_back(a);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The run gets the test's directory, so relative log names such as a.actors end up where
  // differing_log and play_sample_probe_twice look for them.
  return run_process(argv, {}, dir.path());
}

}  // namespace

ProcessResult play_sample_level(const SampleGame& game, const TempDir& dir, int level, int frames,
                                const std::string& actor_log, const std::vector<std::string>& extra) {
  return alp_play(game, dir, {"--level", std::to_string(level)}, frames, actor_log, extra);
}

ProcessResult play_sample_start(const SampleGame& game, const TempDir& dir, const std::filesystem::path& start,
                                int frames, const std::string& actor_log, const std::vector<std::string>& extra) {
  return alp_play(game, dir, {"--start", start.string()}, frames, actor_log, extra);
}

ProcessResult play_sample_probe(const SampleGame& game, const TempDir& dir, const std::string& start,
                                const std::string& keys, int frames, const std::string& name,
                                const std::vector<std::string>& extra) {
  std::vector<std::string> arguments{"--input-replay", (game.sample / "probes" / keys).string(), "--event-log",
                                     name + ".events"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return play_sample_start(game, dir, game.sample / "probes" / start, frames, name + ".actors", arguments);
}

std::string after_log_header(const std::string& text) {
  const std::size_t end = text.find('\n');
  // With no newline there is at most a header, so the result is empty; "h\nx\ny" gives "x\ny".
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

bool event_log_disposes(const std::string& events, std::int64_t id) {
  const std::vector<std::string> lines = lines_of(events);
  // An empty list has no header to step over, and begin() + 1 would then lie past the end.
  return std::any_of(lines.begin() + (lines.empty() ? 0 : 1), lines.end(), [&](const std::string& line) {
    if (line.empty()) return false;
    const nlohmann::json event = nlohmann::json::parse(line);
    // An event without an id reads as -1 and so matches no other id.
    return event.value("ev", "") == "dispose" && event.value("id", std::int64_t{-1}) == id;
  });
}

TypePresence event_log_presence(const std::string& events, std::int64_t type) {
  TypePresence seen;
  const std::vector<std::string> lines = lines_of(events);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const nlohmann::json event = nlohmann::json::parse(lines[i]);
    if (event.value("type", std::int64_t{-1}) != type) continue;
    const std::string ev = event.value("ev", "");
    // The frame is read without a default, so spawn and dispose events of this type must carry a
    // numeric one.
    if (ev == "spawn") seen.spawned.push_back(event["frame"].get<std::int64_t>());
    if (ev == "dispose") seen.disposed.push_back(event["frame"].get<std::int64_t>());
  }
  return seen;
}

std::int64_t raw_axis_distance(std::int64_t a, std::int64_t b) {
  // Masking makes the difference wrap: 10 - 65530 becomes 16. The opposite order gives 65520,
  // which the next line folds back to 16, so the result is symmetric and at most 0x8000.
  const std::int64_t d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

std::vector<std::vector<LoggedActor>> logged_frames(const std::vector<std::string>& lines) {
  std::vector<std::vector<LoggedActor>> frames;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const nlohmann::json frame = nlohmann::json::parse(lines[i]);
    // A frame is added even when its actor list is empty, so that indices keep counting logged
    // frames.
    std::vector<LoggedActor>& actors = frames.emplace_back();
    for (const auto& a : frame["actors"]) {
      // Elements 0 to 4 are required; a sixth that is absent or not a number leaves the health
      // empty.
      actors.push_back({a[0].get<std::int64_t>(), a[1].get<std::int64_t>(), a[2].get<std::int64_t>(),
                        a[3].get<std::int64_t>(), a[4].get<std::int64_t>(),
                        a.size() > 5 && a[5].is_number() ? std::optional(a[5].get<std::int64_t>()) : std::nullopt});
    }
  }
  return frames;
}

std::expected<std::vector<std::vector<LoggedActor>>, std::string> play_sample_probe_twice(
    const SampleGame& game, const TempDir& dir, const std::string& start, const std::string& keys, int frames) {
  // Both runs share one directory, so the names keep their logs apart. A failure of "a" returns
  // before "b" is played.
  for (const char* name : {"a", "b"}) {
    const ProcessResult run = play_sample_probe(game, dir, start, keys, frames, name);
    if (run.exit_code != 0) return std::unexpected(std::string("run ") + name + " failed: " + run.err);
  }
  if (const auto differs = differing_log(dir, "a", "b", {".actors", ".events"})) {
    return std::unexpected("the runs differ: " + *differs);
  }
  return logged_frames(lines_of(read_text(dir / "a.actors")));
}

std::map<std::int64_t, ActorTravel> actor_travel(const std::vector<std::vector<LoggedActor>>& frames,
                                                 const std::function<bool(std::int64_t type)>& chosen) {
  std::map<std::int64_t, ActorTravel> travel;
  if (frames.empty()) return travel;
  for (const LoggedActor& a : frames.front()) {
    // Only first-frame actors get an entry; the start position doubles as the end position until a
    // later frame replaces it.
    if (chosen(a.type)) travel[a.id] = {a.type, a.x, a.z, 0, a.x, a.z};
  }
  for (std::size_t f = 1; f < frames.size(); ++f) {
    for (const LoggedActor& a : frames[f]) {
      // find is used rather than operator[], which would add actors that first appear later.
      const auto found = travel.find(a.id);
      if (found == travel.end()) continue;
      ActorTravel& t = found->second;
      // The farthest is the larger single-axis distance, not the diagonal: 30 on x and 40 on z
      // count as 40.
      t.farthest = std::max({t.farthest, raw_axis_distance(a.x, t.x), raw_axis_distance(a.z, t.z)});
      t.end_x = a.x;
      t.end_z = a.z;
    }
  }
  return travel;
}

std::optional<std::string> differing_log(const TempDir& dir, const std::string& first, const std::string& second,
                                         const std::vector<std::string>& suffixes) {
  for (const std::string& suffix : suffixes) {
    if (after_log_header(read_text(dir / (first + suffix))) != after_log_header(read_text(dir / (second + suffix)))) {
      return suffix;
    }
  }
  return std::nullopt;
}

HealthHistory health_history(const std::vector<std::vector<LoggedActor>>& frames, std::int64_t type) {
  HealthHistory history;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (const LoggedActor& actor : frames[f]) {
      // The first matching actor with a health fixes history.id; from then on others of the same
      // type are ignored.
      if (actor.type != type || !actor.health || (history.id && actor.id != *history.id)) continue;
      history.id = actor.id;
      history.last_frame = f;
      // Only changes are stored: 50, 50, 30, 50 becomes 50, 30, 50. last_frame above still
      // advances when the value stays the same.
      if (history.values.empty() || history.values.back() != *actor.health) history.values.push_back(*actor.health);
    }
  }
  return history;
}

// This reads program output, not a log, so no header line is skipped.
std::vector<std::string> shot_drain_lines(const std::string& text) {
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(text))
    if (line.find(": drained ") != std::string::npos || line.find("shot drain stopped") != std::string::npos)
      kept.push_back(line);
  return kept;
}

}  // namespace testkit
