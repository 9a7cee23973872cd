// The cargo beam in the real program: the sample's cargo-beam probe holds the
// craft above the first world's first person and presses the collect
// control; the beam takes the person into the hold, the same every run,
// headless on a fixed step.
#include <gtest/gtest.h>

#include <string>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::cargo_attachment::cargo_beam_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 60;
constexpr int PERSON = 11;  // the first world's first person

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

TEST(CargoBeamProbe, TheBeamCollectsThePersonBelowTheCraftTheSameEveryRun) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& actors) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
         sample.string(), "--start", (sample / "probes" / "cargo-beam.start.json").string(), "--input-replay",
         (sample / "probes" / "cargo-beam.keys.json").string(), "--frames", std::to_string(FRAMES),
         "--fixed-step-micros", "20000", "--verbose", "--actor-log", actors},
        {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Cargo beam: Collected { entity_id: " + std::to_string(PERSON) + " }"), std::string::npos)
      << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  // Picked up once: the beam's one pick-up for one press.
  const std::string collected = "Cargo beam: Collected";
  EXPECT_EQ(first.err.find(collected), first.err.rfind(collected));

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::entity::cargo_attachment::cargo_beam_probe_test
