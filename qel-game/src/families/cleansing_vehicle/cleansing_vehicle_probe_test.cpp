// The cleansing vehicles in the real program: in the sample's level 40 the
// vehicle on land drives off toward the infected cells about it, headless on
// a fixed step, and never stops with a block, while the harmful sea eats the
// vehicle out in it; two runs log the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::cleansing_vehicle::cleansing_vehicle_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int VEHICLE_TYPE_ID = 49;

struct Place {
  std::int64_t x = 0, z = 0;
  std::int64_t health = 0;
};

// Each vehicle's place in the first and in the last frame, by id.
std::map<std::int64_t, std::pair<Place, Place>> vehicle_tracks(const std::string& log) {
  std::map<std::int64_t, std::pair<Place, Place>> tracks;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] != VEHICLE_TYPE_ID) continue;
      const std::int64_t id = actor[0].get<std::int64_t>();
      const Place at{actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>(), actor[5].get<std::int64_t>()};
      auto [track, fresh] = tracks.try_emplace(id, at, at);
      track->second.second = at;
    }
  }
  return tracks;
}

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The distance on the wrapping 16-bit raw grid.
std::int64_t lane_distance(std::int64_t a, std::int64_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(a - b) & 0xFFFF));
  return std::abs(static_cast<std::int64_t>(d));
}

TEST(CleansingVehicleProbe, TheLandVehicleDrivesOffWithoutStoppingAndTheSeaHurtsTheOther) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--verbose", "--settings",
                                 (dir / "settings").string(), "--data-dir", sample.string(), "--level", "40",
                                 "--frames", "300", "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto tracks = vehicle_tracks(log);
  ASSERT_EQ(tracks.size(), 2u) << "a vehicle on land and one in the sea";

  // The land vehicle is the level's first record.
  const auto& [land_id, land] = *tracks.begin();
  const std::int64_t moved = std::max(lane_distance(land.second.x, land.first.x), lane_distance(land.second.z, land.first.z));
  EXPECT_GT(moved, 512) << "vehicle " << land_id;
  EXPECT_EQ(first.err.find("Cleansing vehicle entity " + std::to_string(land_id) + " "), std::string::npos) << first.err;

  // The sea vehicle is the second: the sea takes its health.
  const auto& [sea_id, sea] = *std::next(tracks.begin());
  EXPECT_NE(first.err.find("Harmful sea: body " + std::to_string(sea_id) + " takes "), std::string::npos) << first.err;
  EXPECT_LT(sea.second.health, sea.first.health) << "vehicle " << sea_id;
  EXPECT_EQ(first.err.find("Harmful sea stopped at unresolved data for body " + std::to_string(sea_id) + ","),
            std::string::npos)
      << first.err;

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::cleansing_vehicle_probe_test
