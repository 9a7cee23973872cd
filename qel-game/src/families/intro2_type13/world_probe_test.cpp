// The gunners in the real program, headless on a fixed step: the gunners'
// world's four gunners, in the air about the craft's arrival, each fly and
// their shots are drained into the world; the first world's gunner of record
// 13 is born and flies too. Each run is the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type13/metadata.hpp"
#include "testkit/gunner_probe.hpp"

namespace qel_game::intro2_type13::world_probe_test {
namespace {

constexpr int FRAMES = 300;

bool is_gunner(std::int64_t type) { return type == static_cast<std::int64_t>(TYPE13); }

// `level` played twice; both runs log the same frames, events and drains.
testkit::DrainedRun play_twice(int level) { return testkit::play_level_twice_for_drains(level, FRAMES, is_gunner); }

TEST(Type13WorldProbe, TheGunnersWorldsFourGunnersFlyAndTheirShotsAreDrainedTheSameTwice) {
  const testkit::DrainedRun run = play_twice(26);
  ASSERT_EQ(run.shooters.size(), 4u);
  for (const auto& [id, t] : run.shooters) {
    EXPECT_TRUE(t.end_x != t.x || t.end_z != t.z) << "gunner " << id << " stays at (" << t.x << ", " << t.z << ")";
  }
  // Every drained shot is a gunner's, and the drain never stops.
  EXPECT_FALSE(run.drains.empty()) << run.err;
  for (const std::string& line : run.drains) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    const bool by_a_gunner = std::ranges::any_of(run.shooters, [&](const auto& gunner) {
      return line.starts_with("Playing entity " + std::to_string(gunner.first) + ": drained ");
    });
    EXPECT_TRUE(by_a_gunner) << line;
  }
}

// Record 13 of the first world is a gunner: its metadata passes the family's
// checks, so the world plays with it, and it flies off from its place.
TEST(Type13WorldProbe, TheFirstWorldsGunnerIsBornAndFliesTheSameTwice) {
  const testkit::DrainedRun run = play_twice(13);
  ASSERT_EQ(run.shooters.size(), 1u);
  const testkit::ActorTravel& gunner = run.shooters.begin()->second;
  EXPECT_EQ(gunner.x, 0x9400 - 0x10000);  // the actor log gives raw x as a signed 16-bit value
  EXPECT_EQ(gunner.z, 0x7000);
  EXPECT_GT(gunner.farthest, 0) << "the gunner flies";
  for (const std::string& line : run.drains) EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
}

}  // namespace
}  // namespace qel_game::intro2_type13::world_probe_test
