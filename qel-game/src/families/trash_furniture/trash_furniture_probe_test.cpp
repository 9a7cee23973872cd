// The wreckers in the real program: world 22 of the sample holds a row of
// furniture on cells x 0x94 to 0x97 at z 0x80, four type-2 creatures two cells
// south of it and six type-28 creatures two cells north of it. Played headless
// on the fixed step for 30 seconds, a type-28 creature walks up to a piece of
// the row, and the run is the same every time. With the craft on the level
// ground east of the type-2 creatures, firing at them once they can be
// provoked, they attack it with tractor beams, which seize what they meet
// and ride it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <map>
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

// The craft fires at the type-2 creatures from frame 260, sweeping its line
// of fire over their group: hit, they turn to attack it, and their shots are tractor beams (type 69). Each beam is
// born where its shooter stands; a beam that has lived two seconds has
// seized something (a beam that seizes nothing dies after one), and from
// then on it stays on that actor frame after frame, moving with it.
TEST(TrashFurnitureProbe, TheTypeTwoCreaturesTractorBeamsRideWhatTheySeizeTheSameEveryRun) {
  constexpr int BEAM_FRAMES = 700;
  constexpr std::int64_t BEAM = 69;
  constexpr std::int64_t ON = 32;          // raw units on either axis: the beam on its target
  constexpr std::size_t SEIZED_BY = 50;    // frames: a second of searching
  constexpr std::size_t RIDDEN_FOR = 100;  // frames after which a beam counts as riding
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_probe(g, dir, "tractor-beam.start.json", "tractor-beam.keys.json", BEAM_FRAMES, name);
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(BEAM_FRAMES));

  const auto apart = [](const testkit::LoggedActor& p, const testkit::LoggedActor& q) {
    return std::max(testkit::raw_axis_distance(p.x, q.x), testkit::raw_axis_distance(p.z, q.z));
  };
  // Each beam's frames, from its first.
  std::map<std::int64_t, std::vector<std::pair<std::size_t, testkit::LoggedActor>>> beams;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (const testkit::LoggedActor& actor : frames[f]) {
      if (actor.type == BEAM) beams[actor.id].emplace_back(f, actor);
    }
  }
  ASSERT_FALSE(beams.empty()) << "the type-2 creatures fire tractor beams";
  const auto actor_in = [&](std::size_t f, std::int64_t id) -> std::optional<testkit::LoggedActor> {
    for (const testkit::LoggedActor& actor : frames[f])
      if (actor.id == id) return actor;
    return std::nullopt;
  };
  std::size_t riding = 0;
  for (const auto& [id, life] : beams) {
    const auto& [born, first] = life.front();
    EXPECT_TRUE(std::ranges::any_of(frames[born], [&](const testkit::LoggedActor& actor) {
      return actor.type == 2 && apart(actor, first) <= ON;
    })) << "beam " << id << " is born at a type-2 creature";
    if (life.size() <= RIDDEN_FOR) continue;
    // Its target: the actor it stands on once it has seized it.
    const auto& [seized, on] = life[SEIZED_BY];
    std::optional<std::int64_t> target;
    std::int64_t nearest = ON + 1;
    for (const testkit::LoggedActor& actor : frames[seized]) {
      if (actor.type != BEAM && apart(actor, on) < nearest) {
        target = actor.id;
        nearest = apart(actor, on);
      }
    }
    ASSERT_TRUE(target) << "beam " << id << " has seized something";
    std::int64_t travelled = 0;
    for (std::size_t k = SEIZED_BY; k < life.size(); ++k) {
      const auto& [f, beam] = life[k];
      const auto held = actor_in(f, *target);
      ASSERT_TRUE(held) << "beam " << id << "'s target in frame " << f;
      EXPECT_LE(apart(*held, beam), ON) << "beam " << id << " on actor " << *target << " in frame " << f;
      travelled = std::max(travelled, apart(beam, on));
    }
    if (travelled > 256) ++riding;
  }
  EXPECT_GT(riding, 0u) << "a beam moves with what it rides";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::trash_furniture::trash_furniture_probe_test
