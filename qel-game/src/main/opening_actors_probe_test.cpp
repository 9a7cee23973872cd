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
#include <optional>
#include <set>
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
// A person who wanders near its place may still be short of a whole unit
// from it at the probe's end (it goes on and passes it later).
constexpr std::int64_t WANDERED_RAW = 128;

struct Creature {
  std::int64_t type;
  std::size_t count;
  std::int64_t travel = MOVED_RAW;  // it goes farther than this from its birth place
};
// The waking creatures of the scene by type, and how many of each it holds.
constexpr Creature WAKING[] = {{13, 1}, {57, 1}, {30, 1}, {40, 1}, {17, 1},
                               {122, 1}, {10, 2}, {16, 2}, {58, 1}, {94, 1, STEPPED_RAW}, {9, 13, WANDERED_RAW}, {8, 3}};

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

// The three workers walk to the factories with room in their camp, each
// touching its factory is delivered into it (it is gone, the factory gains a
// worker), and a factory staffed in full produces: a pickup appears beside it.
// Both runs log the same actors and events.
TEST(OpeningActorsProbe, TheWorkersAreDeliveredToTheirFactoriesAndAStaffedFactoryProducesTheSameTwice) {
  // Two workers are delivered near frames 530 and 550; the last takes the far
  // factory's job and, pushed off the Main Base and turned away at each touch,
  // is delivered near frame 1,425. The camp sends out new workers from frame
  // 1,022: the three followed are those the world starts with.
  constexpr int DELIVERY_FRAMES = 1450;
  constexpr std::int64_t WORKER = 8, FACTORY = 66, PICKUP = 61;
  constexpr std::int64_t BESIDE_RAW = 512;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, OPENING_LEVEL, DELIVERY_FRAMES, name + ".actors",
                                      {"--verbose", "--event-log", name + ".events"});
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string events = testkit::read_text(dir / "a.events");
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(DELIVERY_FRAMES));

  std::set<std::int64_t> workers;
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (actor.type == WORKER) workers.insert(actor.id);
  }
  ASSERT_EQ(workers.size(), 3u);
  for (const std::int64_t id : workers) {
    const std::string delivered = "Factory pair arrival scientist " + std::to_string(id) + ": Applied";
    EXPECT_NE(first.err.find(delivered), std::string::npos) << "worker " << id << "\n" << first.err;
    EXPECT_TRUE(testkit::event_log_disposes(events, id)) << "worker " << id;
  }
  for (const testkit::LoggedActor& actor : frames.back()) EXPECT_FALSE(workers.contains(actor.id)) << "worker " << actor.id;

  // The pickup comes after the deliveries, and beside a factory.
  const testkit::TypePresence delivered = testkit::event_log_presence(events, WORKER);
  const testkit::TypePresence produced = testkit::event_log_presence(events, PICKUP);
  ASSERT_FALSE(delivered.disposed.empty()) << events;
  ASSERT_FALSE(produced.spawned.empty()) << events;
  EXPECT_GT(produced.spawned.front(), delivered.disposed.front());
  std::vector<const testkit::LoggedActor*> factories;
  for (const testkit::LoggedActor& actor : frames.back()) {
    if (actor.type == FACTORY) factories.push_back(&actor);
  }
  bool beside_a_factory = false;
  for (const testkit::LoggedActor& actor : frames.back()) {
    if (actor.type != PICKUP) continue;
    for (const testkit::LoggedActor* factory : factories) {
      beside_a_factory = beside_a_factory || (testkit::raw_axis_distance(actor.x, factory->x) <= BESIDE_RAW &&
                                              testkit::raw_axis_distance(actor.z, factory->z) <= BESIDE_RAW);
    }
  }
  EXPECT_TRUE(beside_a_factory);

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::opening_actors_probe_test
