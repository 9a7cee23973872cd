// The type-47 gunners in the real program, headless on a fixed step: the
// gunners' world's four authored gunners stand guard about the craft's
// arrival, walk, take the craft on and fire at it, and their shots are
// drained into the world. Each run is the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/gunner_probe.hpp"

namespace qel_game::intro2_type47::world_probe_test {
namespace {

constexpr int FRAMES = 300;

bool is_gunner(std::int64_t type) { return type == 47; }

// `level` played twice; both runs log the same frames, events and drains.
testkit::DrainedRun play_twice(int level) { return testkit::play_level_twice_for_drains(level, FRAMES, is_gunner); }

TEST(Type47WorldProbe, TheGunnersWorldsFourGunnersWalkAndFireTheSameTwice) {
  const testkit::DrainedRun run = play_twice(27);
  ASSERT_EQ(run.shooters.size(), 4u);
  EXPECT_TRUE(std::ranges::any_of(run.shooters, [](const auto& g) { return g.second.farthest > 0; }))
      << "a gunner moves";
  EXPECT_FALSE(run.drains.empty()) << run.err;
  bool drained_by_a_gunner = false;
  for (const std::string& line : run.drains) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    drained_by_a_gunner |= std::ranges::any_of(run.shooters, [&](const auto& gunner) {
      return line.starts_with("Playing entity " + std::to_string(gunner.first) + ": drained ");
    });
  }
  EXPECT_TRUE(drained_by_a_gunner) << run.err;
}


// The opening story switches its actors' behaviour off as it is built; its
// script switches its two gunners on a second in. From then on they walk,
// take the story's actors on and fire, and no drain of the story stops.
TEST(Type47WorldProbe, TheOpeningStorysTwoGunnersWalkAndFireTheSameTwiceWithoutAStoppedDrain) {
  const testkit::DrainedRun run = play_twice(50);
  ASSERT_EQ(run.shooters.size(), 2u);
  for (const auto& [id, travel] : run.shooters) EXPECT_GT(travel.farthest, 64) << "gunner " << id << " moves";
  bool drained_by_a_gunner = false;
  for (const std::string& line : testkit::lines_of(run.err)) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    drained_by_a_gunner |= std::ranges::any_of(run.shooters, [&](const auto& gunner) {
      return line.starts_with("Intro2 entity " + std::to_string(gunner.first) + ": drained ");
    });
  }
  EXPECT_TRUE(drained_by_a_gunner) << run.err;
}

}  // namespace
}  // namespace qel_game::intro2_type47::world_probe_test
