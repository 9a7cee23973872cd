// A rocket meeting the ground in the real program: the sample's Rockets save
// fires one rocket at frame 30; it comes down onto the landscape ahead of
// the craft and explodes there, and leaves the world, the same in two runs,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_entity_weapons::rocket_probe_test {
namespace {

constexpr int ROCKET_TYPE = 42;
constexpr int FRAMES = 90;
constexpr int FIRED_AT = 30;
constexpr int FLIGHT_FRAMES = 100;  // its 2001 ms on the 20 ms step

TEST(RocketProbe, ARocketFiredAtTheLandscapeExplodesOnTheGroundTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& run) {
    const auto done =
        testkit::play_sample_probe(game, dir, "rockets.start.json", "rockets.keys.json", FRAMES, run, {"--verbose"});
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_NE(done.err.find("contact: Applied { surface: Applied { solid_contact: true"), std::string::npos) << done.err;
    EXPECT_NE(done.err.find("exploded: true"), std::string::npos) << done.err;
    EXPECT_EQ(done.err.find("contact stopped"), std::string::npos) << done.err;
  };
  play("a");
  const testkit::TypePresence seen =
      testkit::event_log_presence(testkit::read_text(dir / "a.events"), ROCKET_TYPE);
  ASSERT_EQ(seen.spawned.size(), 1u) << "one rocket fired";
  ASSERT_EQ(seen.disposed.size(), 1u) << "the rocket never left the world";
  EXPECT_LT(seen.disposed.front(), FIRED_AT + FLIGHT_FRAMES) << "it left before its flight's time was up";
  play("b");
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".events", ".actors"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::rocket_probe_test
