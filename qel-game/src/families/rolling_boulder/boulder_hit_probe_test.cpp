// The craft's shots on a rolling boulder in the real program: the sample's
// boulder-hit probe starts the craft a world unit and a half short of the
// boulders' world's large boulder and holds its fire from frame 5. The shots
// reach the boulder and push it away from the craft; the craft's gun is too
// weak for the large boulder's hide, so its health stays whole. The runs are
// the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::rolling_boulder::boulder_hit_probe_test {
namespace {

constexpr int FRAMES = 150;
constexpr std::int64_t LARGE_BOULDER = 27;

TEST(BoulderHitProbe, TheCraftsShotsPushTheLargeBoulderAwayTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  std::string err;
  for (const char* name : {"a", "b"}) {
    const auto run =
        testkit::play_sample_probe(game, dir, "boulder-hit.start.json", "boulder-hit.keys.json", FRAMES, name, {"--verbose"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    if (err.empty()) err = run.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  const auto boulder_in = [](const std::vector<testkit::LoggedActor>& frame) {
    return std::ranges::find(frame, LARGE_BOULDER, &testkit::LoggedActor::type);
  };
  const auto first = boulder_in(frames.front());
  const auto last = boulder_in(frames.back());
  ASSERT_NE(first, frames.front().end());
  ASSERT_NE(last, frames.back().end());
  // The hits are the boulder's own, taken whole and harmless.
  EXPECT_NE(err.find("Shared actor " + std::to_string(first->id) + " particle hit: RollingBoulder(Applied { filtered 0"),
            std::string::npos)
      << err.substr(0, 2000);
  EXPECT_EQ(err.find("RollingBoulder(Blocked"), std::string::npos);
  // The craft faces +x: the shots push the boulder that way, far more than
  // its roll down the slope alone moves it.
  EXPECT_GT(testkit::raw_axis_distance(last->x, first->x), 1024);
  EXPECT_EQ(last->health, first->health);
}

}  // namespace
}  // namespace qel_game::rolling_boulder::boulder_hit_probe_test
