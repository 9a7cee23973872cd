// Four-choice persons in the real program: the sample's world 20 holds ten
// type-78 persons on land, far from anyone they could run from or show
// themselves to. Headless on a fixed step, each is born wandering, adopted
// into its family and walks about its spawn; nobody is hurt, nobody strays,
// and the run is the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_type86::person_probe_test {
namespace {

constexpr int PERSON_LEVEL = 20;
constexpr int FRAMES = 600;
constexpr std::int64_t PERSON_TYPE = 78;
constexpr std::size_t PERSONS = 10;
constexpr std::int64_t HEALTH = 1500;
constexpr std::int64_t STRAY_RAW = 2048;
constexpr std::size_t MOVERS = 8;

TEST(PersonProbe, TenPersonsWanderAboutTheirSpawnsTheSameTwice) {
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game, dir, PERSON_LEVEL, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);

  const auto travel = testkit::actor_travel(frames, [](std::int64_t type) { return type == PERSON_TYPE; });
  ASSERT_EQ(travel.size(), PERSONS);
  std::size_t moved = 0;
  for (const auto& [id, t] : travel) {
    EXPECT_LE(t.farthest, STRAY_RAW) << "person " << id << " keeps near its spawn";
    if (t.end_x != t.x || t.end_z != t.z) ++moved;
    const auto last = std::ranges::find_if(frames.back(), [&](const testkit::LoggedActor& p) { return p.id == id; });
    ASSERT_NE(last, frames.back().end()) << "person " << id << " lives to the end";
    EXPECT_EQ(last->health, HEALTH) << "person " << id;
  }
  EXPECT_GE(moved, MOVERS);

  const auto b = testkit::play_sample_level(game, dir, PERSON_LEVEL, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

}  // namespace
}  // namespace qel_game::native_type86::person_probe_test
