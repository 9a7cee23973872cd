// The autobot in the real program: the sample's autobot checkpoint arrives in
// the class-0 world (level 44) with an autobot among the bodies the craft
// owns outside its hold. The world's start bears it beside the craft; the
// class-0 adoption takes it, it flies into formation at the craft's side and
// follows it, and the run is the same every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::class0_actor::autobot_probe_test {
namespace {

constexpr int FRAMES = 150;
constexpr std::int64_t AUTOBOT_TYPE = 64;
constexpr std::int64_t CRAFT_TYPE = 46;
// Its place in formation lies 350 raw units along the craft's lateral axis.
constexpr std::int64_t FORMATION_OFFSET_RAW = 300;

TEST(AutobotProbe, TheCarriedAutobotFliesBesideTheCraftTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / "autobot.start.json", FRAMES, log,
                                      {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Cargo restore: auxiliary Type64"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("Class0 entity"), std::string::npos) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto find = [](const std::vector<testkit::LoggedActor>& frame, std::int64_t type) {
    for (const testkit::LoggedActor& a : frame) {
      if (a.type == type) return std::optional(a);
    }
    return std::optional<testkit::LoggedActor>{};
  };
  const auto born = find(frames.front(), AUTOBOT_TYPE);
  const auto craft_then = find(frames.front(), CRAFT_TYPE);
  ASSERT_TRUE(born && craft_then);
  EXPECT_EQ(born->x, craft_then->x) << "it is born where the craft is";
  const auto now = find(frames.back(), AUTOBOT_TYPE);
  const auto craft_now = find(frames.back(), CRAFT_TYPE);
  ASSERT_TRUE(now && craft_now);
  EXPECT_GT(testkit::raw_axis_distance(now->x, craft_now->x), FORMATION_OFFSET_RAW) << "it stands off at the side";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

}  // namespace
}  // namespace qel_game::entity::class0_actor::autobot_probe_test
