// The type-10 family in the real program: the sample's type-10 world (level
// 48) holds two each of types 5, 29, 55 and 80 in the air near the player's
// arrival. Headless on a fixed step, the scheduler adopts all eight, each
// flies off from where it was placed, those that find the craft shoot at it,
// and the run is the same every time. The type-10 hit probe starts the craft
// just short of the first type-5 actor, holding its fire from frame 5: the
// actor's health falls at the first hit that reaches it, the same every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type10::type10_probe_test {
namespace {

constexpr int TYPE10_LEVEL = 48;
constexpr int FRAMES = 600;
constexpr std::int64_t MOVED_RAW = 256;
constexpr std::int64_t FAMILY_TYPES[] = {5, 29, 55, 80};

TEST(Type10Probe, EightActorsAreAdoptedAndFlyOffTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_level(game, dir, TYPE10_LEVEL, FRAMES, log, {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Intro2Type10(Advanced"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("type-10 family owner parked"), std::string::npos) << first.err;
  // Pursuers fire, and the world's shot drain turns their shots into projectiles.
  EXPECT_NE(first.err.find(": drained "), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("shot drain stopped"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto actors = testkit::actor_travel(frames, [](std::int64_t type) {
    return std::ranges::find(FAMILY_TYPES, type) != std::end(FAMILY_TYPES);
  });
  ASSERT_EQ(actors.size(), 8u);
  std::map<std::int64_t, int> per_type;
  for (const auto& [id, t] : actors) {
    ++per_type[t.type];
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, MOVED_RAW * MOVED_RAW) << "actor " << id << " of type " << t.type;
  }
  for (const std::int64_t type : FAMILY_TYPES) EXPECT_EQ(per_type[type], 2) << "type " << type;

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

TEST(Type10HitProbe, TheCraftsShotsTakeTheType5ActorsHealthTheSameEveryRun) {
  constexpr int HIT_FRAMES = 200;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto frames =
      testkit::play_sample_probe_twice(game, dir, "type10-hit.start.json", "flyer-hit.keys.json", HIT_FRAMES);
  ASSERT_TRUE(frames) << frames.error();
  const testkit::HealthHistory health = testkit::health_history(*frames, 5);
  ASSERT_TRUE(health.id) << "no type-5 actor logs its health";
  ASSERT_GE(health.values.size(), 2U) << "the shots never took the actor's health";
  EXPECT_LT(health.values[1], health.values[0]);
}

}  // namespace
}  // namespace qel_game::intro2_type10::type10_probe_test
