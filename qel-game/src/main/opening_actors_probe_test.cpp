// The opening story's creatures in the real program: started straight in the
// story, headless on a fixed step, the scene's script wakes them a second and
// a half in, and each creature whose family is built leaves the place it was
// born at: the hovering type-13 gunner, the type-57 and type-10 flyers, the
// type-30, type-40, type-17 and type-122 ground creatures, the walkers of
// types 16, 58 and 94, the thirteen people, who wander or run away as their
// birth chose, and the three workers, who wander about their camp and then
// set out for a factory. Both runs log the same frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::opening_actors_probe_test {
namespace {

constexpr int OPENING_LEVEL = 50;
constexpr int FRAMES = 400;
constexpr std::int64_t MOVED_RAW = 256;

// The type-94 walker takes a few short steps before it settles.
constexpr std::int64_t STEPPED_RAW = 64;

struct Creature {
  std::int64_t type;
  std::size_t count;
  std::int64_t travel = MOVED_RAW;  // it goes farther than this from its birth place
};
// The waking creatures of the scene by type, and how many of each it holds.
constexpr Creature WAKING[] = {{13, 1}, {57, 1}, {30, 1}, {40, 1}, {17, 1},
                               {122, 1}, {10, 2}, {16, 2}, {58, 1}, {94, 1, STEPPED_RAW}, {9, 13}, {8, 3}};

TEST(OpeningActorsProbe, TheScenesWakingCreaturesLeaveTheirPlacesTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_level(game, dir, OPENING_LEVEL, FRAMES, log, {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err.find("Intro2 actor stopped"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto frames = testkit::logged_frames(testkit::lines_of(log));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  for (const Creature& creature : WAKING) {
    const auto actors = testkit::actor_travel(frames, [&](std::int64_t type) { return type == creature.type; });
    EXPECT_EQ(actors.size(), creature.count) << "type " << creature.type;
    for (const auto& [id, travel] : actors) {
      EXPECT_GT(travel.farthest, creature.travel) << "actor " << id << " of type " << creature.type;
    }
  }

  // Each worker's Wander ends after five seconds and, with a factory of
  // room in its reach, it takes the walk to that factory.
  const auto workers = testkit::actor_travel(frames, [](std::int64_t type) { return type == 8; });
  for (const auto& [id, travel] : workers) {
    const std::string chose = "Type8 worker " + std::to_string(id) + ": root chose class 54, job ";
    EXPECT_NE(first.err.find(chose), std::string::npos) << "worker " << id << "\n" << first.err;
  }
  EXPECT_EQ(first.err.find("Factory pair walker stopped"), std::string::npos) << first.err;

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

}  // namespace
}  // namespace qel_game::opening_actors_probe_test
