// Hits on flyers in the real program: the sample's flyer-hit probes start the
// craft just short of the flyers' world's first type-41 or type-14 flyer and
// hold its fire from frame 5. The flyer's health falls at the first hit, and
// the hit is lethal. The type-41 flyer flips over and sinks to the ground,
// lies there, and once its dying is over it leaves the world with a dispose
// line that names it; the type-14 flyer explodes and leaves at once. The runs
// are the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/data/session.hpp"
#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_flyers::flyer_hit_probe_test {
namespace {

using Frames = std::vector<std::vector<testkit::LoggedActor>>;

constexpr int FRAMES = 600;
constexpr std::uint32_t LEVEL = 47;
// The overlays a run on the default (high) detail reads.
constexpr std::uint32_t HIGH_TIER = 2;
// The dying flyer's sphere (half a world unit) rests on the ground with its
// centre this far above it at most, a bounce included.
constexpr std::int64_t RESTING = 192;

const testkit::LoggedActor* of_id(const std::vector<testkit::LoggedActor>& frame, std::int64_t id) {
  const auto at = std::ranges::find(frame, id, &testkit::LoggedActor::id);
  return at == frame.end() ? nullptr : &*at;
}

// Two runs of the probe `start`, the same; the first run's frames and events.
struct ProbeRun {
  Frames frames;
  std::string events;
  std::string err;
};
ProbeRun play_twice(const testkit::SampleGame& game, const testkit::TempDir& dir, const std::string& start) {
  std::string err;
  for (const char* name : {"a", "b"}) {
    const auto run = testkit::play_sample_probe(game, dir, start, "flyer-hit.keys.json", FRAMES, name, {"--verbose"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (err.empty()) err = run.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  return {testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors"))),
          testkit::read_text(dir / "a.events"), err};
}

// The flyer of `type` nearest the craft at the start: the one shot at.
std::optional<testkit::LoggedActor> nearest_to_craft(const Frames& frames, std::int64_t type) {
  const auto& first = frames.front();
  const auto craft = std::ranges::find(first, 46, &testkit::LoggedActor::type);
  if (craft == first.end()) return std::nullopt;
  std::optional<testkit::LoggedActor> target;
  std::int64_t nearest = 0;
  for (const testkit::LoggedActor& a : first) {
    if (a.type != type) continue;
    const std::int64_t d =
        std::abs(testkit::raw_axis_distance(a.x, craft->x)) + std::abs(testkit::raw_axis_distance(a.z, craft->z));
    if (!target || d < nearest) {
      target = a;
      nearest = d;
    }
  }
  return target;
}

// The frame of the target's first hit: the first in which its health is below
// its whole health; none if the shots never reached it while it lived.
std::optional<std::size_t> first_hit(const Frames& frames, const testkit::LoggedActor& target) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const testkit::LoggedActor* f = of_id(frames[i], target.id);
    if (f == nullptr || !f->health) return std::nullopt;
    if (*f->health < *target.health) return i;
  }
  return std::nullopt;
}

bool disposes(const std::string& events, std::int64_t id) {
  for (const std::string& line : testkit::lines_of(events)) {
    if (line.find("\"ev\":\"dispose\"") != std::string::npos &&
        line.find("\"id\":" + std::to_string(id) + ",") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The probe `start` run twice; the flyer of `type` nearest the craft, shot
// at, and the frame of its first hit, which is lethal. None (and a failure)
// when the runs or the shots went wrong.
struct ShotFlyer {
  ProbeRun run;
  testkit::LoggedActor target;
  std::size_t hit = 0;
};
std::optional<ShotFlyer> shoot(const testkit::SampleGame& game, const testkit::TempDir& dir, const std::string& start,
                               std::int64_t type) {
  ProbeRun run = play_twice(game, dir, start);
  if (run.frames.size() != static_cast<std::size_t>(FRAMES)) {
    ADD_FAILURE() << "the run logged " << run.frames.size() << " frames";
    return std::nullopt;
  }
  const auto target = nearest_to_craft(run.frames, type);
  if (!target || !target->health) {
    ADD_FAILURE() << "no flyer of type " << type << " with its health";
    return std::nullopt;
  }
  // Its health falls at the first hit, to 0 or below: the hit kills it.
  const std::optional<std::size_t> hit = first_hit(run.frames, *target);
  if (!hit) {
    ADD_FAILURE() << "the shots never reached the flyer";
    return std::nullopt;
  }
  EXPECT_LE(*of_id(run.frames[*hit], target->id)->health, 0) << "the hit did not kill it";
  return ShotFlyer{std::move(run), *target, *hit};
}

TEST(FlyerHitProbe, AShotType41FlyerDiesSinksToTheGroundAndIsDisposedTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const std::optional<ShotFlyer> shot = shoot(game, dir, "flyer-hit.start.json", 41);
  ASSERT_TRUE(shot);
  const Frames& frames = shot->run.frames;
  const testkit::LoggedActor* target = &shot->target;
  const std::optional<std::size_t> hit = shot->hit;

  // Dying, it sinks to the ground below it and stays there, on the terrain
  // and never under it, until its dying is over.
  auto session = session::GameSession::init(game.sample);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(LEVEL, HIGH_TIER));
  const auto* terrain = session->cache().level_terrain();
  ASSERT_NE(terrain, nullptr);
  const auto above_ground = [&](const testkit::LoggedActor& a) {
    return a.y - terrain->bilinear_height_raw(static_cast<std::uint16_t>(a.x), static_cast<std::uint16_t>(a.z));
  };
  EXPECT_GT(above_ground(*of_id(frames[*hit], target->id)), RESTING) << "it was hit in the air";
  std::optional<std::size_t> landed;
  std::size_t last = *hit;
  for (std::size_t i = *hit; i < frames.size(); ++i) {
    const testkit::LoggedActor* f = of_id(frames[i], target->id);
    if (f == nullptr) break;
    last = i;
    const std::int64_t height = above_ground(*f);
    if (!landed && height <= RESTING) landed = i;
    if (landed) {
      EXPECT_LE(height, RESTING) << "frame " << i + 1 << ": it left the ground";
      EXPECT_GE(height, 0) << "frame " << i + 1 << ": it sank under the ground";
    }
  }
  ASSERT_TRUE(landed) << "the dying flyer never reached the ground";
  EXPECT_LT(*landed, last) << "it lay on the ground before it left";

  // Once its dying is over it leaves the world, named by a dispose line.
  EXPECT_EQ(of_id(frames.back(), target->id), nullptr);
  EXPECT_TRUE(disposes(shot->run.events, target->id));
}

// A type-14 flyer dies by its exploding death at the lethal hit: its hit
// reports the death and its new class, and the flyer leaves the world in the
// next frame.
TEST(FlyerHitProbe, AShotType14FlyerExplodesAtItsLethalHitTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const std::optional<ShotFlyer> shot = shoot(game, dir, "exploding-flyer.start.json", 14);
  ASSERT_TRUE(shot);
  const ProbeRun& run = shot->run;
  const Frames& frames = run.frames;
  const testkit::LoggedActor* target = &shot->target;
  const std::optional<std::size_t> hit = shot->hit;
  EXPECT_NE(run.err.find("Shared actor " + std::to_string(target->id) + " particle hit: Flyer(Applied {"),
            std::string::npos);
  EXPECT_NE(run.err.find("death true }); now class 1 \"Explode\""), std::string::npos) << run.err.substr(0, 2000);
  ASSERT_LT(*hit + 1, frames.size());
  EXPECT_EQ(of_id(frames[*hit + 1], target->id), nullptr) << "it lingered after its death";
  EXPECT_TRUE(disposes(run.events, target->id));
}

}  // namespace
}  // namespace qel_game::intro2_flyers::flyer_hit_probe_test
