// The infection-spreading creatures in the real program: the first world of
// the sample holds three type-109 creatures of the type-31 family on land,
// whose births choose the Defecate Morbex behaviour. In 600 frames each one
// walks away from where it was born, and the run is the same every time,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_ground_actor::defecate_probe_test {
namespace {

constexpr int CREATURE_TYPE = 109;
constexpr int FRAMES = 600;
constexpr std::int64_t LEFT_SPAWN_RAW = 256;

TEST(DefecateProbe, TheFirstWorldsInfectingCreaturesLeaveTheirSpawns) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, 13, FRAMES, name + ".actors", {"--event-log", name + ".jsonl"});
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_GE(lines.size(), 3u);
  const auto travel =
      testkit::actor_travel(testkit::logged_frames(lines), [](std::int64_t type) { return type == CREATURE_TYPE; });
  ASSERT_EQ(travel.size(), 3u);
  for (const auto& [id, t] : travel) {
    EXPECT_TRUE(testkit::raw_axis_distance(t.end_x, t.x) > LEFT_SPAWN_RAW ||
                testkit::raw_axis_distance(t.end_z, t.z) > LEFT_SPAWN_RAW)
        << "creature " << id << " from (" << t.x << ", " << t.z << ") to (" << t.end_x << ", " << t.end_z << ")";
  }
  EXPECT_EQ(first.err.find("live class4 terrain writer"), std::string::npos) << first.err;

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")),
            testkit::after_log_header(testkit::read_text(dir / "a.actors")));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.jsonl")),
            testkit::after_log_header(testkit::read_text(dir / "a.jsonl")));
}

}  // namespace
}  // namespace qel_game::native_ground_actor::defecate_probe_test
