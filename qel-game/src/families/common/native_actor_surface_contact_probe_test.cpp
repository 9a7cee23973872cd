// The actors' surface contact in the real program: the boulders' world's
// type-3 boulder carries the state bits, the model and the family record the
// contact's gates read, so its contact is applied every frame; under
// --verbose each contact names the boulder. The run is the same every time,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_actor_surface_contact_probe_test {
namespace {

// The boulders' world: a type-27 and a type-3 boulder on slopes.
constexpr int BOULDER_WORLD = 42;
constexpr std::int64_t BOULDER_TYPE = 3;
constexpr int FRAMES = 30;

std::optional<std::int64_t> first_of_type(const std::vector<testkit::LoggedActor>& frame, std::int64_t type) {
  for (const testkit::LoggedActor& actor : frame) {
    if (actor.type == type) return actor.id;
  }
  return std::nullopt;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(NativeActorSurfaceContactProbe, TheRollingBoulderMeetsTheGroundEveryFrameTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto a = testkit::play_sample_level(game, dir, BOULDER_WORLD, FRAMES, "a.actors", {"--verbose"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  const std::optional<std::int64_t> boulder = first_of_type(frames.front(), BOULDER_TYPE);
  ASSERT_TRUE(boulder);

  // A rolling boulder passes every gate of the contact: its family knows its
  // record and its owner, and it rests on the ground it rolls down. Once a
  // frame from the first frame of play on: the level's loading card holds
  // the first 20.
  const std::string said = a.out + a.err;
  const std::string line =
      "Native actor " + std::to_string(*boulder) + " surface contact: Applied { solid_contact: true";
  EXPECT_EQ(count_of(said, line), static_cast<std::size_t>(FRAMES - 20)) << said;
  EXPECT_EQ(count_of(said, "Native actor " + std::to_string(*boulder) + " surface contact: Blocked"), 0u) << said;

  const auto b = testkit::play_sample_level(game, dir, BOULDER_WORLD, FRAMES, "b.actors", {"--verbose"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

}  // namespace
}  // namespace qel_game::native_actor_surface_contact_probe_test
