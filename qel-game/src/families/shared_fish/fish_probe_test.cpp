// Fish and sharks in the real program: the sample's fish world (level 41)
// holds two schooling fish and a shark in the sea by the player's arrival.
// Headless on a fixed step, each fish swims off from where it was placed,
// no fish stops, and the run is the same every time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::shared_fish::fish_probe_test {
namespace {

constexpr int FISH_LEVEL = 41;
constexpr int SCHOOLING_FISH = 22;
constexpr int SHARK = 25;
constexpr int FRAMES = 250;
constexpr std::int64_t SWUM_OFF_RAW = 256;

std::string fish_probe_after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// Raw x and z of each actor of `type` in an actor log line, by actor id.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> fish_probe_places(const nlohmann::json& frame, int type) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> places;
  for (const auto& actor : frame["actors"]) {
    if (actor[1] == type) places[actor[0].get<std::int64_t>()] = {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  return places;
}

// The distance on one 16-bit wrapping axis.
std::int64_t fish_probe_axis(std::int64_t a, std::int64_t b) {
  const std::int64_t d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

TEST(FishProbe, SchoolingFishSwimOffAndTheRunIsTheSameTwice) {
  testkit::TempDir dir;
  const std::filesystem::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", std::to_string(FISH_LEVEL), "--frames",
                                 std::to_string(FRAMES), "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("Fish entity"), std::string::npos) << first.out;
  EXPECT_EQ(first.err.find("Fish entity"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto start = fish_probe_places(nlohmann::json::parse(lines.at(1)), SCHOOLING_FISH);
  const auto end = fish_probe_places(nlohmann::json::parse(lines.back()), SCHOOLING_FISH);
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(fish_probe_places(nlohmann::json::parse(lines.at(1)), SHARK).size(), 1u);
  for (const auto& [id, place] : start) {
    ASSERT_TRUE(end.contains(id)) << "fish " << id;
    const auto& [x, z] = end.at(id);
    const std::int64_t dx = fish_probe_axis(x, place.first);
    const std::int64_t dz = fish_probe_axis(z, place.second);
    const std::int64_t swum_squared = dx * dx + dz * dz;
    EXPECT_GT(swum_squared, SWUM_OFF_RAW * SWUM_OFF_RAW) << "fish " << id;
  }

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(fish_probe_after_header(testkit::read_text(dir / "b.actors")), fish_probe_after_header(log));
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_probe_test
