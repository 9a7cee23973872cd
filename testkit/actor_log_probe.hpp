#pragma once

// Headless runs of the shipped game on the sample installation, and what a
// test reads back from their actor logs: who stood where in the first frame,
// and how far each of them got. A family's probe test plays its world twice
// and asks that both runs log the same frames.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.hpp"

namespace testkit {

// The game and the sample it plays, as the test program was built with them.
struct SampleGame {
  std::filesystem::path executable;
  std::filesystem::path sample;
};

// One run: `level` for `frames` frames on the fixed 20 ms step, hidden, with
// its settings and logs in `dir`; `actor_log` names the actor log there and
// `extra` adds arguments (an event log, a start file, a keys file).
ProcessResult play_sample_level(const SampleGame& game, const TempDir& dir, int level, int frames,
                                const std::string& actor_log, const std::vector<std::string>& extra = {});

// The same run from a start file, which names the level itself.
ProcessResult play_sample_start(const SampleGame& game, const TempDir& dir, const std::filesystem::path& start,
                                int frames, const std::string& actor_log, const std::vector<std::string>& extra = {});

// A probe run: the sample's probe start file `start` with its keys file
// `keys` replayed (both named in the sample's probes folder), its actors
// logged to `name`.actors and its events to `name`.events in `dir`; `extra`
// adds arguments. A probe plays it as "a" and "b" and compares the two.
ProcessResult play_sample_probe(const SampleGame& game, const TempDir& dir, const std::string& start,
                                const std::string& keys, int frames, const std::string& name,
                                const std::vector<std::string>& extra = {});

// A log's text after its header line: the part two runs must share.
std::string after_log_header(const std::string& text);

// The first of the logs `first` + suffix and `second` + suffix in `dir`, by
// `suffixes`, whose frames differ (the headers aside); none when all agree.
std::optional<std::string> differing_log(const TempDir& dir, const std::string& first, const std::string& second,
                                         const std::vector<std::string>& suffixes);

// Whether an event log's lines (the header skipped) record the disposal of entity `id`.
bool event_log_disposes(const std::string& events, std::int64_t id);

// The frames of an event log in which entities of `type` appeared and went.
struct TypePresence {
  std::vector<std::int64_t> spawned;
  std::vector<std::int64_t> disposed;
};
TypePresence event_log_presence(const std::string& events, std::int64_t type);

// The distance between two raw coordinates on one wrapping 16-bit axis.
std::int64_t raw_axis_distance(std::int64_t a, std::int64_t b);

// One actor of an actor-log frame.
struct LoggedActor {
  std::int64_t id = 0;
  std::int64_t type = 0;
  std::int64_t x = 0, y = 0, z = 0;
  std::optional<std::int64_t> health;  // none when the log gives none
};

// An actor of the first frame: its type, where it stood, the farthest it got
// from there on x or z in any later frame, and where it was last logged.
struct ActorTravel {
  std::int64_t type = 0;
  std::int64_t x = 0, z = 0;
  std::int64_t farthest = 0;
  std::int64_t end_x = 0, end_z = 0;
};

// The actors of each frame of an actor log's lines (the header skipped).
std::vector<std::vector<LoggedActor>> logged_frames(const std::vector<std::string>& lines);

// The sample's probe `start` with `keys` played twice for `frames` frames in
// `dir` (runs "a" and "b"): the frames of run a's actor log, or why not (a
// run that failed, or actor or event logs that differ between the runs).
std::expected<std::vector<std::vector<LoggedActor>>, std::string> play_sample_probe_twice(
    const SampleGame& game, const TempDir& dir, const std::string& start, const std::string& keys, int frames);

// The travel of each first-frame actor whose type `chosen` picks, by id.
std::map<std::int64_t, ActorTravel> actor_travel(const std::vector<std::vector<LoggedActor>>& frames,
                                                 const std::function<bool(std::int64_t type)>& chosen);

// The health of the first logged actor of `type` that logs one: each value
// it takes, in the order it takes them, and the last frame it is logged in.
struct HealthHistory {
  std::optional<std::int64_t> id;  // none: no such actor logs a health
  std::vector<std::int64_t> values;
  std::size_t last_frame = 0;
};
HealthHistory health_history(const std::vector<std::vector<LoggedActor>>& frames, std::int64_t type);

// The lines of a run's output that report a shot drain: each drain and each
// drain that stopped.
std::vector<std::string> shot_drain_lines(const std::string& text);

}  // namespace testkit
