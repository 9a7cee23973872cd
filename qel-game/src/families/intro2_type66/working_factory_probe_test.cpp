// The factories' world in the real program, from its first frames: the
// producer (no staff, a one-second threshold) makes its pickup where it
// stands, and the unstaffed factory (two places, no scientists, a two-second
// limit) runs out of time, is restored for its standard death and, its
// progressive death spent, lies as its wreck. Headless on a fixed step,
// twice alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type66 {
namespace {

constexpr int FACTORY_LEVEL = 16;
constexpr int FRAMES = 300;
constexpr std::int64_t WORKING_FACTORY = 66;
constexpr std::int64_t PICKUP = 61;
// Where the sample places the two factories (raw x; both at z 0x3900).
constexpr std::int64_t PRODUCER_X = 0x4700;
constexpr std::int64_t UNSTAFFED_X = 0x5300;
constexpr std::int64_t FACTORY_Z = 0x3900;
constexpr std::int64_t FRESH = 99999;
constexpr std::int64_t RESTORED = 10'000'000;
// The world's tasks run from the level's twenty-first frame on; the
// producer's threshold is 50 frames of 20,000 µs, the unstaffed limit 100,
// and the progressive death 3,200,000 µs.
constexpr int FIRST_TASK_FRAME = 21;
constexpr int PRODUCTION_FRAMES = 50;
constexpr int UNDERSTAFFED_FRAMES = 100;
constexpr int DEATH_FRAMES = 160;

const testkit::LoggedActor* find(const std::vector<testkit::LoggedActor>& frame, std::int64_t id) {
  for (const testkit::LoggedActor& actor : frame) {
    if (actor.id == id) return &actor;
  }
  return nullptr;
}

std::optional<std::int64_t> factory_at(const std::vector<testkit::LoggedActor>& frame, std::int64_t x) {
  for (const testkit::LoggedActor& actor : frame) {
    if (actor.type == WORKING_FACTORY && actor.x == x && actor.z == FACTORY_Z) return actor.id;
  }
  return std::nullopt;
}

TEST(WorkingFactoryProbe, TheProducerMakesItsPickupAndTheUnstaffedFactoryDiesIntoItsWreck) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto first = testkit::play_sample_level(game, dir, FACTORY_LEVEL, FRAMES, "a.actors",
                                                {"--event-log", "a.events"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  const std::optional<std::int64_t> producer = factory_at(frames.front(), PRODUCER_X);
  const std::optional<std::int64_t> unstaffed = factory_at(frames.front(), UNSTAFFED_X);
  ASSERT_TRUE(producer && unstaffed) << "the world's two factories where the sample places them";

  // One pickup, beside the producer, a threshold after the tasks begin.
  std::optional<int> pickup_frame;
  std::vector<std::int64_t> pickups;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    for (const testkit::LoggedActor& actor : frames[at]) {
      if (actor.type != PICKUP || std::ranges::find(pickups, actor.id) != pickups.end()) continue;
      pickups.push_back(actor.id);
      if (!pickup_frame) pickup_frame = static_cast<int>(at) + 1;
      const testkit::LoggedActor* made_by = find(frames[at], *producer);
      ASSERT_NE(made_by, nullptr);
      EXPECT_LE(testkit::raw_axis_distance(actor.x, made_by->x), 0x100);
      EXPECT_LE(testkit::raw_axis_distance(actor.z, made_by->z), 0x100);
    }
  }
  ASSERT_EQ(pickups.size(), 1u) << "the producer waits for its pickup to be taken";
  EXPECT_NEAR(*pickup_frame, FIRST_TASK_FRAME + PRODUCTION_FRAMES, 2);

  // The unstaffed factory: fresh, restored when its time runs out, then
  // spent and still standing as its wreck.
  std::optional<int> restored_frame;
  std::optional<int> wrecked_frame;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    const testkit::LoggedActor* factory = find(frames[at], *unstaffed);
    ASSERT_NE(factory, nullptr) << "frame " << at + 1 << ": the wreck stays in the world";
    const int frame = static_cast<int>(at) + 1;
    if (!restored_frame) {
      if (factory->health != FRESH) {
        EXPECT_EQ(factory->health, RESTORED) << "frame " << frame;
        restored_frame = frame;
      }
    } else if (!wrecked_frame && factory->health == 0) {
      wrecked_frame = frame;
    } else if (wrecked_frame) {
      EXPECT_EQ(factory->health, 0) << "frame " << frame;
    }
  }
  ASSERT_TRUE(restored_frame);
  EXPECT_NEAR(*restored_frame, FIRST_TASK_FRAME + UNDERSTAFFED_FRAMES, 2);
  ASSERT_TRUE(wrecked_frame);
  EXPECT_NEAR(*wrecked_frame - *restored_frame, DEATH_FRAMES, 3);
  // The producer is left standing.
  const testkit::LoggedActor* last = find(frames.back(), *producer);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->health, FRESH);

  const auto second = testkit::play_sample_level(game, dir, FACTORY_LEVEL, FRAMES, "b.actors",
                                                 {"--event-log", "b.events"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::intro2_type66
