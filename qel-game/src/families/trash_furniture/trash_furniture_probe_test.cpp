// The wreckers in the real program: world 22 of the sample holds a row of
// furniture on cells x 0x94 to 0x97 at z 0x80, four type-2 creatures two cells
// south of it and six type-28 creatures two cells north of it. Played headless
// on the fixed step for 30 seconds, a type-28 creature walks up to a piece of
// the row, and the run is the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::trash_furniture::trash_furniture_probe_test {
namespace {

constexpr int WRECKERS_WORLD = 22;
constexpr int FRAMES = 1500;
constexpr std::int64_t ROW_FIRST_CELL_X = 0x94;
constexpr std::int64_t ROW_LAST_CELL_X = 0x97;
constexpr std::int64_t ROW_CELL_Z = 0x80;
constexpr std::int64_t REACH = 384;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

// How near `actor` stands to the centre of the row's nearest cell, on the
// farther of its two horizontal axes.
std::int64_t distance_to_row(const testkit::LoggedActor& actor) {
  std::int64_t nearest = INT64_MAX;
  for (std::int64_t cell = ROW_FIRST_CELL_X; cell <= ROW_LAST_CELL_X; ++cell) {
    const std::int64_t dx = testkit::raw_axis_distance(actor.x, cell * 256 + 128);
    const std::int64_t dz = testkit::raw_axis_distance(actor.z, ROW_CELL_Z * 256 + 128);
    nearest = std::min(nearest, std::max(dx, dz));
  }
  return nearest;
}

TEST(TrashFurnitureProbe, WorldTwentyTwosCreaturesWalkUpToTheirRowTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_level(g, dir, WRECKERS_WORLD, FRAMES, name + ".actors",
                                      {"--event-log", name + ".events"});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);

  std::set<std::int64_t> types;
  for (const testkit::LoggedActor& actor : frames.front()) types.insert(actor.type);
  EXPECT_TRUE(types.contains(2)) << "the type-2 creatures stand in the first frame";
  EXPECT_TRUE(types.contains(28)) << "the type-28 creatures stand in the first frame";
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (actor.type == 28) {
      EXPECT_GT(distance_to_row(actor), REACH) << "actor " << actor.id << " starts away from the row";
    }
  }

  std::optional<std::size_t> reached;
  for (std::size_t f = 0; f < frames.size() && !reached; ++f) {
    for (const testkit::LoggedActor& actor : frames[f]) {
      if (actor.type == 28 && distance_to_row(actor) < REACH) reached = f;
    }
  }
  EXPECT_TRUE(reached) << "a type-28 creature comes within " << REACH << " raw units of a piece of the row";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::trash_furniture::trash_furniture_probe_test
