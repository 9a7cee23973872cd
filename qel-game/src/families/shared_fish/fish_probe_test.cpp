// Fish and sharks in the real program: the sample's fish world (level 41)
// holds two schooling fish and a shark in the sea by the player's arrival.
// Headless on a fixed step, each fish swims off from where it was placed,
// no fish stops, and the run is the same every time.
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
constexpr int SCHOOLING_FISH = 22;
constexpr int SHARK = 25;
constexpr int FRAMES = 250;
constexpr std::int64_t SWUM_OFF_RAW = 256;

TEST(FishProbe, SchoolingFishSwimOffAndTheRunIsTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto first = testkit::play_sample_level(game, dir, FISH_LEVEL, FRAMES, "a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("Fish entity"), std::string::npos) << first.out;
  EXPECT_EQ(first.err.find("Fish entity"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto fish = testkit::actor_travel(frames, [](std::int64_t type) { return type == SCHOOLING_FISH; });
  ASSERT_EQ(fish.size(), 2u);
  EXPECT_EQ(testkit::actor_travel(frames, [](std::int64_t type) { return type == SHARK; }).size(), 1u);
  for (const auto& [id, t] : fish) {
    // Logged in the last frame, away from where it began.
    bool in_last = false;
    for (const testkit::LoggedActor& a : frames.back()) in_last = in_last || a.id == id;
    ASSERT_TRUE(in_last) << "fish " << id;
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, SWUM_OFF_RAW * SWUM_OFF_RAW) << "fish " << id;
  }

  const auto second = testkit::play_sample_level(game, dir, FISH_LEVEL, FRAMES, "b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_probe_test
