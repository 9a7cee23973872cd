// A type-26 actor under the craft's gun in the real program: the craft four
// world units short of the first type-26 actor of the world of types 53 and
// 26, its gun held from frame 5. Each shot takes the type's whole damage off
// the actor until it dies, the dead actor leaves the world, and the run is
// the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type26_defecate_morbex::type26_hit_probe_test {
namespace {

constexpr int FRAMES = 500;
constexpr std::int64_t TYPE26 = 26;
constexpr std::int64_t TYPE26_HEALTH = 5000;

TEST(Type26HitProbe, TheCraftsShotsKillTheActorAndItLeavesTheWorldTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame g{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  for (const std::string name : {"a", "b"}) {
    const auto done = testkit::play_sample_probe(g, dir, "type26-hit.start.json", "turret.keys.json", FRAMES, name);
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);

  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  const testkit::HealthHistory shot = testkit::health_history(frames, TYPE26);
  ASSERT_TRUE(shot.id) << "a type-26 actor stands in the log";
  // From its whole health down to nothing, a shot's damage at a time.
  EXPECT_EQ(shot.values.front(), TYPE26_HEALTH);
  EXPECT_GT(shot.values.size(), 2u) << "more than one shot hurts the actor";
  EXPECT_TRUE(std::ranges::is_sorted(shot.values, std::greater<>())) << "its health only falls";
  EXPECT_EQ(shot.values.back(), 0) << "the actor dies";
  EXPECT_LT(shot.last_frame + 1, frames.size()) << "the dead actor leaves the world";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *shot.id))
      << "its removal is in the event log";
}

}  // namespace
}  // namespace qel_game::intro2_type26_defecate_morbex::type26_hit_probe_test
