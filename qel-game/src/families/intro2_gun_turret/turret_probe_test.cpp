// The gun turrets in the real program: world 25 of the sample holds four
// type-92 turrets within a turret's reach of the craft's arrival, each on an
// infected cell, so that they lock onto the craft, aim and fire; the drawing
// pass drains their shots into the world, and the run is the same every
// time, headless on a fixed step. The opening world builds its four turrets
// at their tags' places and plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_gun_turret::turret_probe_test {
namespace {

constexpr int TURRET_WORLD = 25;
constexpr int OPENING_WORLD = 50;
constexpr int FRAMES = 600;
constexpr std::int64_t TURRET_TYPE = 92;
constexpr std::int64_t CRAFT_TYPE = 46;
// Farther than this a turret scores nothing.
constexpr std::int64_t TURRET_REACH = 5119;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

// The lines of a run's standard error that report a drain.
std::vector<std::string> drains(const std::string& text) {
  std::vector<std::string> kept;
  for (const std::string& line : testkit::lines_of(text))
    if (line.find(": drained ") != std::string::npos) kept.push_back(line);
  return kept;
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(GunTurretProbe, WorldTwentyFivesTurretsLockOntoTheCraftAndFireTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_level(g, dir, TURRET_WORLD, FRAMES, name + ".actors",
                                      {"--verbose", "--event-log", name + ".events"});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.err.find("shot drain stopped"), std::string::npos) << a.err;

  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto first = testkit::logged_frames(lines).front();
  const auto craft =
      std::ranges::find_if(first, [](const testkit::LoggedActor& actor) { return actor.type == CRAFT_TYPE; });
  ASSERT_NE(craft, first.end());

  // A turret fires only at a locked target, so each one's drained shots show
  // that it locked onto the craft, the one body within its reach.
  std::vector<std::int64_t> turrets;
  for (const testkit::LoggedActor& actor : first) {
    if (actor.type != TURRET_TYPE) continue;
    turrets.push_back(actor.id);
    const std::int64_t dx = testkit::raw_axis_distance(actor.x, craft->x);
    const std::int64_t dy = testkit::raw_axis_distance(actor.y, craft->y);
    const std::int64_t dz = testkit::raw_axis_distance(actor.z, craft->z);
    const std::int64_t top = std::max({dx, dy, dz});
    EXPECT_LE(top + (dx + dy + dz - top) / 2, TURRET_REACH) << "turret " << actor.id;
    EXPECT_GT(count_of(a.err, "Playing entity " + std::to_string(actor.id) + ": drained "), 0u)
        << "turret " << actor.id << " never fired";
  }
  EXPECT_EQ(turrets.size(), 4u);

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  EXPECT_EQ(drains(a.err), drains(b.err));
}

TEST(GunTurretProbe, TheOpeningWorldBuildsItsTurretsAtTheirTagsPlaces) {
  testkit::TempDir dir;
  const auto run = testkit::play_sample_level(game(), dir, OPENING_WORLD, 60, "opening.actors");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto first = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "opening.actors"))).front();
  // Type, raw x and raw z of each turret, in store order.
  std::vector<std::array<std::int64_t, 3>> placed;
  for (const testkit::LoggedActor& actor : first)
    if (actor.type == 92 || actor.type == 102 || actor.type == 115)
      placed.push_back({actor.type, actor.x & 0xFFFF, actor.z & 0xFFFF});
  EXPECT_EQ(placed, (std::vector<std::array<std::int64_t, 3>>{
                        {92, 0x5800, 0xE400}, {102, 0x6400, 0xF500}, {102, 0x6800, 0xEB00}, {115, 0xC000, 0x0B00}}));
}

}  // namespace qel_game::intro2_gun_turret::turret_probe_test
