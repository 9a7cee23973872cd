// A power-up collected in the real program: the sample's power-up probe
// starts the craft on world 20's power-up, a targetter; once the
// start's glide is over the craft picks it up and the power-up leaves the
// world, the same in two runs, headless on a fixed step.
#include <gtest/gtest.h>

#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::power_up_contact::power_up_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int POWER_UP_TYPE = 61;
constexpr int FRAMES = 40;

TEST(PowerUpProbe, TheCraftStartedOnAPowerUpCollectsItTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& run) {
    const auto done = testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / run).string(), "--data-dir", sample.string(),
         "--start", (sample / "probes" / "power-up.start.json").string(), "--frames", std::to_string(FRAMES),
         "--fixed-step-micros", "20000", "--verbose", "--event-log", run + ".events"},
        {}, dir.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_NE(done.err.find("Power Up contacts: [TargetterAcquired("), std::string::npos) << done.err;
    EXPECT_EQ(done.err.find("Power Up contact disabled"), std::string::npos) << done.err;
    return testkit::read_text(dir / (run + ".events"));
  };
  const std::string first = play("a");
  const testkit::TypePresence seen = testkit::event_log_presence(first, POWER_UP_TYPE);
  ASSERT_EQ(seen.spawned.size(), 1u) << "the world holds one power-up";
  EXPECT_EQ(seen.spawned.front(), 1);
  ASSERT_EQ(seen.disposed.size(), 1u) << "the power-up is never collected";
  EXPECT_LT(seen.disposed.front(), FRAMES);
  EXPECT_EQ(testkit::after_log_header(play("b")), testkit::after_log_header(first));
}

}  // namespace
}  // namespace qel_game::power_up_contact::power_up_probe_test
