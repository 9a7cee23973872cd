// The cheats in the real program: the sample's keys type the hull cheat's
// code in the first world and F11 then refills the craft's hull, headless on
// a fixed step, the same in two runs.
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

TEST(CheatProbe, TheHullCheatTypedInPlayRefillsTheCraftTo40000TheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& run) {
    const auto done = testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / run).string(), "--data-dir", sample.string(),
         "--level", "13", "--frames", "80", "--fixed-step-micros", "20000", "--input-replay",
         (sample / "probes" / "cheat-health.keys.json").string(), "--event-log", run + ".events"},
        {}, dir.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return player_health(testkit::read_text(dir / (run + ".events")));
  };
  const std::vector<std::int64_t> first = play("a");
  ASSERT_EQ(first.size(), 80u);
  EXPECT_EQ(first.front(), 1000);
  EXPECT_EQ(first.back(), 40'000);
  // One rise, straight to the top, once the chord is pressed.
  std::size_t rises = 0;
  for (std::size_t i = 1; i < first.size(); ++i) {
    if (first[i] != first[i - 1]) {
      ++rises;
      EXPECT_EQ(first[i], 40'000) << "frame " << i + 1;
    }
  }
  EXPECT_EQ(rises, 1u);
  EXPECT_EQ(play("b"), first);
}

// A game saved with the world-skip and repairs cheats on comes back with them
// on: F11 refills the craft's hull with no code typed. Saved with none, the
// same key does nothing.
TEST(CheatProbe, TheCheatsOfASavedGameAreOnWhenItsLevelIsEnteredTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& start, const std::string& run) {
    const auto done = testkit::play_sample_probe(game, dir, start, "saved-cheats.keys.json", 60, run, {"--verbose"});
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return std::pair{player_health(testkit::read_text(dir / (run + ".events"))), done.err};
  };
  const auto [health, said] = play("saved-cheats.start.json", "a");
  ASSERT_EQ(health.size(), 60u);
  EXPECT_NE(said.find("Cheat 0 on from the save\nCheat 2 on from the save\n"), std::string::npos) << said;
  EXPECT_EQ(health.front(), 1000);
  EXPECT_EQ(health.back(), 40'000) << "the hull refill is armed";
  EXPECT_EQ(play("saved-cheats.start.json", "b").first, health);

  const auto [untouched, quiet] = play("saved-no-cheats.start.json", "c");
  EXPECT_EQ(quiet.find("from the save"), std::string::npos) << quiet;
  EXPECT_EQ(untouched, std::vector<std::int64_t>(60, 1000));
}

}  // namespace
}  // namespace qel_game::cheat_operations::cheat_probe_test
