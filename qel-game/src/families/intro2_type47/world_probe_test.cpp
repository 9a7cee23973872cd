// The type-47 gunners in the real program, headless on a fixed step: the
// gunners' world's four authored gunners stand guard about the craft's
// arrival, walk, take the craft on and fire at it, and their shots are
// drained into the world; the opening story plays with its two authored
// gunners. Each run is the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type47::world_probe_test {
namespace {

constexpr int FRAMES = 300;

struct GunnerRun {
  std::map<std::int64_t, testkit::ActorTravel> gunners;  // by id
  std::vector<std::string> drains;                       // the drain lines, in order
  std::string err;
};

bool is_gunner(std::int64_t type) { return type == 47; }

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
  run.gunners = testkit::actor_travel(testkit::logged_frames(lines), is_gunner);
  return run;
}

TEST(Type47WorldProbe, TheGunnersWorldsFourGunnersWalkAndFireTheSameTwice) {
  const GunnerRun run = play_twice(27);
  ASSERT_EQ(run.gunners.size(), 4u);
  EXPECT_TRUE(std::ranges::any_of(run.gunners, [](const auto& g) { return g.second.farthest > 0; }))
      << "a gunner moves";
  EXPECT_FALSE(run.drains.empty()) << run.err;
  bool drained_by_a_gunner = false;
  for (const std::string& line : run.drains) {
    EXPECT_EQ(line.find("shot drain stopped"), std::string::npos) << line;
    drained_by_a_gunner |= std::ranges::any_of(run.gunners, [&](const auto& gunner) {
      return line.starts_with("Playing entity " + std::to_string(gunner.first) + ": drained ");
    });
  }
  EXPECT_TRUE(drained_by_a_gunner) << run.err;
}

}  // namespace
}  // namespace qel_game::intro2_type47::world_probe_test
