// The cheats in the real program: in the first world a smart bomb takes some
// of the craft's full hull, the sample's keys type the hull cheat's code and
// F11 then refills the hull, headless on a fixed step, the same in two runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::cheat_operations::cheat_probe_test {
namespace {

namespace fs = std::filesystem;

// The craft's health in every frame of an event log.
std::vector<std::int64_t> player_health(const std::string& log) {
  std::vector<std::int64_t> health;
  for (const std::string& line : testkit::lines_of(log)) {
    const auto json = nlohmann::json::parse(line);
    if (json.value("ev", "") == "player") health.push_back(json["health"].get<std::int64_t>());
  }
  return health;
}

constexpr std::int64_t FULL_HULL = 40'000;
// The frame the smart bombs' blasts have reached the craft by, before any key
// of the cheats is pressed.
constexpr std::size_t HURT_BY = 68;

// The frames at which the hull changes, after the first.
std::vector<std::size_t> changes(const std::vector<std::int64_t>& health) {
  std::vector<std::size_t> at;
  for (std::size_t i = 1; i < health.size(); ++i) {
    if (health[i] != health[i - 1]) at.push_back(i);
  }
  return at;
}

// The craft enters the world full, the blasts take some of its hull before
// `HURT_BY`, and then, when `refilled`, one rise takes it straight to the top.
// The world's gunners by the Main Base hurt it too, before the refill and
// after it: every other change is a fall.
void expect_hurt_then(const std::vector<std::int64_t>& health, bool refilled) {
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health.front(), FULL_HULL) << "the craft enters the world with its full hull";
  const std::vector<std::size_t> at = changes(health);
  ASSERT_GE(at.size(), refilled ? 2u : 1u) << "the blasts take some of the hull";
  EXPECT_LT(at.front(), HURT_BY) << "the blasts reach the craft";
  std::vector<std::size_t> rises;
  for (const std::size_t f : at) {
    if (health[f] > health[f - 1]) rises.push_back(f);
  }
  ASSERT_EQ(rises.size(), refilled ? 1u : 0u) << "only the refill raises the hull";
  if (refilled) {
    EXPECT_GT(rises.front(), HURT_BY);
    EXPECT_EQ(health[rises.front()], FULL_HULL) << "frame " << rises.front() + 1;
  } else {
    EXPECT_LT(health.back(), FULL_HULL);
  }
}

TEST(CheatProbe, TheHullCheatTypedInPlayRefillsTheCraftTo40000TheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& run) {
    const auto done = testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / run).string(), "--data-dir", sample.string(),
         "--start", (sample / "probes" / "smart-bombs.start.json").string(), "--frames", "120",
         "--fixed-step-micros", "20000", "--input-replay",
         (sample / "probes" / "cheat-health.keys.json").string(), "--event-log", run + ".events"},
        {}, dir.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return player_health(testkit::read_text(dir / (run + ".events")));
  };
  const std::vector<std::int64_t> first = play("a");
  ASSERT_EQ(first.size(), 120u);
  expect_hurt_then(first, true);
  EXPECT_EQ(play("b"), first);
}

// A game saved with the world-skip and repairs cheats on comes back with them
// on: F11 refills the craft's hull with no code typed. Saved with none, the
// same key does nothing.
TEST(CheatProbe, TheCheatsOfASavedGameAreOnWhenItsLevelIsEnteredTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& start, const std::string& run) {
    const auto done = testkit::play_sample_probe(game, dir, start, "saved-cheats.keys.json", 100, run, {"--verbose"});
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return std::pair{player_health(testkit::read_text(dir / (run + ".events"))), done.err};
  };
  const auto [health, said] = play("saved-cheats.start.json", "a");
  ASSERT_EQ(health.size(), 100u);
  EXPECT_NE(said.find("Cheat 0 on from the save\nCheat 2 on from the save\n"), std::string::npos) << said;
  expect_hurt_then(health, true);
  EXPECT_EQ(play("saved-cheats.start.json", "b").first, health);

  const auto [untouched, quiet] = play("saved-no-cheats.start.json", "c");
  EXPECT_EQ(quiet.find("from the save"), std::string::npos) << quiet;
  ASSERT_EQ(untouched.size(), 100u);
  expect_hurt_then(untouched, false);
}

}  // namespace
}  // namespace qel_game::cheat_operations::cheat_probe_test
