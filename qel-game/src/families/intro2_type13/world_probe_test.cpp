// The gunners in the real program, headless on a fixed step: the gunners'
// world's four gunners, in the air about the craft's arrival, each fly and
// their shots are drained into the world; the first world's gunner of record
// 13 is born and flies too. Each run is the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type13/metadata.hpp"
#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type13::world_probe_test {
namespace {

constexpr int FRAMES = 300;

struct GunnerRun {
  std::map<std::int64_t, testkit::ActorTravel> gunners;  // by id
  std::vector<std::string> drains;                       // the drain lines, in order
  std::string err;
};

bool is_gunner(std::int64_t type) { return type == static_cast<std::int64_t>(TYPE13); }

// `level` played twice, verbose; both runs log the same frames, events and
// drains. Answers the first run's gunners and drain lines.
GunnerRun play_twice(int level) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& name) {
    return testkit::play_sample_level(game, dir, level, FRAMES, name + ".actors",
                                      {"--verbose", "--event-log", name + ".events"});
  };
  const auto drains_of = [](const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::lines_of(err)) {
      if (line.starts_with("Playing entity ") || line.find("shot drain") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  const auto a = play("a");
  EXPECT_EQ(a.exit_code, 0) << a.err;
  const auto b = play("b");
  EXPECT_EQ(b.exit_code, 0) << b.err;
  if (a.exit_code != 0 || b.exit_code != 0) return {};
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")),
            testkit::after_log_header(testkit::read_text(dir / "a.actors")));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")),
            testkit::after_log_header(testkit::read_text(dir / "a.events")));
  GunnerRun run;
  run.drains = drains_of(a.err);
  run.err = a.err;
  EXPECT_EQ(drains_of(b.err), run.drains);
  const auto lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  const auto frames = testkit::logged_frames(lines);
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  run.gunners = testkit::actor_travel(frames, is_gunner);
  return run;
}

TEST(Type13WorldProbe, TheGunnersWorldsFourGunnersFlyAndTheirShotsAreDrainedTheSameTwice) {
  const GunnerRun run = play_twice(26);
  ASSERT_EQ(run.gunners.size(), 4u);
  for (const auto& [id, t] : run.gunners) {
    EXPECT_TRUE(t.end_x != t.x || t.end_z != t.z) << "gunner " << id << " stays at (" << t.x << ", " << t.z << ")";
  }
  // Every drained shot is a gunner's, and the drain never stops.
  EXPECT_FALSE(run.drains.empty()) << run.err;
  for (const std::string& line : run.drains) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    const bool by_a_gunner = std::ranges::any_of(run.gunners, [&](const auto& gunner) {
      return line.starts_with("Playing entity " + std::to_string(gunner.first) + ": drained ");
    });
    EXPECT_TRUE(by_a_gunner) << line;
  }
}

// Record 13 of the first world is a gunner: its metadata passes the family's
// checks, so the world plays with it, and it flies off from its place.
TEST(Type13WorldProbe, TheFirstWorldsGunnerIsBornAndFliesTheSameTwice) {
  const GunnerRun run = play_twice(13);
  ASSERT_EQ(run.gunners.size(), 1u);
  const testkit::ActorTravel& gunner = run.gunners.begin()->second;
  EXPECT_EQ(gunner.x, 0x9400 - 0x10000);  // the actor log gives raw x as a signed 16-bit value
  EXPECT_EQ(gunner.z, 0x7000);
  EXPECT_GT(gunner.farthest, 0) << "the gunner flies";
  for (const std::string& line : run.drains) EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
}

}  // namespace
}  // namespace qel_game::intro2_type13::world_probe_test
