// The opening story in the real program: its own two type-26 actors and its
// type-53 actor are born by their families, standing on the landscape where
// the scene placed them with their types' health, the same every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type26_defecate_morbex::type26_hit_probe_test {
namespace {

constexpr std::int64_t TYPE26 = 26;
constexpr std::int64_t TYPE53 = 53;
constexpr std::int64_t TYPE26_HEALTH = 5000;
constexpr std::int64_t TYPE53_HEALTH = 3000;

TEST(OpeningStoryProbe, ItsOwnType26AndType53ActorsAreBornTheSameTwice) {
  constexpr int OPENING_STORY = 50;
  constexpr int FRAMES = 60;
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
}

}  // namespace
}  // namespace qel_game::intro2_type26_defecate_morbex::type26_hit_probe_test
