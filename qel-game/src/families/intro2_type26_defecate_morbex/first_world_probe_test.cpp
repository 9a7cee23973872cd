// The first world's type-26 creature in the real program: the level's
// construction bears it with its type's health, its family's owner adopts
// it, and it walks off spreading the infection, its surface contact never
// refused; the same every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type26_defecate_morbex::first_world_probe_test {
namespace {

constexpr int FIRST_WORLD = 13;
constexpr int FRAMES = 300;
constexpr std::int64_t TYPE26 = 26;
constexpr std::int64_t TYPE26_HEALTH = 5000;
constexpr std::int64_t WALKED_RAW = 64;

TEST(FirstWorldType26Probe, TheFirstWorldsType26IsBornAdoptedAndWalksOffInfectingTheGroundTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  std::vector<std::string> said;
  for (const std::string run : {"a", "b"}) {
    const auto done = testkit::play_sample_level(game, dir, FIRST_WORLD, FRAMES, run + ".actors",
                                                 {"--event-log", run + ".events", "--verbose"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    said.push_back(done.err);
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  const auto travel = testkit::actor_travel(frames, [](std::int64_t type) { return type == TYPE26; });
  ASSERT_EQ(travel.size(), 1u);
  const std::int64_t id = travel.begin()->first;
  for (const testkit::LoggedActor& a : frames.front()) {
    if (a.id == id) {
      EXPECT_EQ(a.health, TYPE26_HEALTH);
    }
  }
  EXPECT_GT(travel.begin()->second.farthest, WALKED_RAW);

  const std::string& err = said.front();
  EXPECT_NE(err.find("Intro2 type-26: adopted 1 native task owner"), std::string::npos) << err;
  EXPECT_NE(err.find("Intro2 Type26: Intro2Type26(Advanced { entity_id: " + std::to_string(id) + " })"),
            std::string::npos);
  EXPECT_NE(err.find("Entity " + std::to_string(id) + ": infected terrain cell ("), std::string::npos);
  EXPECT_EQ(err.find("Native actor " + std::to_string(id) + " surface contact: Blocked"), std::string::npos);
  // Its frames and the cells it infects, the same in both runs.
  const auto own_lines = [&](const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::lines_of(text)) {
      if (line.starts_with("Intro2 Type26: ") || line.starts_with("Entity " + std::to_string(id) + ": ")) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  EXPECT_EQ(own_lines(said.back()), own_lines(err));
}

}  // namespace
}  // namespace qel_game::intro2_type26_defecate_morbex::first_world_probe_test
