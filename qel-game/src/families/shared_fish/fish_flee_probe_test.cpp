// The fish's flight in the real program: the sample's fish-flee probe starts
// the craft in the water beside the first world's type-19 fish and fires one
// shot after the first 250 ticks. The hit draws the fish's Run Away; its
// look-out finds the craft, and the fish swims off from it. The run is the
// same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/probe_files_writer.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::shared_fish::fish_flee_probe_test {
namespace {

constexpr int CRAFT_TYPE = 46;
constexpr int FISH_TYPE = 19;
constexpr int FRAMES = 500;
// The event log numbers a frame's game tick one below the frame.
constexpr std::size_t FIRST_FRAME_UNDER_ATTACK = 251;
// The frame the probe's shot is fired in.
constexpr std::size_t FIRE_FRAME = 255;
constexpr std::size_t FLIGHT_FRAMES = 200;
constexpr std::int64_t FLIGHT_GAIN = 512;
// The flee task's two seconds, looked at every 10 frames.
constexpr std::size_t FLEE_TASK_FRAMES = 100;
constexpr std::size_t FLIGHT_STEP = 10;
// A fish whose health ran out has exploded and left the world within this.
constexpr std::size_t EXPLODING_FRAMES = 50;

const testkit::LoggedActor* of_id(const std::vector<testkit::LoggedActor>& frame, std::int64_t id) {
  const auto at = std::ranges::find(frame, id, &testkit::LoggedActor::id);
  return at == frame.end() ? nullptr : &*at;
}

const testkit::LoggedActor* of_type(const std::vector<testkit::LoggedActor>& frame, std::int64_t type) {
  const auto at = std::ranges::find(frame, type, &testkit::LoggedActor::type);
  return at == frame.end() ? nullptr : &*at;
}

// The x-z distance in raw units between two places on the wrapping axes.
std::int64_t apart(std::int64_t ax, std::int64_t az, std::int64_t bx, std::int64_t bz) {
  const double dx = static_cast<double>(testkit::raw_axis_distance(ax, bx));
  const double dz = static_cast<double>(testkit::raw_axis_distance(az, bz));
  return static_cast<std::int64_t>(std::sqrt(dx * dx + dz * dz));
}

TEST(FishFleeProbe, AShotFishSwimsAwayFromTheCraftTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  for (const char* name : {"a", "b"}) {
    const auto run = testkit::play_sample_probe(game, dir, "fish-flee.start.json", "fish-flee.keys.json", FRAMES, name);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  const testkit::LoggedActor* first_fish = of_type(frames.front(), FISH_TYPE);
  ASSERT_TRUE(first_fish && first_fish->health && of_type(frames.front(), CRAFT_TYPE));
  const std::int64_t fish = first_fish->id;
  const std::int64_t whole = *first_fish->health;

  // The shot's frame: the first in which the fish's health is down. It
  // comes after the first 250 ticks, and the fish lives on.
  std::optional<std::size_t> hit;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const testkit::LoggedActor* f = of_id(frames[i], fish);
    ASSERT_TRUE(f && f->health) << "frame " << i + 1;
    if (!hit && *f->health < whole) hit = i;
    if (hit) {
      EXPECT_GT(*f->health, 0) << "frame " << i + 1;
    }
  }
  ASSERT_TRUE(hit) << "the shot never reached the fish";
  ASSERT_GE(*hit + 1, FIRST_FRAME_UNDER_ATTACK);
  ASSERT_LT(*hit + FLIGHT_FRAMES, frames.size());

  // How much farther from the craft the fish stands in a frame than the
  // place it was hit at does (the craft's own drift counts for both alike).
  const testkit::LoggedActor& struck = *of_id(frames[*hit], fish);
  std::vector<std::int64_t> gain;
  for (std::size_t i = *hit; i <= *hit + FLIGHT_FRAMES; ++i) {
    const testkit::LoggedActor& f = *of_id(frames[i], fish);
    const testkit::LoggedActor* craft = of_type(frames[i], CRAFT_TYPE);
    ASSERT_NE(craft, nullptr) << "frame " << i + 1;
    gain.push_back(apart(f.x, f.z, craft->x, craft->z) - apart(struck.x, struck.z, craft->x, craft->z));
  }
  // Within 200 frames it stands over 512 raw units farther off.
  EXPECT_GT(std::ranges::max(gain), FLIGHT_GAIN);
  // And it runs straight away for the flight's two seconds, never turning
  // back as its wandering does: the gain grows from one tenth of a second
  // to the next.
  for (std::size_t i = FLIGHT_STEP; i <= FLEE_TASK_FRAMES; i += FLIGHT_STEP) {
    EXPECT_GT(gain[i], gain[i - FLIGHT_STEP]) << "frame " << *hit + i + 1;
  }
}

// The gun held from the same frame: the second shot takes the fish's health
// to nothing, and the fish explodes and is gone from the world, rather than
// hanging in the water, hurt past death, for the rest of the level.
TEST(FishFleeProbe, AFishTheCraftKeepsShootingExplodesAndIsGone) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const std::filesystem::path keys = dir / "held.keys.json";
  testkit::write_text(keys, testkit::ScriptedKeysWriter().key(FIRE_FRAME, "Return", true).text());
  const auto run = testkit::play_sample_probe(game, dir, "fish-flee.start.json", keys.string(), FRAMES, "held");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "held.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  const testkit::LoggedActor* first_fish = of_type(frames.front(), FISH_TYPE);
  ASSERT_TRUE(first_fish && first_fish->health);
  const std::int64_t fish = first_fish->id;
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "held.events"), fish));
  // Its health runs out after the first 250 ticks; it is gone soon after,
  // and once gone it stays gone.
  std::optional<std::size_t> spent;
  std::optional<std::size_t> gone;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const testkit::LoggedActor* f = of_id(frames[i], fish);
    if (f == nullptr) {
      if (!gone) gone = i;
      continue;
    }
    EXPECT_FALSE(gone) << "the fish is back at frame " << i + 1;
    if (!spent && f->health && *f->health <= 0) spent = i;
  }
  ASSERT_TRUE(spent) << "the shots never took the fish's health";
  ASSERT_TRUE(gone) << "the fish never left the world";
  EXPECT_GE(*spent + 1, FIRST_FRAME_UNDER_ATTACK);
  EXPECT_GT(*gone, *spent);
  EXPECT_LE(*gone, *spent + EXPLODING_FRAMES);
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_flee_probe_test
