// Types 53 and 26 in the real program: the sample's type-17 world (level 46)
// also holds four type-53 and four type-26 actors on land, far from the
// craft's arrival, from any person, from furniture and from the type-17 row.
// Headless on a fixed step, each is born by its own constructor, adopted
// into its family and walks off its spawn, and the run is the same every
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type53::type53_and_type26_probe_test {
namespace {

constexpr int LEVEL = 46;
constexpr int FRAMES = 600;
constexpr std::int64_t TYPE53 = 53;
constexpr std::int64_t TYPE26 = 26;
// Type 53's people and player reach on each axis.
constexpr std::int64_t REACH_RAW = 3840;
constexpr std::int64_t WALKED_OFF_RAW = 256;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

bool ours(std::int64_t type) { return type == TYPE53 || type == TYPE26; }

TEST(Type53AndType26Probe, FourOfEachWalkOffTheirSpawnsTheSameTwice) {
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game(), dir, LEVEL, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);

  // In the first frame each stands beyond type 53's reach of everyone else
  // on one axis at least.
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (!ours(actor.type)) continue;
    for (const testkit::LoggedActor& other : frames.front()) {
      if (other.id == actor.id) continue;
      const std::int64_t dx = testkit::raw_axis_distance(actor.x, other.x);
      const std::int64_t dz = testkit::raw_axis_distance(actor.z, other.z);
      EXPECT_GT(std::max(dx, dz), REACH_RAW) << "actor " << actor.id << " near the type-" << other.type;
    }
  }
  const auto travel = testkit::actor_travel(frames, ours);
  std::size_t type53 = 0;
  std::size_t type26 = 0;
  for (const auto& [id, t] : travel) {
    type53 += t.type == TYPE53;
    type26 += t.type == TYPE26;
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(std::max(dx, dz), WALKED_OFF_RAW) << "actor " << id << " of type " << t.type << " leaves its spawn";
  }
  EXPECT_EQ(type53, 4u);
  EXPECT_EQ(type26, 4u);

  const auto b = testkit::play_sample_level(game(), dir, LEVEL, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

}  // namespace
}  // namespace qel_game::intro2_type53::type53_and_type26_probe_test
