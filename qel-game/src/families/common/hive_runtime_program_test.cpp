// The hive's wreck in the real program: the sample's hive world (level 34),
// entered from a save four world units west of its hive. A world the player
// completed is rebuilt with its hive dead, and the wreck's mouth draws the
// craft east towards it; a world not completed keeps its hive alive, and the
// craft drifts as it would anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace hive_runtime_program_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kHiveWorld = 22;  // level 34

// The craft's raw x and x velocity in each frame of an event log.
struct CraftTrack {
  std::vector<std::int64_t> x;
  std::vector<std::int64_t> vx;
};

CraftTrack track_of(const std::string& log) {
  CraftTrack track;
  std::istringstream in(log);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("ev", "") != "player") continue;
    track.x.push_back(event["position"][0].get<std::int64_t>());
    track.vx.push_back(event["velocity"][0].get<std::int64_t>());
  }
  return track;
}

struct HiveWorldRun {
  CraftTrack track;
  std::string log;  // after its header
};

HiveWorldRun run_hive_world(const fs::path& dir, std::uint32_t world_status) {
  fs::create_directories(dir);
  testkit::NativeBodyWriter body;
  body.world(kHiveWorld).position(-0x7F80, 0x0800, -0x7F80).heading(0x4000).world_status(kHiveWorld, world_status);
  testkit::write_file(dir / "hive.sav", testkit::native_slot_image(body.bytes(), 1));
  testkit::write_text(dir / "start.json", R"({"save": "hive.sav"})");
  const auto r = testkit::run_process(
      {QEL_GAME_EXE, "--hidden", "--no-launcher", "--data-dir", testkit::sample_installation(QEL_SAMPLE_TOOL).string(),
       "--settings", (dir / "settings").string(), "--start", "start.json", "--frames", "60", "--renderer", "software",
       "--fixed-step-micros", "20000", "--event-log", "e.jsonl"},
      {}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = testkit::read_text(dir / "e.jsonl");
  return {track_of(log), log.substr(log.find('\n') + 1)};
}

TEST(HiveRuntimeProgram, AWreckedHiveDrawsTheCraftTowardsItsMouth) {
  testkit::TempDir dir;
  const HiveWorldRun wrecked = run_hive_world(dir / "completed", 1);
  const HiveWorldRun again = run_hive_world(dir / "completed again", 1);
  const HiveWorldRun alive = run_hive_world(dir / "not completed", 0);
  ASSERT_FALSE(wrecked.track.x.empty());
  ASSERT_EQ(wrecked.track.x.size(), alive.track.x.size());
  // The wreck lies east: the craft, drifting west on its own, is drawn east
  // instead and ends further east.
  EXPECT_GT(*std::ranges::max_element(wrecked.track.vx), *std::ranges::max_element(alive.track.vx) + 50);
  EXPECT_GT(wrecked.track.x.back(), alive.track.x.back());
  // The same run twice is the same run.
  EXPECT_EQ(wrecked.log, again.log);
}

}  // namespace
}  // namespace hive_runtime_program_test
