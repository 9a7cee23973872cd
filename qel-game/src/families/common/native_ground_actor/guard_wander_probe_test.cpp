// The guard wander in the real program: the first world of the sample holds
// one type-33 guard on land, far from the craft's start, whose birth chooses
// the guard behaviour. In 300 frames it walks off its spawn toward the points
// it draws around it, and the run is the same every time, headless on a
// fixed step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_ground_actor::guard_wander_probe_test {
namespace {

constexpr std::int64_t GUARD_TYPE = 33;
constexpr int FRAMES = 300;
constexpr std::int64_t LEFT_SPAWN_RAW = 64;

TEST(GuardWanderProbe, TheFirstWorldsGuardLeavesItsSpawnTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, 13, FRAMES, name + ".actors", {"--event-log", name + ".events"});
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto travel = testkit::actor_travel(frames, [](std::int64_t type) { return type == GUARD_TYPE; });
  ASSERT_EQ(travel.size(), 1u) << "one guard in frame 1";
  const auto& [id, guard] = *travel.begin();
  EXPECT_GT(guard.farthest, LEFT_SPAWN_RAW) << "guard " << id << " from (" << guard.x << ", " << guard.z << ") to ("
                                            << guard.end_x << ", " << guard.end_z << ")";
  for (const auto& frame : frames) {
    std::size_t guards = 0;
    for (const testkit::LoggedActor& actor : frame) guards += actor.id == id ? 1 : 0;
    EXPECT_EQ(guards, 1u) << "the guard is in every frame";
  }

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")),
            testkit::after_log_header(testkit::read_text(dir / "a.actors")));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")),
            testkit::after_log_header(testkit::read_text(dir / "a.events")));
}

}  // namespace
}  // namespace qel_game::native_ground_actor::guard_wander_probe_test
