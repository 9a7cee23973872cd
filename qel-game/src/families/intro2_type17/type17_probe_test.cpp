// Type 17 in the real program: the sample's type-17 world (level 46) holds
// six type-17 actors on land, far from the craft's arrival and from anyone
// else. Headless on a fixed step, each is born by its own constructor and
// adopted into its family, wanders off its spawn by its default primary step,
// and the run is the same every time. The opening world still plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type17::type17_probe_test {
namespace {

constexpr int TYPE17_LEVEL = 46;
constexpr int FRAMES = 600;
constexpr std::int64_t TYPE17 = 17;
constexpr std::int64_t REACH_RAW = 2560;
constexpr std::int64_t WALKED_OFF_RAW = 256;
constexpr std::int64_t CRAFT_TYPE = 46;
constexpr int FLEE_FRAMES = 600;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

TEST(Type17Probe, SixActorsWalkOffTheirSpawnsTheSameTwice) {
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game(), dir, TYPE17_LEVEL, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);

  // In the first frame each stands beyond its reach of everyone else.
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (actor.type != TYPE17) continue;
    for (const testkit::LoggedActor& other : frames.front()) {
      if (other.type == TYPE17) continue;
      const std::int64_t dx = testkit::raw_axis_distance(actor.x, other.x);
      const std::int64_t dz = testkit::raw_axis_distance(actor.z, other.z);
      EXPECT_GT(dx * dx + dz * dz, REACH_RAW * REACH_RAW) << "actor " << actor.id << " near the type-" << other.type;
    }
  }
  const auto travel = testkit::actor_travel(frames, [](std::int64_t type) { return type == TYPE17; });
  ASSERT_EQ(travel.size(), 6u);
  for (const auto& [id, t] : travel) {
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(std::max(dx, dz), WALKED_OFF_RAW) << "actor " << id << " leaves its spawn";
  }

  const auto b = testkit::play_sample_level(game(), dir, TYPE17_LEVEL, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

// The flee probe parks the craft 8 world units short of the world's first
// type-17 actor, within its reach: its reselections weigh the player near
// and mostly choose Run Away, and it runs from the craft.
TEST(Type17Probe, TheActorNearTheCraftRunsAwayFromItTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame sample = game();
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_start(sample, dir, sample.sample / "probes" / "type17-flee.start.json", FLEE_FRAMES,
                                      name + ".actors", {"--event-log", name + ".events"});
  };
  const auto a = play("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FLEE_FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto first_of = [](const std::vector<testkit::LoggedActor>& frame, std::int64_t type) {
    const auto found = std::ranges::find_if(frame, [&](const testkit::LoggedActor& a) { return a.type == type; });
    return found == frame.end() ? std::optional<testkit::LoggedActor>{} : std::optional(*found);
  };
  const auto gap = [](const testkit::LoggedActor& p, const testkit::LoggedActor& q) {
    const double dx = static_cast<double>(testkit::raw_axis_distance(p.x, q.x));
    const double dz = static_cast<double>(testkit::raw_axis_distance(p.z, q.z));
    return std::sqrt(dx * dx + dz * dz);
  };
  const auto craft = first_of(frames.front(), CRAFT_TYPE);
  const auto actor = first_of(frames.front(), TYPE17);
  ASSERT_TRUE(craft && actor);
  EXPECT_NEAR(gap(*actor, *craft), 2048.0, 1.0) << "it starts within its reach of the craft";
  // The one nearest the craft: it ends over 1,024 raw units farther from the
  // craft than it began.
  const auto at_end = std::ranges::find_if(frames.back(), [&](const testkit::LoggedActor& a) { return a.id == actor->id; });
  ASSERT_NE(at_end, frames.back().end());
  const auto craft_at_end = first_of(frames.back(), CRAFT_TYPE);
  ASSERT_TRUE(craft_at_end);
  EXPECT_GT(gap(*at_end, *craft_at_end) - gap(*actor, *craft), 1024.0) << "it runs from the craft";

  const auto b = play("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")),
            testkit::after_log_header(testkit::read_text(dir / "a.events")));
}

