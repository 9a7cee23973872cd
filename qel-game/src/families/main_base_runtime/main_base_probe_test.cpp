// The Main Base in the real program: the sample's probe files put the craft in
// front of the first world's base with its fire and thrust held, and the base
// goes through its whole loss, headless on a fixed step, and then its abort.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::main_base_runtime::main_base_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int MAIN_BASE_TYPE_ID = 6;
constexpr int PERSON_TYPE_ID = 9;
constexpr std::int64_t FRESH = 99999;
constexpr std::int64_t RESTORED = 10'000'000;
// The long-form progressive death: 3,200,000 µs of 20,000 µs frames.
constexpr int DEATH_FRAMES = 160;

struct BaseFrame {
  int frame = 0;
  std::int64_t health = 0;
  std::tuple<std::int64_t, std::int64_t, std::int64_t> position;
};

// The base's line of every frame of an actor log, after its header line.
std::vector<BaseFrame> base_frames(const std::string& log) {
  std::vector<BaseFrame> frames;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] != MAIN_BASE_TYPE_ID) continue;
      frames.push_back({json["frame"].get<int>(), actor[5].get<std::int64_t>(),
                        {actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(), actor[4].get<std::int64_t>()}});
    }
  }
  return frames;
}

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The Main Base probe played for `frames` frames into the actor log `log`,
// with its own settings folder.
testkit::ProcessResult play_main_base_probe(const testkit::TempDir& dir, const std::string& frames,
                                            const std::string& log) {
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / ("settings-" + log)).string(),
                               "--data-dir", sample.string(), "--frames", frames, "--fixed-step-micros", "20000",
                               "--start", (sample / "probes" / "main-base.start.json").string(), "--input-replay",
                               (sample / "probes" / "main-base.keys.json").string(), "--actor-log", log},
                              {}, dir.path());
}

TEST(MainBaseProbe, HeldFireBringsTheBaseDownThroughItsProgressiveDeath) {
  testkit::TempDir dir;
  const auto play = [&](const std::string& log) { return play_main_base_probe(dir, "450", log); };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<BaseFrame> frames = base_frames(log);
  ASSERT_EQ(frames.size(), 450u) << "one Main Base in every frame";

  // Fresh, worn down by the shots, restored by the lethal hit, spent when its
  // staged explosions end; in the same place all along.
  EXPECT_EQ(frames.front().health, FRESH);
  std::optional<int> lethal;
  std::optional<int> spent;
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> places;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    places.insert(frames[i].position);
    if (i == 0) continue;
    const BaseFrame& before = frames[i - 1];
    const BaseFrame& now = frames[i];
    if (!lethal) {
      if (now.health == RESTORED) {
        lethal = now.frame;
      } else {
        EXPECT_LE(now.health, before.health) << "frame " << now.frame;
      }
      continue;
    }
    if (!spent && now.health == 0) spent = now.frame;
    if (spent) {
      EXPECT_EQ(now.health, 0) << "frame " << now.frame;
    }
  }
  ASSERT_TRUE(lethal.has_value()) << "the base never took its lethal hit";
  EXPECT_LT(frames[static_cast<std::size_t>(*lethal - 2)].health, FRESH) << "hurt before the lethal hit";
  ASSERT_TRUE(spent.has_value()) << "the base's progressive death never ended";
  EXPECT_EQ(*spent - *lethal, DEATH_FRAMES);
  EXPECT_EQ(places.size(), 1u) << "the base never moves";

  // The same run again logs the same actors.
  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

// One actor of an actor log's frame: where it stands and its health.
struct LoggedActor {
  std::int64_t type = 0;
  std::tuple<std::int64_t, std::int64_t, std::int64_t> position;
  nlohmann::json health;
};

// Every frame of an actor log after its header line, by frame number: each
// frame's actors by id.
std::map<int, std::map<std::int64_t, LoggedActor>> logged_frames(const std::string& log) {
  std::map<int, std::map<std::int64_t, LoggedActor>> frames;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    auto& actors = frames[json["frame"].get<int>()];
    for (const auto& actor : json["actors"]) {
      actors[actor[0].get<std::int64_t>()] = {
          actor[1].get<std::int64_t>(),
          {actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(), actor[4].get<std::int64_t>()},
          actor[5]};
    }
  }
  return frames;
}

// The base's death ends in the frame whose sweep aborts the level: every
// person then standing starts its 1,000 ms of exploding in that same frame,
// moves, and is gone within 80 frames, while the spent base still stands.
TEST(MainBaseProbe, TheBasesAbortExplodesEveryStandingPersonWhileTheBaseStands) {
  constexpr int FRAMES = 700;
  constexpr int GONE_WITHIN = 80;
  testkit::TempDir dir;
  const auto first = play_main_base_probe(dir, std::to_string(FRAMES), "a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto frames = logged_frames(log);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  // The terminal frame: the first in which the base, restored by its lethal
  // hit, reads spent.
  std::optional<int> terminal;
  bool restored = false;
  for (const auto& [frame, actors] : frames) {
    for (const auto& [id, actor] : actors) {
      if (actor.type != MAIN_BASE_TYPE_ID) continue;
      if (actor.health == RESTORED) restored = true;
      if (restored && actor.health == 0 && !terminal) terminal = frame;
    }
  }
  ASSERT_TRUE(terminal.has_value()) << "the base's death never ended";
  ASSERT_LE(*terminal + GONE_WITHIN, FRAMES);

  std::vector<std::int64_t> people;
  for (const auto& [id, actor] : frames.at(*terminal)) {
    if (actor.type != PERSON_TYPE_ID) continue;
    people.push_back(id);
    const auto& before = frames.at(*terminal - 1);
    ASSERT_TRUE(before.contains(id)) << "person " << id;
    EXPECT_GT(before.at(id).health.get<std::int64_t>(), 0) << "person " << id << " alive before the abort";
    EXPECT_EQ(actor.health, 0) << "person " << id << " explodes from the terminal frame";
  }
  ASSERT_FALSE(people.empty()) << "no person stands when the base turns terminal";

  for (const std::int64_t id : people) {
    std::optional<int> gone;
    bool moved = false;
    for (auto it = frames.upper_bound(*terminal); it != frames.end(); ++it) {
      const auto found = it->second.find(id);
      if (found == it->second.end()) {
        if (!gone) gone = it->first;
        continue;
      }
      EXPECT_FALSE(gone.has_value()) << "person " << id << " back in frame " << it->first;
      if (found->second.position != frames.at(*terminal).at(id).position) moved = true;
    }
    EXPECT_TRUE(moved) << "person " << id;
    ASSERT_TRUE(gone.has_value()) << "person " << id << " still stands at the end";
    EXPECT_LE(*gone - *terminal, GONE_WITHIN) << "person " << id;
  }
  for (const auto& [frame, actors] : frames) {
    bool base = false;
    for (const auto& [id, actor] : actors) base = base || actor.type == MAIN_BASE_TYPE_ID;
    EXPECT_TRUE(base) << "the base stands in frame " << frame;
  }

  const auto second = play_main_base_probe(dir, std::to_string(FRAMES), "b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::main_base_runtime::main_base_probe_test
