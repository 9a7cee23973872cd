#pragma once

// A shooting family's probe: its world played twice by the shipped game,
// verbose, on the sample installation. Both runs must exit 0 and log the same
// frames, events and drain lines; the test then reads how far each shooter
// got and what the first run drained. Header only, for the game's test
// program (it names the game and sample tool that program is built with).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace testkit {

struct DrainedRun {
  std::map<std::int64_t, ActorTravel> shooters;  // by id
  std::vector<std::string> drains;              // the drain lines, in order
  std::string err;
};

// The lines of a run's standard error that tell of its shot drains.
inline std::vector<std::string> drain_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(err)) {
    if (line.starts_with("Playing entity ") || line.find("shot drain") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// `level` played twice for `frames` frames; the shooters are the actors whose
// type `is_shooter` accepts. Empty when a run fails (the failure is reported).
inline DrainedRun play_level_twice_for_drains(int level, int frames,
                                              const std::function<bool(std::int64_t)>& is_shooter) {
  TempDir dir;
  const SampleGame game{QEL_GAME_EXE, sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return play_sample_level(game, dir, level, frames, name + ".actors", {"--verbose", "--event-log", name + ".events"});
  };
  const auto a = play("a");
  EXPECT_EQ(a.exit_code, 0) << a.err;
  const auto b = play("b");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  if (a.exit_code != 0 || b.exit_code != 0) return {};
  for (const char* log : {".actors", ".events"}) {
    EXPECT_EQ(after_log_header(read_text(dir / (std::string("b") + log))),
              after_log_header(read_text(dir / (std::string("a") + log))))
        << log;
  }
  DrainedRun run;
  run.drains = drain_lines(a.err);
  run.err = a.err;
  EXPECT_EQ(drain_lines(b.err), run.drains);
  const auto logged = logged_frames(lines_of(read_text(dir / "a.actors")));
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(frames));
  run.shooters = actor_travel(logged, is_shooter);
  return run;
}

}  // namespace testkit
