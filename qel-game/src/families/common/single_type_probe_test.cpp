// The single ground types in the real program: world 31 of the sample holds
// one each of types 18, 28, 40 and 122, far from where the craft arrives and
// from every person, born by their own constructors and ticked through the
// family table; each walks away from where it was placed, and the run is the
// same every time, headless on a fixed step. World 13's type-18 creature
// walks too. The opening world, which places types 40 and 122 too, still
// plays. The craft's shots kill world 31's type-40 creature, which splits
// into type-56 creatures; the type-56 creatures its drowning leaves hurt
// and kill one another where they touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  // In the first frame each stands over 4,608 raw units (its people and
  // player ranges) from the craft and from every person.
  const auto first = testkit::logged_frames(lines).front();
  const auto apart = [](const testkit::LoggedActor& a, const testkit::LoggedActor& b) {
    const std::int64_t dx = testkit::raw_axis_distance(a.x, b.x);
    const std::int64_t dz = testkit::raw_axis_distance(a.z, b.z);
    return dx * dx + dz * dz > std::int64_t{4608} * 4608;
  };
  for (const testkit::LoggedActor& single : first) {
    if (std::ranges::find(SINGLE_TYPES, single.type) == std::end(SINGLE_TYPES)) continue;
    for (const testkit::LoggedActor& other : first) {
      if (other.type != 46 && other.type != 9) continue;
      EXPECT_TRUE(apart(single, other)) << "type " << single.type << " near the type-" << other.type << " actor " << other.id;
    }
  }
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
// from its place (it lingers near it for its first 300 frames).
TEST(SingleTypeProbe, WorldThirteensTypeEighteenWalksAway) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, 13, 400, "coast.actors");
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

// The craft four world units short of world 31's type-40 creature, low over
// its ground, its gun held from frame 5: the shots take the creature's health
// to nothing, it splits into type-56 creatures and leaves the world.
TEST(SingleTypeProbe, TheCraftsShotsSplitWorldThirtyOnesTypeFortyTheSameEveryRun) {
  constexpr int HIT_FRAMES = 150;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_probe(g, dir, "type40-death.start.json", "turret.keys.json", HIT_FRAMES, name);
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  const testkit::HealthHistory creature = testkit::health_history(frames, 40);
  ASSERT_TRUE(creature.id) << "the creature stands in the log";
  ASSERT_GT(creature.values.size(), 2u) << "the shots hurt the creature";
  EXPECT_EQ(creature.values.front(), 8000);
  EXPECT_TRUE(std::ranges::is_sorted(creature.values, std::greater<>())) << "its health only falls";
  EXPECT_LE(creature.values.back(), 0) << "the creature dies";
  EXPECT_LT(creature.last_frame + 1, frames.size()) << "the dead creature leaves the world";
  EXPECT_GT(std::ranges::count_if(frames.back(), [](const testkit::LoggedActor& actor) { return actor.type == 56; }), 0)
      << "it leaves type-56 creatures behind";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *creature.id)) << "its removal is logged";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

// World 31's type-40 creature drowns and splits into type-56 creatures
// where it went down; those that touch hurt one another, and each one their
// hits kill dies by its standard death and leaves the world the frame after,
// none of them standing on at no health.
TEST(SingleTypeProbe, TheTypeFiftySixCreaturesADrownedTypeFortyLeavesKillOneAnotherTheSameEveryRun) {
  constexpr int CHILD_FRAMES = 400;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_level(g, dir, 31, CHILD_FRAMES, name + ".actors", {"--event-log", name + ".events"});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  std::set<std::int64_t> children;
  std::map<std::int64_t, std::size_t> killed_at;  // the frame each child's health first reads no more than 0
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::set<std::int64_t> standing;
    for (const testkit::LoggedActor& actor : frames[i]) {
      standing.insert(actor.id);
      if (actor.type != 56) continue;
      children.insert(actor.id);
      if (actor.health && *actor.health <= 0) killed_at.emplace(actor.id, i);
    }
    for (const auto& [id, at] : killed_at) {
      if (at + 1 < i) {
        EXPECT_FALSE(standing.contains(id)) << "type-56 creature " << id << " stands at no health";
      }
    }
  }
  EXPECT_GE(children.size(), 2u) << "the drowned creature splits";
  EXPECT_FALSE(killed_at.empty()) << "no type-56 creature is killed";
  const std::string events = testkit::read_text(dir / "a.events");
  for (const auto& [id, at] : killed_at) EXPECT_TRUE(testkit::event_log_disposes(events, id)) << id;

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::single_type_ground::single_type_probe_test
