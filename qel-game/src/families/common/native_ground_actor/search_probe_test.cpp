// The chase in the real program: the sample's guard probe puts the craft 8
// world units from the first world's type-33 guard, inside its guard range;
// the guard closes in on it, and the run is the same every time, headless on
// a fixed step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_ground_actor::search_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int CRAFT_TYPE = 46;
constexpr int GUARD_TYPE = 33;
constexpr int FRAMES = 500;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The frames of an actor log, after its header line, in which the guard appears.
int guard_frames(const std::string& log) {
  int frames = 0;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] == GUARD_TYPE) {
        ++frames;
        break;
      }
    }
  }
  return frames;
}

// The raw x and z of the first actor of `type` in an actor log line.
std::pair<std::int64_t, std::int64_t> place_of(const nlohmann::json& frame, int type) {
  for (const auto& actor : frame["actors"]) {
    if (actor[1] == type) return {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  ADD_FAILURE() << "no actor of type " << type;
  return {};
}

// The guard's distance from the craft in one actor log line, in raw units
// (the landscape wraps at 16 bits).
double guard_gap(const nlohmann::json& frame) {
  const auto craft = place_of(frame, CRAFT_TYPE);
  const auto guard = place_of(frame, GUARD_TYPE);
  const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(guard.first - craft.first));
  const auto dz = static_cast<std::int16_t>(static_cast<std::uint16_t>(guard.second - craft.second));
  return std::hypot(static_cast<double>(dx), static_cast<double>(dz));
}

TEST(ChaseProbe, TheGuardClosesInOnTheCraftTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--frames", std::to_string(FRAMES),
                                 "--fixed-step-micros", "20000", "--start",
                                 (sample / "probes" / "near.start.json").string(), "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  EXPECT_EQ(guard_frames(log), FRAMES) << "the guard is in every frame";
  // The craft starts 8 world units short of the guard on x.
  const auto first_frame = nlohmann::json::parse(testkit::lines_of(log).at(1));
  const auto craft = place_of(first_frame, CRAFT_TYPE);
  const auto guard = place_of(first_frame, GUARD_TYPE);
  EXPECT_EQ(guard.first - craft.first, 2048);
  EXPECT_EQ(guard.second, craft.second);
  // It walks toward the craft: within its first three seconds the gap
  // shrinks to under half its start.
  const std::vector<std::string> lines = testkit::lines_of(log);
  const double start = guard_gap(first_frame);
  double nearest = start;
  for (std::size_t i = 1; i < lines.size() && i <= 150; ++i) {
    nearest = std::min(nearest, guard_gap(nlohmann::json::parse(lines[i])));
  }
  EXPECT_LT(nearest, start / 2) << "the guard closes in";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::native_ground_actor::search_probe_test
