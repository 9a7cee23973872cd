// The ground shooters in the real program: on world 31 of the sample, with
// the craft in reach of a type-12 and a type-30 actor, their shots leave
// through the shot drain, and the craft's shots kill a type-12 actor; each
// run is the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::ground_family_aim::ground_shooters_probe_test {
namespace {

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

TEST(GroundShootersProbe, TheCraftBetweenATypeTwelveAndATypeThirtyIsShotAtTheSameEveryRun) {
  constexpr int FRAMES = 900;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& log) {
    return testkit::play_sample_start(g, dir, g.sample / "probes" / "ground-shooters.start.json", FRAMES, log,
                                      {"--verbose"});
  };
  const auto a = run("a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string said = a.out + a.err;
  EXPECT_EQ(said.find("shot drain stopped"), std::string::npos);

  // In the first frame the craft is within 2,048 raw units of a type-12 and
  // a type-30 actor; one of the two kinds drains its shots.
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_FALSE(frames.empty());
  const auto& first = frames.front();
  const auto craft = std::ranges::find_if(first, [](const testkit::LoggedActor& actor) { return actor.type == 46; });
  ASSERT_NE(craft, first.end());
  const auto near_craft = [&](const testkit::LoggedActor& actor) {
    const std::int64_t dx = testkit::raw_axis_distance(actor.x, craft->x);
    const std::int64_t dz = testkit::raw_axis_distance(actor.z, craft->z);
    return dx * dx + dz * dz <= std::int64_t{2048} * 2048;
  };
  std::map<std::int64_t, bool> near;  // by type
  std::map<std::int64_t, std::size_t> drained;
  for (const testkit::LoggedActor& actor : first) {
    if (actor.type != 12 && actor.type != 30) continue;
    near[actor.type] = near[actor.type] || near_craft(actor);
    const std::string line = "Playing entity " + std::to_string(actor.id) + ": drained ";
    for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++drained[actor.type];
  }
  EXPECT_TRUE(near[12]) << "a type-12 actor within reach";
  EXPECT_TRUE(near[30]) << "a type-30 actor within reach";
  EXPECT_GT(drained[12] + drained[30], 0u) << "no type-12 or type-30 actor drained a shot";

  const auto b = run("b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
  EXPECT_EQ(testkit::shot_drain_lines(said), testkit::shot_drain_lines(b.out + b.err));
}

// The craft four world units short of world 31's first type-12 actor, low
// over its ground, its gun held from frame 5: the shots take the actor's
// health to nothing, it dies and leaves the world.
TEST(GroundShootersProbe, TheCraftsShotsKillATypeTwelveTheSameEveryRun) {
  constexpr int FRAMES = 150;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_probe(g, dir, "type12-death.start.json", "turret.keys.json", FRAMES, name);
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  // The world's first type-12 actor (the world holds two).
  ASSERT_FALSE(frames.empty());
  const auto first = std::ranges::find_if(frames.front(), [](const testkit::LoggedActor& a) { return a.type == 12; });
  ASSERT_NE(first, frames.front().end()) << "the actor stands in the log";
  testkit::HealthHistory actor;
  actor.id = first->id;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (const testkit::LoggedActor& a : frames[i]) {
      if (a.id != *actor.id || !a.health) continue;
      if (actor.values.empty() || actor.values.back() != *a.health) actor.values.push_back(*a.health);
      actor.last_frame = i;
    }
  }
  ASSERT_GT(actor.values.size(), 2u) << "the shots hurt the actor";
  EXPECT_EQ(actor.values.front(), 10000);
  EXPECT_TRUE(std::ranges::is_sorted(actor.values, std::greater<>())) << "its health only falls";
  EXPECT_LE(actor.values.back(), 0) << "the actor dies";
  EXPECT_LT(actor.last_frame + 1, frames.size()) << "the dead actor leaves the world";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *actor.id)) << "its removal is logged";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::ground_family_aim::ground_shooters_probe_test
