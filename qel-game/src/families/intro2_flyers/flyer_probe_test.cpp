// Flyers in the real program: the sample's flyers' world (level 47) holds two
// flyers each of types 15, 39, 87 and 108 in the air about the player's
// arrival, and three each of types 14 and 41 farther out. Headless on a
// fixed step, the world's flyer adoption takes all fourteen, each flies off
// from where it was placed, a flyer that finds the craft chases it and
// shoots (its shots leave through the world's drain), and the run is the
// same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_flyers::flyer_probe_test {
namespace {

constexpr int FLYER_LEVEL = 47;
constexpr int FRAMES = 600;
constexpr std::int64_t FLOWN_OFF_RAW = 512;
constexpr std::int64_t FLYER_TYPES[] = {15, 39, 87, 108};
// Types 14 and 41 cruise about near where they are: they move less far.
constexpr std::int64_t DRIFTED_RAW = 256;
constexpr std::int64_t DRIFTING_TYPES[] = {14, 41};

// The entities whose queued shots the world drained, in the order of the lines.
std::vector<std::int64_t> drained_shooters(const std::string& err) {
  std::vector<std::int64_t> ids;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::string prefix = "Playing entity ";
    const auto colon = line.find(": drained ");
    if (line.rfind(prefix, 0) == 0 && colon != std::string::npos) {
      ids.push_back(std::stoll(line.substr(prefix.size(), colon - prefix.size())));
    }
  }
  return ids;
}

TEST(FlyerProbe, FourteenFlyersAreAdoptedAndFlyOffTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_level(game, dir, FLYER_LEVEL, FRAMES, log, {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Intro2 flyers: adopted 14 live flyer mover owners"), std::string::npos) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  const auto flyers = testkit::actor_travel(frames, [](std::int64_t type) {
    return std::ranges::find(FLYER_TYPES, type) != std::end(FLYER_TYPES);
  });
  ASSERT_EQ(flyers.size(), 8u);
  std::map<std::int64_t, int> per_type;
  for (const auto& [id, t] : flyers) {
    ++per_type[t.type];
    // Logged in the last frame, away from where it began.
    bool in_last = false;
    for (const testkit::LoggedActor& a : frames.back()) in_last = in_last || a.id == id;
    ASSERT_TRUE(in_last) << "flyer " << id;
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, FLOWN_OFF_RAW * FLOWN_OFF_RAW) << "flyer " << id << " of type " << t.type;
  }
  for (const std::int64_t type : FLYER_TYPES) EXPECT_EQ(per_type[type], 2) << "type " << type;
  const auto drifters = testkit::actor_travel(frames, [](std::int64_t type) {
    return std::ranges::find(DRIFTING_TYPES, type) != std::end(DRIFTING_TYPES);
  });
  std::map<std::int64_t, int> drifting;
  for (const auto& [id, t] : drifters) {
    ++drifting[t.type];
    const std::int64_t dx = testkit::raw_axis_distance(t.end_x, t.x);
    const std::int64_t dz = testkit::raw_axis_distance(t.end_z, t.z);
    EXPECT_GT(dx * dx + dz * dz, DRIFTED_RAW * DRIFTED_RAW) << "flyer " << id << " of type " << t.type;
  }
  for (const std::int64_t type : DRIFTING_TYPES) EXPECT_EQ(drifting[type], 3) << "type " << type;
  // A pursuing flyer fired at the craft.
  const std::vector<std::int64_t> shooters = drained_shooters(first.err);
  EXPECT_TRUE(std::ranges::any_of(shooters, [&](std::int64_t id) { return flyers.contains(id); })) << first.err;

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  EXPECT_EQ(drained_shooters(second.err), shooters);
}

}  // namespace
}  // namespace qel_game::intro2_flyers::flyer_probe_test
