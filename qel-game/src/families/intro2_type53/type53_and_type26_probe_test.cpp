// Types 53 and 26 in the real program: the sample's world of types 53 and 26
// (level 38) holds four type-53 and four type-26 actors on land, far from the
// craft's arrival, and nobody else: no person and no furniture. Headless on a
// fixed step, each is born by its own constructor, adopted into its family
// and walks off its spawn, and the run is the same every time; the type-26
// actors that spread the Morbex leave infected cells behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "testkit/gunner_probe.hpp"

namespace qel_game::intro2_type53::type53_and_type26_probe_test {
namespace {

constexpr int LEVEL = 38;
constexpr int FRAMES = 1200;
constexpr std::int64_t TYPE53 = 53;
constexpr std::int64_t TYPE26 = 26;
// Type 53's people and player reach on each axis.
constexpr std::int64_t REACH_RAW = 3840;
constexpr std::int64_t WALKED_OFF_RAW = 256;

TEST(Type53AndType26Probe, FourOfEachWalkOffTheirSpawnsTheSameTwice) {
  const testkit::DrainedRun run =
      testkit::play_level_twice_for_drains(LEVEL, FRAMES, [](std::int64_t type) { return type == TYPE53 || type == TYPE26; });
  ASSERT_EQ(run.shooters.size(), 8u) << run.err;
  std::size_t type53 = 0;
  for (const auto& [id, t] : run.shooters) {
    type53 += t.type == TYPE53;
    // Each starts beyond type 53's reach of the others on one axis at least.
    for (const auto& [other_id, other] : run.shooters) {
      if (other_id == id) continue;
      EXPECT_GT(std::max(testkit::raw_axis_distance(t.x, other.x), testkit::raw_axis_distance(t.z, other.z)), REACH_RAW)
          << "actor " << id << " near actor " << other_id;
    }
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(std::max(dx, dz), WALKED_OFF_RAW) << "actor " << id << " of type " << t.type << " leaves its spawn";
  }
  EXPECT_EQ(type53, 4u);

  // The type-26 actors that spread the Morbex infect cells of the terrain
  // as they go, each a cell at or beside the actor.
  std::set<std::int64_t> infecting;
  for (const std::string& line : testkit::lines_of(run.err)) {
    std::int64_t id = 0;
    int x = 0;
    int z = 0;
    if (std::sscanf(line.c_str(), "Entity %" SCNd64 ": infected terrain cell (%d, %d)", &id, &x, &z) != 3) continue;
    const auto actor = run.shooters.find(id);
    ASSERT_NE(actor, run.shooters.end()) << line;
    EXPECT_EQ(actor->second.type, TYPE26) << line;
    infecting.insert(id);
  }
  EXPECT_FALSE(infecting.empty()) << "no type-26 actor infected the terrain";
}

}  // namespace
}  // namespace qel_game::intro2_type53::type53_and_type26_probe_test
