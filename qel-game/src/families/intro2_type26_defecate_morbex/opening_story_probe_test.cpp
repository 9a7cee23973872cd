// The opening story in the real program: its own two type-26 actors and its
// type-53 actor are born by their families, standing on the landscape where
// the scene placed them with their types' health; they stand there until
// the scene's script sets them off a second in, and then walk, the same
// every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type26_defecate_morbex::opening_story_probe_test {
namespace {

constexpr std::int64_t TYPE26 = 26;
constexpr std::int64_t TYPE53 = 53;
constexpr std::int64_t TYPE26_HEALTH = 5000;
constexpr std::int64_t TYPE53_HEALTH = 3000;
// The script sets the creatures off at 1 s: the first frame at 1 s, on the
// fixed 20 ms step.
constexpr std::size_t SET_OFF_FRAME = 50;
constexpr std::int64_t WALKED_RAW = 64;

TEST(OpeningStoryProbe, ItsOwnType26AndType53ActorsAreBornAndSetOffTheSameTwice) {
  constexpr int OPENING_STORY = 50;
  constexpr int FRAMES = 400;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  for (const std::string run : {"a", "b"}) {
    const auto done = testkit::play_sample_level(game, dir, OPENING_STORY, FRAMES, run + ".actors",
                                                 {"--event-log", run + ".events"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  std::size_t type26 = 0;
  std::size_t type53 = 0;
  for (const testkit::LoggedActor& a : frames.front()) {
    if (a.type == TYPE26) {
      ++type26;
      EXPECT_EQ(a.health, TYPE26_HEALTH) << "actor " << a.id;
    } else if (a.type == TYPE53) {
      ++type53;
      EXPECT_EQ(a.health, TYPE53_HEALTH) << "actor " << a.id;
    }
  }
  EXPECT_EQ(type26, 2u);
  EXPECT_EQ(type53, 1u);

  // Each stands where it was born until the script sets it off, and then
  // walks away from there.
  const auto travel =
      testkit::actor_travel(frames, [](std::int64_t type) { return type == TYPE26 || type == TYPE53; });
  ASSERT_EQ(travel.size(), 3u);
  for (const auto& [id, t] : travel) {
    for (std::size_t frame = 0; frame < SET_OFF_FRAME; ++frame) {
      for (const testkit::LoggedActor& a : frames[frame]) {
        if (a.id != id) continue;
        EXPECT_EQ(a.x, t.x) << "actor " << id << " at frame " << frame;
        EXPECT_EQ(a.z, t.z) << "actor " << id << " at frame " << frame;
      }
    }
    EXPECT_GT(t.farthest, WALKED_RAW) << "actor " << id << " of type " << t.type << " walks once set off";
  }
}

}  // namespace
}  // namespace qel_game::intro2_type26_defecate_morbex::opening_story_probe_test
