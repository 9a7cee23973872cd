// The single ground types in the real program: world 31 of the sample holds
// one each of types 18, 28, 40 and 122, born by their own constructors and
// ticked through the family table; each walks away from where it was placed,
// and the run is the same every time, headless on a fixed step. World 13's
// type-18 creature walks too. The opening world, which places types 40 and
// 122 too, still plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::single_type_ground::single_type_probe_test {
namespace {

constexpr std::int64_t SINGLE_TYPES[] = {18, 28, 40, 122};
constexpr int FRAMES = 300;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

TEST(SingleTypeProbe, WorldThirtyOnesSingleTypesWalkAwayTheSameEveryRun) {
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game(), dir, 31, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);

  const auto travel = testkit::actor_travel(testkit::logged_frames(lines), [](std::int64_t type) {
    return std::ranges::find(SINGLE_TYPES, type) != std::end(SINGLE_TYPES);
  });
  std::set<std::int64_t> seen;
  for (const auto& [id, t] : travel) {
    seen.insert(t.type);
    EXPECT_GT(t.farthest, 64) << "actor " << id << " of type " << t.type << " leaves its place";
  }
  for (const std::int64_t type : SINGLE_TYPES) EXPECT_TRUE(seen.contains(type)) << "type " << type << " in frame 1";

  const auto b = testkit::play_sample_level(game(), dir, 31, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

// World 13's type-18 creature ticks from its first frame on and walks away
// from its place.
TEST(SingleTypeProbe, WorldThirteensTypeEighteenWalksAway) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, 13, 150, "coast.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto travel = testkit::actor_travel(
      testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "coast.actors"))),
      [](std::int64_t type) { return type == 18; });
  ASSERT_FALSE(travel.empty());
  for (const auto& [id, t] : travel) EXPECT_GT(t.farthest, 64) << "actor " << id << " leaves its place";
}

TEST(SingleTypeProbe, TheOpeningWorldWithTypesFortyAndOneTwentyTwoStillPlays) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, 50, 100, "opening.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testkit::lines_of(testkit::read_text(dir / "opening.actors")).size(), 101u);
}

}  // namespace
}  // namespace qel_game::single_type_ground::single_type_probe_test