// The hit probe parks the craft a short way from the first world's first
// beacon follower (record 17), facing it, its gun held from frame 5: the
// first hit takes the follower's health below its full 5,000, the shots kill
// it, its dying throws it up and lets it sink, and its removal is logged.
TEST(Type17Probe, TheCraftsShotsKillTheFirstWorldFollowerTheSameTwice) {
  constexpr int HIT_FRAMES = 900;
  constexpr std::int64_t FULL_HEALTH = 5000;
  testkit::TempDir dir;
  const testkit::SampleGame sample = game();
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_probe(sample, dir, "type17-hit.start.json", "type17-hit.keys.json", HIT_FRAMES, name);
  };
  const auto a = play("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  std::optional<std::int64_t> id;
  std::vector<std::int64_t> health;
  std::vector<std::int64_t> height;
  for (const auto& frame : frames) {
    for (const testkit::LoggedActor& actor : frame) {
      if (!id && actor.type == TYPE17) id = actor.id;
      if (!id || actor.id != *id) continue;
      health.push_back(actor.health.value_or(FULL_HEALTH + 1));
      height.push_back(actor.y);
    }
  }
  ASSERT_TRUE(id) << "the first world holds a type-17 follower";
  ASSERT_GT(health.size(), 1u);
  EXPECT_EQ(health.front(), FULL_HEALTH);
  EXPECT_TRUE(std::ranges::is_sorted(health, std::greater<>())) << "its health only falls";
  const auto killed = std::ranges::find_if(health, [](std::int64_t h) { return h <= 0; });
  ASSERT_NE(killed, health.end()) << "the shots never killed the follower";
  const auto death = static_cast<std::size_t>(killed - health.begin());
  // Thrown up from where it died, then sinking.
  const auto top = std::adjacent_find(height.begin() + static_cast<std::ptrdiff_t>(death), height.end(), std::greater{});
  ASSERT_NE(top, height.end()) << "the dying body never sank";
  EXPECT_GT(*top, height[death]) << "the dying body was never thrown up";
  EXPECT_LT(health.size(), frames.size()) << "the dead follower leaves the world";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *id)) << "its removal is logged";

  const auto b = play("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

// The contact probe flies the craft into the world's first type-17 actor:
// the blow kills it, and its dying body, thrown on up the slope, meets the
// ground through the common surface contact until it lies still, and is
// then removed.
TEST(Type17Probe, TheActorTheCraftRamsComesToRestOnTheGroundTheSameTwice) {
  constexpr int CONTACT_FRAMES = 600;
  constexpr std::int64_t RESTING_RAW = 2;
  constexpr std::size_t STILL_FRAMES = 100;
  testkit::TempDir dir;
  const testkit::SampleGame sample = game();
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_start(sample, dir, sample.sample / "probes" / "type17-contact.start.json",
                                      CONTACT_FRAMES, name + ".actors", {"--event-log", name + ".events"});
  };
  const auto a = play("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  std::optional<std::int64_t> id;
  std::vector<std::int64_t> height;  // from its death on
  for (const auto& frame : frames) {
    for (const testkit::LoggedActor& actor : frame) {
      if (!id && actor.type == TYPE17 && actor.health == 0) id = actor.id;
      if (id && actor.id == *id) height.push_back(actor.y);
    }
  }
  ASSERT_TRUE(id) << "the blow never killed a type-17 actor";
  ASSERT_GT(height.size(), STILL_FRAMES) << "the body is gone before it could come to rest";
  EXPECT_LT(height.size() + 1, frames.size()) << "the dead actor leaves the world";
  const auto [low, high] = std::ranges::minmax(std::span(height).last(STILL_FRAMES));
  EXPECT_LE(high - low, RESTING_RAW) << "the body never came to rest on the ground";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *id)) << "its removal is logged";

  const auto b = play("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

TEST(Type17Probe, TheOpeningWorldStillPlays) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, 50, 60, "opening.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testkit::lines_of(testkit::read_text(dir / "opening.actors")).size(), 61u);
}

}  // namespace
}  // namespace qel_game::intro2_type17::type17_probe_test
