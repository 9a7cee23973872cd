// A smart bomb in the real program: the sample's SmartBombs save throws one
// bomb at frame 40 from before the first world's Main Base; it bursts close
// enough to the craft that the blast takes the craft's hull, the same in two
// runs, headless on a fixed step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::world_rules::smart_bomb_probe_test {
namespace {

constexpr int FRAMES = 100;
constexpr int THROWN_AT = 40;
// The craft's full hull, which it enters the world with.
constexpr std::int64_t FULL_HULL = 40'000;

struct HealthChange {
  std::int64_t frame = 0;
  std::int64_t health = 0;
};

// The frames in which the craft's health differs from the frame before.
std::vector<HealthChange> health_changes(const std::string& events) {
  std::vector<HealthChange> changes;
  std::optional<std::int64_t> last;
  for (const std::string& line : testkit::lines_of(testkit::after_log_header(events))) {
    const auto json = nlohmann::json::parse(line);
    if (json.value("ev", "") != "player") continue;
    const auto health = json["health"].get<std::int64_t>();
    if (last && *last != health) changes.push_back({json["frame"].get<std::int64_t>(), health});
    last = health;
  }
  return changes;
}

TEST(SmartBombProbe, ABombThrownBeforeTheCraftBurstsWithinReachAndTakesItsHullTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& run) {
    const auto done = testkit::play_sample_probe(game, dir, "smart-bombs.start.json", "smart-bombs.keys.json", FRAMES,
                                                 run, {"--verbose"});
    EXPECT_EQ(done.exit_code, 0) << done.err;
    // The burst reaches actors of the scheduler too.
    EXPECT_NE(done.err.find("Dynamic radial: accepted "), std::string::npos) << done.err;
  };
  play("a");
  const std::vector<HealthChange> changes = health_changes(testkit::read_text(dir / "a.events"));
  ASSERT_FALSE(changes.empty()) << "the blast never reached the craft";
  EXPECT_GT(changes.front().frame, THROWN_AT);
  EXPECT_LT(changes.front().health, FULL_HULL);
  play("b");
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".events", ".actors"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::world_rules::smart_bomb_probe_test
