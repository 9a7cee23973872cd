// Types 43 and 35 in the real program: on world 31 of the sample, with the
// craft started between them, both are born on their ground, both fire (type
// 43 its shots, type 35 its meteors), no drain stops and the world's wind
// carries the type-43 actor along; with the craft's gun
// held at the type-43 actor, its shots kill it and it leaves the world; each
// run is the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_type43::type43_probe_test {
namespace {

constexpr std::int64_t CRAFT_TYPE = 46;
constexpr std::int64_t METEOR_TYPE = 34;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Type43Probe, TheCraftNearTheSearchersIsShotAtTheSameEveryRun) {
  constexpr int FRAMES = 900;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& log) {
    return testkit::play_sample_start(g, dir, g.sample / "probes" / "type43.start.json", FRAMES, log, {"--verbose"});
  };
  const auto a = run("a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string said = a.out + a.err;
  EXPECT_EQ(said.find("shot drain stopped"), std::string::npos);

  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_FALSE(frames.empty());
  const auto& first = frames.front();
  const auto craft = std::ranges::find_if(first, [](const testkit::LoggedActor& actor) { return actor.type == CRAFT_TYPE; });
  ASSERT_NE(craft, first.end());
  // Both are born within 2,048 raw units of the craft; each drains shots.
  std::map<std::int64_t, std::size_t> drained;  // by type
  for (const std::int64_t type : {43, 35}) {
    SCOPED_TRACE(type);
    const auto actor = std::ranges::find_if(first, [&](const testkit::LoggedActor& a) { return a.type == type; });
    ASSERT_NE(actor, first.end()) << "the actor is born";
    const std::int64_t dx = testkit::raw_axis_distance(actor->x, craft->x);
    const std::int64_t dz = testkit::raw_axis_distance(actor->z, craft->z);
    EXPECT_LE(dx * dx + dz * dz, std::int64_t{2048} * 2048);
    drained[type] = count_of(said, "Playing entity " + std::to_string(actor->id) + ": drained ");
    EXPECT_GT(drained[type], 0u) << "the actor fires";
  }
  // The wind carries the type-43 actor off its place; type 35 stands where it was born.
  const auto moved = [&](std::int64_t type) {
    const auto at = [&](const std::vector<testkit::LoggedActor>& frame) {
      return std::ranges::find_if(frame, [&](const testkit::LoggedActor& a) { return a.type == type; });
    };
    const auto born = at(first);
    const auto later = at(frames.back());
    if (born == first.end() || later == frames.back().end()) return std::int64_t{-1};
    return std::max(testkit::raw_axis_distance(later->x, born->x), testkit::raw_axis_distance(later->z, born->z));
  };
  EXPECT_GT(moved(43), 64) << "the type-43 actor moves";
  EXPECT_EQ(moved(35), 0);
  // Type 35's shots are meteors of their own (struck and spent, they leave
  // before the run ends).
  const bool meteors = std::ranges::any_of(frames, [](const auto& frame) {
    return std::ranges::any_of(frame, [](const auto& a) { return a.type == METEOR_TYPE; });
  });
  EXPECT_TRUE(meteors);

  const auto b = run("b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
  EXPECT_EQ(testkit::shot_drain_lines(said), testkit::shot_drain_lines(b.out + b.err));
}

// The craft four world units short of the type-43 actor, facing it, its gun
// held from frame 5: the shots take the actor's health to nothing, it dies
// its exploding death and leaves.
TEST(Type43Probe, TheCraftsShotsKillTheTypeFortyThreeTheSameEveryRun) {
  constexpr int FRAMES = 400;
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_probe(g, dir, "type43-hit.start.json", "turret.keys.json", FRAMES, name);
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  const testkit::HealthHistory actor = testkit::health_history(frames, 43);
  ASSERT_TRUE(actor.id) << "the actor stands in the log";
  ASSERT_GT(actor.values.size(), 1u) << "the shots hurt the actor";
  EXPECT_EQ(actor.values.front(), 5000);
  EXPECT_TRUE(std::ranges::is_sorted(actor.values, std::greater<>())) << "its health only falls";
  EXPECT_LE(actor.values.back(), 0) << "the actor dies";
  EXPECT_LT(actor.last_frame + 1, frames.size()) << "the dead actor leaves the world";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *actor.id)) << "its removal is logged";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_type43::type43_probe_test
