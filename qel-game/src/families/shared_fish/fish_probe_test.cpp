// Fish and sharks in the real program: the sample's fish world (level 41)
// holds two schooling fish and a shark in the sea by the player's arrival,
// its infecting fish's world (level 43) a type-37 fish whose table mixes
// Defecate Morbex with its wanders. Headless on a fixed step, each fish
// swims off from where it was placed, no fish stops, and the run is the same
// every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::shared_fish::fish_probe_test {
namespace {

constexpr int FISH_LEVEL = 41;
constexpr int INFECTING_FISH_LEVEL = 43;
constexpr int SCHOOLING_FISH = 22;
constexpr int SHARK = 25;
constexpr int INFECTING_FISH = 37;
constexpr int FRAMES = 250;
constexpr std::int64_t SWUM_OFF_RAW = 256;

// Plays `level` twice: no "Fish entity" line, every frame logged, and the
// two runs' actor and event logs the same. The first run's frames.
std::vector<std::vector<testkit::LoggedActor>> play_fish_world_twice(int level) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, level, FRAMES, name + ".actors", {"--event-log", name + ".events"});
  };
  const auto first = play("a");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("Fish entity"), std::string::npos) << first.out;
  EXPECT_EQ(first.err.find("Fish entity"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto second = play("b");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")),
            testkit::after_log_header(testkit::read_text(dir / "a.events")));
  return testkit::logged_frames(lines);
}

// Each of the `count` fish of `type` is logged in the last frame, away from where it began.
void expect_swum_off(const std::vector<std::vector<testkit::LoggedActor>>& frames, int type, std::size_t count) {
  const auto fish = testkit::actor_travel(frames, [&](std::int64_t t) { return t == type; });
  ASSERT_EQ(fish.size(), count) << "type " << type;
  for (const auto& [id, t] : fish) {
    bool in_last = false;
    for (const testkit::LoggedActor& a : frames.back()) in_last = in_last || a.id == id;
    ASSERT_TRUE(in_last) << "fish " << id;
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, SWUM_OFF_RAW * SWUM_OFF_RAW) << "fish " << id;
  }
}

TEST(FishProbe, SchoolingFishSwimOffAndTheRunIsTheSameTwice) {
  const auto frames = play_fish_world_twice(FISH_LEVEL);
  ASSERT_FALSE(frames.empty());
  expect_swum_off(frames, SCHOOLING_FISH, 2);
  EXPECT_EQ(testkit::actor_travel(frames, [](std::int64_t type) { return type == SHARK; }).size(), 1u);
}

TEST(FishProbe, TheInfectingFishSwimsOnAndTheRunIsTheSameTwice) {
  const auto frames = play_fish_world_twice(INFECTING_FISH_LEVEL);
  ASSERT_FALSE(frames.empty());
  expect_swum_off(frames, INFECTING_FISH, 1);
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_probe_test
