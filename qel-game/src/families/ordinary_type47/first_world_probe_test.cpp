// The first world's three level-one gunners in the real program, headless on
// a fixed step: records 11 to 13 are built as type-47 gunners within their
// guard radius of the craft's start, walk, take the craft on and fire at it,
// and their shots are drained into the world without a stopped drain. The
// run is the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "testkit/gunner_probe.hpp"

namespace qel_game::ordinary_type47::first_world_probe_test {
namespace {

constexpr int FRAMES = 900;
constexpr std::int64_t GUARD_RADIUS = 1792;
// The craft's start in the first world, raw units.
constexpr std::int64_t CRAFT_START_X = 0x4D00;
constexpr std::int64_t CRAFT_START_Z = 0x3A00;

TEST(FirstWorldType47Probe, ThreeGunnersByTheCraftsStartWalkAndFireTheSameTwice) {
  const testkit::DrainedRun run =
      testkit::play_level_twice_for_drains(13, FRAMES, [](std::int64_t type) { return type == 47; });
  ASSERT_EQ(run.shooters.size(), 3u) << run.err;
  for (const auto& [id, gunner] : run.shooters) {
    const std::int64_t dx = testkit::raw_axis_distance(gunner.x, CRAFT_START_X);
    const std::int64_t dz = testkit::raw_axis_distance(gunner.z, CRAFT_START_Z);
    EXPECT_LE(dx * dx + dz * dz, GUARD_RADIUS * GUARD_RADIUS) << "gunner " << id << " starts in reach of the craft";
  }
  EXPECT_TRUE(std::ranges::any_of(run.shooters, [](const auto& g) { return g.second.farthest > 0; }))
      << "a gunner moves";
  EXPECT_NE(run.err.find("Ordinary Type-47: adopted 3 Guard/Wander scheduler owners"), std::string::npos)
      << "the three gunners are adopted as the first world's";
  bool drained_by_a_gunner = false;
  for (const std::string& line : run.drains) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    drained_by_a_gunner |= std::ranges::any_of(run.shooters, [&](const auto& gunner) {
      return line.starts_with("Playing entity " + std::to_string(gunner.first) + ": drained ");
    });
  }
  EXPECT_TRUE(drained_by_a_gunner) << "no gunner drained a shot";
}

}  // namespace
}  // namespace qel_game::ordinary_type47::first_world_probe_test
