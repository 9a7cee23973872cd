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

using LoggedFrames = std::vector<std::vector<testkit::LoggedActor>>;

// A sample level played headless for `frames` frames as run "a", with its
// event log: the frames of its actor log.
void play_logged(const testkit::SampleGame& game, const testkit::TempDir& dir, int level, int frames,
                 LoggedFrames& logged) {
  const auto run = testkit::play_sample_level(game, dir, level, frames, "a.actors", {"--event-log", "a.events"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  logged = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(frames));
}

// The same level played again as run "b" logs the same actors and events.
void expect_replayed_alike(const testkit::SampleGame& game, const testkit::TempDir& dir, int level, int frames) {
  const auto run = testkit::play_sample_level(game, dir, level, frames, "b.actors", {"--event-log", "b.events"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

TEST(WorkingFactoryProbe, TheProducerMakesItsPickupAndTheUnstaffedFactoryDiesIntoItsWreck) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  LoggedFrames frames;
  ASSERT_NO_FATAL_FAILURE(play_logged(game, dir, FACTORY_LEVEL, FRAMES, frames));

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

  expect_replayed_alike(game, dir, FACTORY_LEVEL, FRAMES);
}

// The first world's factory, staffed by the people the Main Base converted,
// turns its scientists into workers, and each comes out through the
// materialiser made for it: the two appear together where the worker is
// put, the worker stands still inside it for half a second, then the
// materialiser goes and the worker walks off. The same twice. (A worker
// made at the base is born touching it and is pushed off it, turning away,
// at every touch until it gets clear, so the factory's second scientist
// comes in near frame 470 and its workers come out near frame 950.)
TEST(FirstWorldFactoryProbe, EachWorkerTheFactoryMakesComesOutThroughItsMaterialiser) {
  constexpr int FIRST_WORLD = 13;
  constexpr int RUN_FRAMES = 1100;
  constexpr std::int64_t WORKER = 8;
  constexpr std::int64_t MATERIALISER = 93;
  // The frames from the materialiser's birth to the one it is gone in: its
  // first pass sets it on the ground (its timer starts), then half a second
  // of 20,000 µs frames.
  constexpr int DELIVERY_FRAMES = 26;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  LoggedFrames frames;
  ASSERT_NO_FATAL_FAILURE(play_logged(game, dir, FIRST_WORLD, RUN_FRAMES, frames));

  struct Delivery {
    std::int64_t materialiser = 0;
    std::int64_t worker = 0;
    std::size_t made = 0;  // frame index
    std::optional<std::size_t> gone;
  };
  std::vector<Delivery> deliveries;
  std::vector<std::int64_t> seen;
  for (std::size_t at = 0; at < frames.size(); ++at) {
    for (const testkit::LoggedActor& actor : frames[at]) {
      if (std::ranges::find(seen, actor.id) != seen.end()) continue;
      seen.push_back(actor.id);
      if (actor.type != MATERIALISER) continue;
      // Its worker is the one born in the same frame at its place.
      const auto worker = std::ranges::find_if(frames[at], [&](const testkit::LoggedActor& w) {
        return w.type == WORKER && w.x == actor.x && w.z == actor.z && (at == 0 || find(frames[at - 1], w.id) == nullptr);
      });
      ASSERT_NE(worker, frames[at].end()) << "materialiser " << actor.id << " came with no new worker";
      deliveries.push_back({actor.id, worker->id, at, std::nullopt});
    }
    for (Delivery& d : deliveries) {
      if (!d.gone && find(frames[at], d.materialiser) == nullptr) d.gone = at;
    }
  }
  ASSERT_FALSE(deliveries.empty()) << "the factory's workers come out through materialisers";
  for (const Delivery& d : deliveries) {
    ASSERT_TRUE(d.gone) << "materialiser " << d.materialiser << " delivers its worker";
    EXPECT_NEAR(static_cast<int>(*d.gone - d.made), DELIVERY_FRAMES, 1) << "materialiser " << d.materialiser;
    const testkit::LoggedActor* born = find(frames[d.made], d.worker);
    for (std::size_t at = d.made; at < *d.gone; ++at) {
      const testkit::LoggedActor* held = find(frames[at], d.worker);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(std::pair(held->x, held->z), std::pair(born->x, born->z)) << "frame " << at + 1 << ": held still";
    }
    const testkit::LoggedActor* last = find(frames.back(), d.worker);
    ASSERT_NE(last, nullptr) << "worker " << d.worker << " lives on";
    EXPECT_GE(std::max(testkit::raw_axis_distance(last->x, born->x), testkit::raw_axis_distance(last->z, born->z)), 64)
        << "worker " << d.worker << " walks off once set down";
  }

  expect_replayed_alike(game, dir, FIRST_WORLD, RUN_FRAMES);
}

}  // namespace
}  // namespace qel_game::intro2_type66
