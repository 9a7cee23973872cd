// The type-38 family in the real program: world 30 of the sample holds two
// actors each of types 38, 129, 119 and 32 and one each of 2, 107 and 121,
// born by the family's constructor and ticked through the family table; the
// walkers of types 38, 129, 119 and 32 leave their places, and the run is the
// same every time, headless on a fixed step. The first world, whose records 2
// and 32 are of the family, still plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_type38::type38_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t FAMILY_TYPES[] = {38, 129, 119, 32, 2, 107, 121};
constexpr std::uint32_t WALKERS[] = {38, 129, 119, 32};
constexpr int FRAMES = 300;

std::string after_first_line(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The raw distance on one axis of the wrapping landscape.
std::int64_t axis_distance(std::int64_t a, std::int64_t b) {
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

}  // namespace

TEST(Type38FamilyProbe, WorldThirtysWalkersLeaveTheirPlacesTheSameEveryRun) {
  testkit::TempDir dir;
  const auto a = play(dir, 30, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);

  // Each family actor's type and place in frame 1.
  struct Placed {
    std::uint32_t type = 0;
    std::int64_t x = 0;
    std::int64_t z = 0;
  };
  std::map<std::uint32_t, Placed> placed;
  std::map<std::uint32_t, int> count;
  const nlohmann::json first = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first["actors"]) {
    const auto type = actor[1].get<std::uint32_t>();
    if (std::ranges::find(FAMILY_TYPES, type) == std::end(FAMILY_TYPES)) continue;
    placed[actor[0].get<std::uint32_t>()] = {type, actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
    ++count[type];
  }
  for (const std::uint32_t type : FAMILY_TYPES) {
    const bool pair = std::ranges::find(WALKERS, type) != std::end(WALKERS);
    EXPECT_EQ(count[type], pair ? 2 : 1) << "type " << type << " in frame 1";
  }
  std::map<std::uint32_t, std::int64_t> farthest;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const nlohmann::json frame = nlohmann::json::parse(lines[i]);
    for (const auto& actor : frame["actors"]) {
      const auto found = placed.find(actor[0].get<std::uint32_t>());
      if (found == placed.end()) continue;
      const std::int64_t moved = std::max(axis_distance(actor[2].get<std::int64_t>(), found->second.x),
                                          axis_distance(actor[4].get<std::int64_t>(), found->second.z));
      farthest[found->first] = std::max(farthest[found->first], moved);
    }
  }
  for (const auto& [id, at] : placed) {
    if (std::ranges::find(WALKERS, at.type) == std::end(WALKERS)) continue;
    EXPECT_GT(farthest[id], 64) << "actor " << id << " of type " << at.type << " leaves its place";
  }

  const auto b = play(dir, 30, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(after_first_line(testkit::read_text(dir / "a.actors")), after_first_line(testkit::read_text(dir / "b.actors")));
}

TEST(Type38FamilyProbe, TheFirstWorldWithItsFamilyRecordsStillPlays) {
  testkit::TempDir dir;
  const auto run = play(dir, 13, 100, "first.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "first.actors"));
  ASSERT_EQ(lines.size(), 101u);
  std::set<std::uint32_t> types;
  const nlohmann::json first = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first["actors"]) types.insert(actor[1].get<std::uint32_t>());
  EXPECT_TRUE(types.contains(2) && types.contains(32));
}

}  // namespace qel_game::native_type38::type38_probe_test
