// The infection-spreading creatures in the real program: the first world of
// the sample holds three type-109 creatures of the type-31 family on land,
// whose births choose the Defecate Morbex behaviour. In 600 frames each one
// walks away from where it was born, and the run is the same every time,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_ground_actor::defecate_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int CREATURE_TYPE = 109;
constexpr int FRAMES = 600;
constexpr std::int64_t LEFT_SPAWN_RAW = 256;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// Raw x and z of every type-109 creature in an actor log line, by id.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> creatures(const std::string& line) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> found;
  const nlohmann::json frame = nlohmann::json::parse(line);
  for (const auto& actor : frame["actors"]) {
    if (actor[1] == CREATURE_TYPE)
      found[actor[0].get<std::int64_t>()] = {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  return found;
}

// The distance on one wrapping 16-bit axis.
std::int64_t apart(std::int64_t a, std::int64_t b) {
  return std::abs(static_cast<std::int64_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b))));
}

TEST(DefecateProbe, TheFirstWorldsInfectingCreaturesLeaveTheirSpawns) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& name) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
         sample.string(), "--level", "13", "--frames", std::to_string(FRAMES), "--fixed-step-micros", "20000",
         "--actor-log", name + ".actors", "--event-log", name + ".jsonl"},
        {}, dir.path());
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_GE(lines.size(), 3u);
  const auto born = creatures(lines.at(1));
  const auto last = creatures(lines.back());
  ASSERT_EQ(born.size(), 3u);
  for (const auto& [id, at] : born) {
    ASSERT_TRUE(last.contains(id)) << id;
    const auto [x, z] = last.at(id);
    EXPECT_TRUE(apart(x, at.first) > LEFT_SPAWN_RAW || apart(z, at.second) > LEFT_SPAWN_RAW)
        << "creature " << id << " from (" << at.first << ", " << at.second << ") to (" << x << ", " << z << ")";
  }
  EXPECT_EQ(first.err.find("live class4 terrain writer"), std::string::npos) << first.err;

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(testkit::read_text(dir / "a.actors")));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.jsonl")), after_header(testkit::read_text(dir / "a.jsonl")));
}

}  // namespace
}  // namespace qel_game::native_ground_actor::defecate_probe_test
