// The Main Base in the real program: the sample's probe files put the craft in
// front of the first world's base with its fire and thrust held, and the base
// goes through its whole loss, headless on a fixed step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

TEST(MainBaseProbe, HeldFireBringsTheBaseDownThroughItsProgressiveDeath) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--frames", "450", "--fixed-step-micros", "20000",
                                 "--start", (sample / "probes" / "main-base.start.json").string(), "--input-replay",
                                 (sample / "probes" / "main-base.keys.json").string(), "--actor-log", log},
                                {}, dir.path());
  };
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

}  // namespace
}  // namespace qel_game::main_base_runtime::main_base_probe_test
