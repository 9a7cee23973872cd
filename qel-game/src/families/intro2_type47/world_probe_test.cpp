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

#include "testkit/actor_log_probe.hpp"
#include "testkit/gunner_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type47::world_probe_test {
namespace {

constexpr int FRAMES = 300;

bool is_gunner(std::int64_t type) { return type == 47; }

// `level` played twice for `frames`; both runs log the same frames, events and drains.
testkit::DrainedRun play_twice(int level, int frames = FRAMES) {
  return testkit::play_level_twice_for_drains(level, frames, is_gunner);
}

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
// take the story's actors on and fire (their first shots within twelve
// seconds), and no drain of the story stops.
TEST(Type47WorldProbe, TheOpeningStorysTwoGunnersWalkAndFireTheSameTwiceWithoutAStoppedDrain) {
  constexpr int STORY_FRAMES = 600;
  const testkit::DrainedRun run = play_twice(50, STORY_FRAMES);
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

// A gunner of the type-47 world shot down in play: the sample's type-47
// death probe starts the craft short of the world's first gunner, firing from
// frame 5. The gunner dies, falls through its dying (the body moves on from
// where it died) and is removed at the dying's end, within the run; the run is
// the same twice.
TEST(Type47WorldProbe, AGunnerTheCraftShootsDownDiesAndIsRemovedTheSameTwice) {
  constexpr int DEATH_FRAMES = 300;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto played =
      testkit::play_sample_probe_twice(game, dir, "type47-death.start.json", "gunner-hit.keys.json", DEATH_FRAMES);
  ASSERT_TRUE(played) << played.error();
  const auto& frames = *played;
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(DEATH_FRAMES));
  std::map<std::int64_t, std::vector<testkit::LoggedActor>> gunners;
  for (const auto& frame : frames) {
    for (const testkit::LoggedActor& actor : frame) {
      if (is_gunner(actor.type)) gunners[actor.id].push_back(actor);
    }
  }
  ASSERT_EQ(gunners.size(), 4u);
  int killed = 0;
  for (const auto& [id, trace] : gunners) {
    SCOPED_TRACE("gunner " + std::to_string(id));
    const auto dead = std::ranges::find_if(trace, [](const auto& g) { return g.health && *g.health <= 0; });
    if (dead == trace.end()) {
      EXPECT_EQ(trace.size(), frames.size()) << "a living gunner stays";
      continue;
    }
    ++killed;
    EXPECT_TRUE(std::ranges::any_of(dead, trace.end(), [&](const auto& g) { return g.x != dead->x || g.y != dead->y; }))
        << "the dead gunner stands frozen";
    EXPECT_LT(trace.size(), frames.size()) << "the dead gunner is never removed";
    EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), id));
  }
  EXPECT_GE(killed, 1) << "the craft's shots kill no gunner";
}

// Past its middle the story's actors shoot and burn both its gunners down,
// the second by frame 2,000 (gunner 23 at frame 950, gunner 24 at 1,997). Each
// dead gunner falls through its dying (nine seconds) and is removed at the
// dying's end; none stands on at no health, and none lives on below it,
// burnt. The run is the same twice.
TEST(Type47WorldProbe, AGunnerTheOpeningStoryKillsDiesAndIsRemovedTheSameTwice) {
  constexpr int STORY_FRAMES = 2600;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, 50, STORY_FRAMES, name + ".actors",
                                      {"--verbose", "--event-log", name + ".events"});
  };
  const auto a = play("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto b = play("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  for (const char* log : {".actors", ".events"}) {
    EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / (std::string("b") + log))),
              testkit::after_log_header(testkit::read_text(dir / (std::string("a") + log))))
        << log;
  }

  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  std::map<std::int64_t, std::vector<testkit::LoggedActor>> gunners;
  for (const auto& frame : frames) {
    for (const testkit::LoggedActor& actor : frame) {
      if (is_gunner(actor.type)) gunners[actor.id].push_back(actor);
    }
  }
  ASSERT_EQ(gunners.size(), 2u);
  const std::string events = testkit::read_text(dir / "a.events");
  for (const auto& [id, trace] : gunners) {
    SCOPED_TRACE("gunner " + std::to_string(id));
    const auto dead = std::ranges::find_if(trace, [](const auto& g) { return g.health && *g.health <= 0; });
    ASSERT_NE(dead, trace.end()) << "the story leaves the gunner alive";
    // Killed, it is dead at once: its health never goes on below nothing.
    EXPECT_TRUE(std::ranges::all_of(dead, trace.end(), [](const auto& g) { return g.health && *g.health == 0; }))
        << "the gunner lives on below nothing";
    // Its dying moves the body: it does not stand where it died.
    EXPECT_TRUE(std::ranges::any_of(dead, trace.end(), [&](const auto& g) { return g.y != dead->y || g.x != dead->x; }))
        << "the dead gunner stands frozen";
    EXPECT_LT(trace.size(), frames.size()) << "the dead gunner is never removed";
    EXPECT_TRUE(testkit::event_log_disposes(events, id));
  }
}

}  // namespace
}  // namespace qel_game::intro2_type47::world_probe_test
