// The class-0 actors in the real program: the sample's class-0 world (level
// 44) holds a queen, a flare generator, two sea-level hosts (types 54 and
// 118) and a type-89 changer. Headless on a fixed step, verbose: the queen
// makes her record on her first tick and her held type-68 body on the next,
// the type-54 host's task moves the live sea level, the changer runs its
// course and leaves the world, no class-0 actor stops, and the run is the
// same every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::class0_actor::class0_probe_test {
namespace {

constexpr int CLASS0_LEVEL = 44;
constexpr int FRAMES = 500;
constexpr std::int64_t CRAFT_TYPE = 46;
constexpr std::int64_t QUEEN_TYPE = 110;
constexpr std::int64_t HELD_BODY_TYPE = 68;
constexpr std::int64_t CHANGER_TYPE = 89;
constexpr std::int64_t WITHIN_FRAMES = 20;

// The first frame (1-based, as the logs count) in which the craft has left
// the place it stood in the first frame: the glide that brings the camera in
// at the world's start holds the whole world still, and play begins there.
std::int64_t first_frame_of_play(const std::vector<std::vector<testkit::LoggedActor>>& frames) {
  const auto at = [](const std::vector<testkit::LoggedActor>& frame) {
    for (const testkit::LoggedActor& a : frame) {
      if (a.type == CRAFT_TYPE) return std::optional(a);
    }
    return std::optional<testkit::LoggedActor>{};
  };
  const auto start = at(frames.front());
  if (!start) return 0;
  for (std::size_t n = 1; n < frames.size(); ++n) {
    const auto now = at(frames[n]);
    if (now && (now->x != start->x || now->y != start->y || now->z != start->z)) return static_cast<std::int64_t>(n) + 1;
  }
  return 0;
}

TEST(Class0Probe, TheQueenHoldsHerBodyTheSeaMovesAndTheChangerGoesTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, CLASS0_LEVEL, FRAMES, name + ".actors",
                                      {"--verbose", "--event-log", name + ".events"});
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Main Base Type-54 task updated the live sea level"), std::string::npos) << first.err;
  for (const std::string* text : {&first.out, &first.err}) {
    for (std::size_t at = text->find("Class0 entity"); at != std::string::npos; at = text->find("Class0 entity", at + 1)) {
      const std::string line = text->substr(at, text->find('\n', at) - at);
      EXPECT_EQ(line.find("stopped"), std::string::npos) << line;
    }
  }
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(testkit::actor_travel(frames, [](std::int64_t type) { return type == QUEEN_TYPE; }).size(), 1u);

  const std::int64_t play_begins = first_frame_of_play(frames);
  ASSERT_GT(play_begins, 1) << "the craft never moved";
  const std::string events = testkit::read_text(dir / "a.events");
  const testkit::TypePresence body = testkit::event_log_presence(events, HELD_BODY_TYPE);
  ASSERT_EQ(body.spawned.size(), 1u) << "one held body, kept from then on";
  EXPECT_TRUE(body.disposed.empty());
  // Her first tick only makes her record; the body comes with the second.
  EXPECT_EQ(body.spawned.front(), play_begins + 1);
  EXPECT_LT(body.spawned.front() - play_begins, WITHIN_FRAMES);

  const testkit::TypePresence changer = testkit::event_log_presence(events, CHANGER_TYPE);
  ASSERT_EQ(changer.spawned.size(), 1u);
  ASSERT_EQ(changer.disposed.size(), 1u) << "the changer is gone by the last frame";
  EXPECT_LE(changer.disposed.front(), FRAMES);
  for (const testkit::LoggedActor& a : frames.back()) EXPECT_NE(a.type, CHANGER_TYPE);

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::entity::class0_actor::class0_probe_test
