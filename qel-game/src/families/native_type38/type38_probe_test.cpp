// The type-38 family in the real program: world 30 of the sample holds two
// actors each of types 38, 129, 119 and 32 and one each of 2, 107 and 121,
// born by the family's constructor and ticked through the family table; the
// walkers of types 38, 129, 119 and 32 leave their places, and the run is the
// same every time, headless on a fixed step. With the craft started before
// the type-107 turret the turrets aim at it and fire, their shots drained
// into the world. The first world, whose records 2 and 32 are of the family,
// still plays. With the craft before the turret at its height and its gun
// held, its shots kill the turret.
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

namespace qel_game::native_type38::type38_probe_test {
namespace {

constexpr std::int64_t FAMILY_TYPES[] = {38, 129, 119, 32, 2, 107, 121};
constexpr std::int64_t WALKERS[] = {38, 129, 119, 32};
constexpr int FRAMES = 300;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

bool walker(std::int64_t type) { return std::ranges::find(WALKERS, type) != std::end(WALKERS); }

}  // namespace

TEST(Type38FamilyProbe, WorldThirtysWalkersLeaveTheirPlacesTheSameEveryRun) {
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game(), dir, 30, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);

  const auto travel = testkit::actor_travel(testkit::logged_frames(lines), [](std::int64_t type) {
    return std::ranges::find(FAMILY_TYPES, type) != std::end(FAMILY_TYPES);
  });
  std::map<std::int64_t, int> count;
  for (const auto& [id, t] : travel) {
    ++count[t.type];
    if (walker(t.type)) {
      EXPECT_GT(t.farthest, 64) << "actor " << id << " of type " << t.type << " leaves its place";
    }
  }
  for (const std::int64_t type : FAMILY_TYPES) {
    EXPECT_EQ(count[type], walker(type) ? 2 : 1) << "type " << type << " in frame 1";
  }

  const auto b = testkit::play_sample_level(game(), dir, 30, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

TEST(Type38FamilyProbe, ATurretWithTheCraftBeforeItFiresTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& log) {
    return testkit::play_sample_start(g, dir, g.sample / "probes" / "type38-turret.start.json", 900, log,
                                      {"--verbose"});
  };
  const auto a = run("a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string said = a.out + a.err;
  EXPECT_EQ(said.find("shot drain stopped"), std::string::npos);

  // Every family actor that drained names itself; at least one did.
  const auto first = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors"))).front();
  std::size_t drained = 0;
  for (const testkit::LoggedActor& actor : first) {
    if (std::ranges::find(FAMILY_TYPES, actor.type) == std::end(FAMILY_TYPES)) continue;
    const std::string line = "Playing entity " + std::to_string(actor.id) + ": drained ";
    for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++drained;
  }
  EXPECT_GT(drained, 0u) << "no family actor drained a shot";

  const auto b = run("b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
  const auto drains = [](const std::string& text) {
    std::vector<std::string> kept;
    for (const std::string& line : testkit::lines_of(text))
      if (line.find(": drained ") != std::string::npos) kept.push_back(line);
    return kept;
  };
  EXPECT_EQ(drains(said), drains(b.out + b.err));
}

// The craft four world units short of the type-107 turret at its height,
// its gun held from frame 5: each shot takes health off the turret until it
// dies, and the dead turret leaves the world.
TEST(Type38FamilyProbe, TheCraftsShotsKillTheTurretTheSameEveryRun) {
  constexpr int HIT_FRAMES = 100;
  constexpr std::int64_t TURRET = 107;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_start(g, dir, g.sample / "probes" / "type38-hit.start.json", HIT_FRAMES, name + ".actors",
                                      {"--input-replay", (g.sample / "probes" / "turret.keys.json").string(),
                                       "--event-log", name + ".events"});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  const testkit::HealthHistory turret = testkit::health_history(frames, TURRET);
  const std::vector<std::int64_t>& health = turret.values;  // the turret's, each time it changes
  const std::size_t last_seen = turret.last_frame;
  const std::optional<std::int64_t> turret_id = turret.id;
  ASSERT_TRUE(turret_id) << "the turret stands in the log";
  ASSERT_GT(health.size(), 2u) << "the shots hurt the turret";
  EXPECT_EQ(health.front(), 6000);
  EXPECT_TRUE(std::ranges::is_sorted(health, std::greater<>())) << "its health only falls";
  EXPECT_EQ(health.back(), 0) << "the turret dies";
  EXPECT_LT(last_seen + 1, frames.size()) << "the dead turret leaves the world";
  const std::string removed = "\"id\":" + std::to_string(*turret_id) + ",";
  const auto events = testkit::lines_of(testkit::read_text(dir / "a.events"));
  EXPECT_TRUE(std::ranges::any_of(events, [&](const std::string& line) {
    return line.find("\"ev\":\"dispose\"") != std::string::npos && line.find(removed) != std::string::npos;
  })) << "its removal is in the event log";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

TEST(Type38FamilyProbe, TheFirstWorldWithItsFamilyRecordsStillPlays) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, 13, 100, "first.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "first.actors"));
  ASSERT_EQ(lines.size(), 101u);
  const auto frames = testkit::logged_frames(lines);
  std::set<std::int64_t> types;
  for (const testkit::LoggedActor& a : frames.front()) types.insert(a.type);
  EXPECT_TRUE(types.contains(2) && types.contains(32));
}

}  // namespace qel_game::native_type38::type38_probe_test
