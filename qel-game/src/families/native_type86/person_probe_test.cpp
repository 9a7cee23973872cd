// The native persons in the real program: the sample's world 20 holds ten
// type-78 persons on land, far from anyone they could run from or show
// themselves to, world 21 eight type-123 persons on land, away from the
// sea, and world 14 a diver-worker (its record 7). Headless on a fixed step, each is born into its root, adopted into its
// family and moves about its spawn; nobody is hurt, and the run is the same
// every time. The craft's shots hurt and kill them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_type86::person_probe_test {
namespace {

constexpr int FRAMES = 600;
constexpr std::int64_t HEALTH = 1500;

TEST(PersonProbe, ThePersonsOfTheirWorldsLiveAndMoveAboutTheirSpawnsTheSameTwice) {
  const struct {
    int level;
    std::int64_t type;
    std::size_t persons;
    std::size_t movers;               // at least
    std::optional<std::int64_t> stray;  // the farthest any goes, in raw units
  } worlds[] = {
      {20, 78, 10, 8, 2048},  // they all wander
      {21, 123, 8, 6, std::nullopt},
      {14, 7, 1, 1, 2048},  // its record 7, a diver, wanders too
  };
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  for (const auto& w : worlds) {
    SCOPED_TRACE(w.level);
    testkit::TempDir dir;
    const auto a = testkit::play_sample_level(game, dir, w.level, FRAMES, "a.actors");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const std::string log = testkit::read_text(dir / "a.actors");
    const std::vector<std::string> lines = testkit::lines_of(log);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
    const auto frames = testkit::logged_frames(lines);

    const auto travel = testkit::actor_travel(frames, [&](std::int64_t type) { return type == w.type; });
    ASSERT_EQ(travel.size(), w.persons);
    std::size_t moved = 0;
    for (const auto& [id, t] : travel) {
      if (w.stray) {
        EXPECT_LE(t.farthest, *w.stray) << "person " << id << " keeps near its spawn";
      }
      if (t.end_x != t.x || t.end_z != t.z) ++moved;
      const auto last = std::ranges::find_if(frames.back(), [&](const testkit::LoggedActor& p) { return p.id == id; });
      ASSERT_NE(last, frames.back().end()) << "person " << id << " lives to the end";
      EXPECT_EQ(last->health, HEALTH) << "person " << id;
    }
    EXPECT_GE(moved, w.movers);

    const auto b = testkit::play_sample_level(game, dir, w.level, FRAMES, "b.actors");
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  }
}

// The craft's shots hurt a person: started 3,520 raw units short of world
// 21's first type-123 person on its -x side, facing it, with the gun held
// from frame 20, the craft's shots take the person's health down to nothing
// and it explodes and is gone; the two runs log the same frames and events.
TEST(PersonProbe, TheCraftsShotsHurtAndKillAPersonTheSameTwice) {
  constexpr int FIRE_FRAMES = 400;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  testkit::TempDir dir;
  const auto start = dir / "near123.json";
  testkit::write_text(start, R"({"level": 21, "position": [4800, 1400, 17536], "heading": 0})");
  const auto keys = dir / "fire.keys.json";
  testkit::write_text(keys, R"([{"frame": 20, "key": "Return", "pressed": true}])");
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_start(game, dir, start, FIRE_FRAMES, name + ".actors",
                                      {"--input-replay", keys.string(), "--event-log", (dir / (name + ".events")).string()});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  const testkit::HealthHistory struck = testkit::health_history(frames, 123);
  ASSERT_TRUE(struck.id.has_value());
  ASSERT_FALSE(struck.values.empty());
  EXPECT_EQ(struck.values.front(), HEALTH);
  EXPECT_LT(struck.values.back(), HEALTH) << "the person's health never fell";
  EXPECT_LE(struck.values.back(), 0) << "the person did not die";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *struck.id));

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_type86::person_probe_test
