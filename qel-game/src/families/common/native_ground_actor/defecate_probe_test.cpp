// The infection-spreading creatures in the real program: the first world of
// the sample holds three type-109 creatures of the type-31 family on land,
// whose births choose the Defecate Morbex behaviour. In 600 frames each one
// walks away from where it was born, and the run is the same every time,
// headless on a fixed step. A craft flying low over their ground sees the
// trail of infected cells one of them left.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_render/gl_backend/golden_frames.hpp"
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

// The craft starts east of the creatures' spawns and flies west, its thrust
// held; at frame 600 the software renderer's frame shows the purple infected
// cells along the trail a creature left, as the reviewed frame beside this
// test does, and two runs draw the same frame.
TEST(DefecateProbe, TheCraftSeesTheTrailOfInfectedCellsAFirstWorldCreatureLeft) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / "infected-path.start.json", FRAMES,
                                      name + ".actors",
                                      {"--input-replay", (game.sample / "probes" / "infected-path.keys.json").string(),
                                       "--renderer", "software", "--width", "640", "--height", "480", "--snapshot-at",
                                       std::to_string(FRAMES) + ":" + name + ".png"});
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")),
            testkit::after_log_header(testkit::read_text(dir / "a.actors")));
  EXPECT_EQ(testkit::read_text(dir / "a.png"), testkit::read_text(dir / "b.png"));

  // The creature has left its spawn, so the cells lie along a trail.
  const auto travel = testkit::actor_travel(testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors"))),
                                            [](std::int64_t type) { return type == CREATURE_TYPE; });
  ASSERT_FALSE(travel.empty());
  EXPECT_GT(travel.begin()->second.farthest, LEFT_SPAWN_RAW);

  const auto frame = qel_render::gl_backend::golden::read_png(dir / "a.png");
  ASSERT_TRUE(frame);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, std::filesystem::path(__FILE__).parent_path() / "infected_path_frame_golden.png");
}

}  // namespace
}  // namespace qel_game::native_ground_actor::defecate_probe_test
