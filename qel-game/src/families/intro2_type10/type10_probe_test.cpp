// The type-10 family in the real program: the sample's type-10 world (level
// 48) holds two each of types 5, 29, 55 and 80 in the air near the player's
// arrival, and two type-57 actors. Headless on a fixed step, the scheduler
// adopts all ten, each
// flies off from where it was placed, those that find the craft shoot at it,
// and the run is the same every time. The type-10 hit probe starts the craft
// just short of the first type-5 actor, holding its fire from frame 5: the
// actor's health falls at the first hit that reaches it, the same every run.
// Played longer, the flyers that strike the landscape while they hunt the
// craft die of it, tumble out of the sky and crash.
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
constexpr std::int64_t TYPE57 = 57;
constexpr std::int64_t TYPE57_MOVED_RAW = 512;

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
  // The two type-57 actors beside them fly off farther.
  const auto type57 = testkit::actor_travel(frames, [](std::int64_t type) { return type == TYPE57; });
  ASSERT_EQ(type57.size(), 2u);
  for (const auto& [id, t] : type57) {
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, TYPE57_MOVED_RAW * TYPE57_MOVED_RAW) << "type-57 actor " << id;
  }
  EXPECT_NE(first.err.find("Intro2Type57("), std::string::npos) << first.err;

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

// A death in play: the craft starts as in the hit probe, firing; the flyers
// it draws dive at it and strike the landscape. The first of them whose
// health the blows take to 0 tumbles out of the sky under its tumble owner
// and, meeting the ground, ends its fall: its owner retires and the body
// leaves the world. The type-5 actor the craft starts beside, its health
// taken from the first hit on, comes to 0 too, falls under its tumble owner
// and is gone at the ground. Both runs are the same.
TEST(Type10DeathProbe, AFlyerKilledInPlayTumblesAndIsGoneWhenItMeetsTheGround) {
  // The type-5 actor comes to 0 at frame 2199 and is gone two frames later.
  constexpr int DEATH_FRAMES = 2230;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  std::string err;
  for (const std::string run : {"a", "b"}) {
    const auto done = testkit::play_sample_probe(game, dir, "type10-hit.start.json", "flyer-hit.keys.json",
                                                 DEATH_FRAMES, run, {"--verbose"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    if (run == "a") err = done.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);

  // The first family actor whose logged health reaches 0, and the frame it does.
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  std::optional<std::int64_t> dead;
  std::size_t died_at = 0;
  for (std::size_t f = 0; f < frames.size() && !dead; ++f) {
    for (const testkit::LoggedActor& a : frames[f]) {
      if (std::ranges::find(FAMILY_TYPES, a.type) == std::end(FAMILY_TYPES)) continue;
      if (a.health && *a.health <= 0) {
        dead = a.id;
        died_at = f;
        break;
      }
    }
  }
  ASSERT_TRUE(dead) << "no flyer of the family died";
  const std::string id = std::to_string(*dead);
  // It fell under its tumble owner and its fall ended at a contact.
  EXPECT_NE(err.find("Intro2Type10Tumble entity " + id + ": "), std::string::npos) << err;
  const std::size_t ended = err.find("Native flyer " + id + " Tumble contact: Applied { terminal: true, finalized: true");
  ASSERT_NE(ended, std::string::npos) << err;
  EXPECT_EQ(err.find("Intro2Type10Tumble entity " + id + ": ", ended), std::string::npos) << "its owner was not retired";
  EXPECT_EQ(err.find("crash blast did not complete"), std::string::npos) << err;
  // Then the body left the world, some frames after it died.
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *dead));
  ASSERT_LT(died_at + 1, frames.size());
  const auto gone = std::ranges::find_if(frames.begin() + static_cast<std::ptrdiff_t>(died_at), frames.end(),
                                         [&](const std::vector<testkit::LoggedActor>& frame) {
                                           return std::ranges::none_of(
                                               frame, [&](const testkit::LoggedActor& a) { return a.id == *dead; });
                                         });
  EXPECT_NE(gone, frames.end());
  EXPECT_GT(gone - frames.begin(), static_cast<std::ptrdiff_t>(died_at));

  const testkit::HealthHistory shot = testkit::health_history(frames, 5);
  ASSERT_TRUE(shot.id) << "no type-5 actor logs its health";
  ASSERT_GE(shot.values.size(), 2U) << "the shots never took the type-5 actor's health";
  EXPECT_LT(shot.values[1], shot.values[0]);
  EXPECT_LE(shot.values.back(), 0) << "the type-5 actor never died";
  const std::string shot_id = std::to_string(*shot.id);
  EXPECT_NE(err.find("Intro2Type10Tumble entity " + shot_id + ": "), std::string::npos) << err;
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *shot.id));
}

}  // namespace
}  // namespace qel_game::intro2_type10::type10_probe_test
