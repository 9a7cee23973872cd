// Flyers in the real program: the sample's flyers' world (level 47) holds two
// flyers each of types 15, 39, 87 and 108 in the air about the player's
// arrival. Headless on a fixed step, the world's flyer adoption takes all
// eight, each flies off from where it was placed, and the run is the same
// every time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_flyers::flyer_probe_test {
namespace {

constexpr int FLYER_LEVEL = 47;
constexpr int FRAMES = 600;
constexpr std::int64_t FLOWN_OFF_RAW = 512;
constexpr int FLYER_TYPES[] = {15, 39, 87, 108};

std::string flyer_probe_after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// Raw x and z of each flyer in an actor log line, by actor id, with its type.
std::map<std::int64_t, std::pair<int, std::pair<std::int64_t, std::int64_t>>> flyer_probe_places(
    const nlohmann::json& frame) {
  std::map<std::int64_t, std::pair<int, std::pair<std::int64_t, std::int64_t>>> places;
  for (const auto& actor : frame["actors"]) {
    const int type = actor[1].get<int>();
    if (std::ranges::find(FLYER_TYPES, type) == std::end(FLYER_TYPES)) continue;
    places[actor[0].get<std::int64_t>()] = {type, {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()}};
  }
  return places;
}

std::int64_t flyer_probe_axis(std::int64_t a, std::int64_t b) {
  const std::int64_t d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

TEST(FlyerProbe, EightFlyersAreAdoptedAndFlyOffTheSameTwice) {
  testkit::TempDir dir;
  const std::filesystem::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--verbose", "--settings",
                                 (dir / "settings").string(), "--data-dir", sample.string(), "--level",
                                 std::to_string(FLYER_LEVEL), "--frames", std::to_string(FRAMES),
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Intro2 flyers: adopted 8 live flyer mover owners"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto start = flyer_probe_places(nlohmann::json::parse(lines.at(1)));
  const auto end = flyer_probe_places(nlohmann::json::parse(lines.back()));
  ASSERT_EQ(start.size(), 8u);
  std::map<int, int> per_type;
  for (const auto& [id, placed] : start) {
    ++per_type[placed.first];
    ASSERT_TRUE(end.contains(id)) << "flyer " << id;
    const auto& [x, z] = end.at(id).second;
    const std::int64_t dx = flyer_probe_axis(x, placed.second.first);
    const std::int64_t dz = flyer_probe_axis(z, placed.second.second);
    EXPECT_GT(dx * dx + dz * dz, FLOWN_OFF_RAW * FLOWN_OFF_RAW) << "flyer " << id << " of type " << placed.first;
  }
  for (const int type : FLYER_TYPES) EXPECT_EQ(per_type[type], 2) << "type " << type;

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(flyer_probe_after_header(testkit::read_text(dir / "b.actors")), flyer_probe_after_header(log));
}

}  // namespace
}  // namespace qel_game::intro2_flyers::flyer_probe_test
