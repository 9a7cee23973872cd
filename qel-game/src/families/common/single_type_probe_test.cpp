// The single ground types in the real program: world 31 of the sample holds
// one each of types 18, 28, 40 and 122, born by their own constructors and
// ticked through the family table; each walks away from where it was placed,
// and the run is the same every time, headless on a fixed step. The opening
// world, which places types 40 and 122 too, still plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::single_type_ground::single_type_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int SINGLE_TYPES[] = {18, 28, 40, 122};
constexpr int FRAMES = 300;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Place {
  std::int64_t x = 0;
  std::int64_t z = 0;
};

// The raw distance on one axis of the wrapping landscape.
std::int64_t wrapped_distance(std::int64_t a, std::int64_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
  return d < 0 ? -std::int64_t{d} : std::int64_t{d};
}

testkit::ProcessResult play(const testkit::TempDir& dir, int level, int frames, const std::string& log) {
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                               "--data-dir", sample.string(), "--level", std::to_string(level), "--frames",
                               std::to_string(frames), "--fixed-step-micros", "20000", "--actor-log", log},
                              {}, dir.path());
}

TEST(SingleTypeProbe, WorldThirtyOnesSingleTypesWalkAwayTheSameEveryRun) {
  testkit::TempDir dir;
  const auto a = play(dir, 31, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);

  // Where each single-type actor stands in frame 1, and how far it got.
  std::map<int, Place> start;
  const nlohmann::json first = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first["actors"]) {
    const int type = actor[1].get<int>();
    if (std::ranges::find(SINGLE_TYPES, type) != std::end(SINGLE_TYPES)) {
      start[type] = {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
    }
  }
  std::map<int, std::int64_t> farthest;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const nlohmann::json frame = nlohmann::json::parse(lines[i]);
    for (const auto& actor : frame["actors"]) {
      const auto found = start.find(actor[1].get<int>());
      if (found == start.end()) continue;
      const std::int64_t moved = std::max(wrapped_distance(actor[2].get<std::int64_t>(), found->second.x),
                                          wrapped_distance(actor[4].get<std::int64_t>(), found->second.z));
      farthest[found->first] = std::max(farthest[found->first], moved);
    }
  }
  for (const int type : SINGLE_TYPES) {
    EXPECT_TRUE(start.contains(type)) << "type " << type << " is logged in frame 1";
    EXPECT_GT(farthest[type], 64) << "type " << type << " leaves its place";
  }

  const auto b = play(dir, 31, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "a.actors")), after_header(testkit::read_text(dir / "b.actors")));
}

TEST(SingleTypeProbe, TheOpeningWorldWithTypesFortyAndOneTwentyTwoStillPlays) {
  testkit::TempDir dir;
  const auto run = play(dir, 50, 100, "opening.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testkit::lines_of(testkit::read_text(dir / "opening.actors")).size(), 101u);
}

}  // namespace
}  // namespace qel_game::single_type_ground::single_type_probe_test
