// A fish hit in the real program: the sample's fish-hit probe parks the
// craft short of the fish world's first schooling fish, at its depth and
// facing it, and holds the gun from frame 5; a shot kills the fish, which
// dies quietly and leaves the world, and the run is the same every time,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::shared_fish::fish_hit_probe_test {
namespace {

constexpr int SCHOOLING_FISH = 22;
constexpr int SHARK = 25;
constexpr int CRAFT = 46;
constexpr int FRAMES = 150;
constexpr int FIRE_FRAME = 5;

// The health of the swimmer of `type` nearest the craft in the first frame, frame by frame while it is logged.
std::vector<std::int64_t> struck_health(const std::vector<std::vector<testkit::LoggedActor>>& frames, int type) {
  const auto& first = frames.front();
  const auto craft = std::ranges::find(first, CRAFT, &testkit::LoggedActor::type);
  if (craft == first.end()) return {};
  std::optional<std::int64_t> fish;
  std::int64_t nearest = INT64_MAX;
  for (const testkit::LoggedActor& a : first) {
    if (a.type != type) continue;
    const std::int64_t dx = testkit::raw_axis_distance(a.x, craft->x);
    const std::int64_t dz = testkit::raw_axis_distance(a.z, craft->z);
    if (dx * dx + dz * dz < nearest) {
      nearest = dx * dx + dz * dz;
      fish = a.id;
    }
  }
  std::vector<std::int64_t> health;
  for (const auto& frame : frames) {
    const auto at = std::ranges::find(frame, fish.value_or(-1), &testkit::LoggedActor::id);
    if (at == frame.end() || !at->health) break;
    health.push_back(*at->health);
  }
  return health;
}

// Plays the probe's start file twice with the fish-hit keys, each run exiting
// 0 and both logging the same; gives the first run's frames.
std::vector<std::vector<testkit::LoggedActor>> play_probe_twice(const char* start_file, int frames) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto probe = game.sample / "probes";
  const std::vector<std::string> keys{"--input-replay", (probe / "fish-hit.keys.json").string()};
  const auto first = testkit::play_sample_start(game, dir, probe / start_file, frames, "a.actors", keys);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto second = testkit::play_sample_start(game, dir, probe / start_file, frames, "b.actors", keys);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  return testkit::logged_frames(testkit::lines_of(log));
}

TEST(FishHitProbe, TheCraftsShotsHurtTheFishTheSameEveryRun) {
  const auto frames = play_probe_twice("fish-hit.start.json", FRAMES);
  ASSERT_FALSE(frames.empty());
  const std::vector<std::int64_t> health = struck_health(frames, SCHOOLING_FISH);
  ASSERT_GT(health.size(), static_cast<std::size_t>(FIRE_FRAME));
  // Whole until the gun fires; a shot kills it, and it leaves the world.
  EXPECT_GT(health.front(), 0);
  EXPECT_EQ(health.at(FIRE_FRAME - 1), health.front());
  EXPECT_EQ(health.back(), 0) << "the shots never reached the fish";
  EXPECT_LT(health.size(), static_cast<std::size_t>(FRAMES));
}

// The shark-death probe: the craft a world unit short of the shark, firing.
// The killed shark flips over and dies, staying in the world (at health 0)
// for its dying frames, and then leaves it; the same every run.
TEST(FishHitProbe, AKilledSharkDiesUnderItsDyingFramesTheSameEveryRun) {
  constexpr int SHARK_FRAMES = 500;
  const auto frames = play_probe_twice("shark-death.start.json", SHARK_FRAMES);
  ASSERT_FALSE(frames.empty());
  const std::vector<std::int64_t> health = struck_health(frames, SHARK);
  ASSERT_GT(health.size(), static_cast<std::size_t>(FIRE_FRAME));
  EXPECT_GT(health.front(), 0);
  const auto dead = std::ranges::find(health, 0);
  ASSERT_NE(dead, health.end()) << "the shots never killed the shark";
  // Dying for more than a few frames, then gone before the run ends.
  EXPECT_GT(health.end() - dead, 50);
  EXPECT_LT(health.size(), static_cast<std::size_t>(SHARK_FRAMES));
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_hit_probe_test
