// The first world's own factory in the real program: record 23 stands where
// the first release placed it, is taken on as the level-one factory at the
// level's start, and its owner runs on every frame of play, never refused,
// waiting for its scientists at full health; two runs log the same.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::level_one_factory_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PROBE_FRAMES = 300;
// The first frames glide the craft into the world before play begins.
constexpr std::size_t GLIDE_FRAMES = 20;
constexpr std::int64_t FACTORY_TYPE = 66;
constexpr std::int64_t FACTORY_X = 0x5700, FACTORY_Y = -0x300, FACTORY_Z = 0x3A00;
constexpr std::int64_t FRESH_HEALTH = 99'999;

std::string without_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(LevelOneFactoryProbe, TheFirstWorldsFactoryIsTakenOnAndWaitsForItsScientistsTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames",
                                 std::to_string(PROBE_FRAMES), "--fixed-step-micros", "20000", "--verbose",
                                 "--actor-log", log + ".actors", "--event-log", log + ".events"},
                                {}, dir.path());
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string actors = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(actors);
  ASSERT_EQ(lines.size(), PROBE_FRAMES + 1);

  // Where the first release placed it, in the first frame.
  std::optional<std::int64_t> factory;
  const nlohmann::json first_frame = nlohmann::json::parse(lines[1]);
  for (const auto& a : first_frame["actors"]) {
    if (a[1] == FACTORY_TYPE && a[2] == FACTORY_X && a[3] == FACTORY_Y && a[4] == FACTORY_Z) factory = a[0].get<std::int64_t>();
  }
  ASSERT_TRUE(factory) << "the level-one factory stands at its place";
  EXPECT_EQ(occurrences(first.err, "Level-1 factory: adopted 1 explicit-arrival scheduler owner\n"), 1u) << first.err;
  const std::string advanced = fmt::format(
      "Specialized actor task LevelOneFactoryArrival entity {0}: LevelOneFactoryArrival(Advanced {{ entity_id: {0} }})\n",
      *factory);
  EXPECT_EQ(occurrences(first.err, advanced), PROBE_FRAMES - GLIDE_FRAMES) << "its owner runs on every frame of play";
  EXPECT_EQ(occurrences(first.err, "LevelOneFactoryArrival(Blocked"), 0u);
  EXPECT_EQ(occurrences(first.err, "Factory pair walker stopped"), 0u);

  // It never moves and nothing hurts it while it waits.
  for (std::size_t f = 1; f < lines.size(); ++f) {
    std::optional<nlohmann::json> row;
    const nlohmann::json frame = nlohmann::json::parse(lines[f]);
    for (const auto& a : frame["actors"])
      if (a[0] == *factory) row = a;
    ASSERT_TRUE(row) << "frame " << f;
    EXPECT_EQ((*row)[2], FACTORY_X);
    EXPECT_EQ((*row)[3], FACTORY_Y);
    EXPECT_EQ((*row)[4], FACTORY_Z);
    EXPECT_EQ((*row)[5], FRESH_HEALTH) << "frame " << f;
  }

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(without_header(testkit::read_text(dir / "b.actors")), without_header(actors));
  EXPECT_EQ(without_header(testkit::read_text(dir / "b.events")),
            without_header(testkit::read_text(dir / "a.events")));
}

}  // namespace
}  // namespace qel_game::level_one_factory_probe_test
