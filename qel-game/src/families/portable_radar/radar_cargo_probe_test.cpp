// The portable radar as cargo in the real program: the sample's radar-cargo
// probe holds the craft over the boulders' world's radar, collects it once
// its coverage is marked and drops it again; a materialiser sets it down at
// the drop point, where it stays, whole and working, the same every run.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::portable_radar::radar_cargo_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 300;
constexpr int RADAR = 4;  // the boulders' world's radar

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

TEST(RadarCargoProbe, TheRadarIsCollectedAndSetDownThroughAMaterialiserTheSameEveryRun) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& name) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
         sample.string(), "--start", (sample / "probes" / "cargo-radar.start.json").string(), "--input-replay",
         (sample / "probes" / "cargo-radar.keys.json").string(), "--frames", std::to_string(FRAMES),
         "--fixed-step-micros", "20000", "--verbose", "--actor-log", name + ".actors", "--event-log",
         name + ".events"},
        {}, dir.path());
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string collected = "Cargo beam: Collected { entity_id: " + std::to_string(RADAR) + " }";
  const std::size_t at_collect = first.err.find(collected);
  ASSERT_NE(at_collect, std::string::npos) << first.err;
  std::smatch drop;
  const std::string after_collect = first.err.substr(at_collect);
  ASSERT_TRUE(std::regex_search(
      after_collect, drop,
      std::regex("Cargo beam: DropStarted \\{ cargo_id: " + std::to_string(RADAR) + ", proxy_id: (\\d+) \\}")))
      << first.err;
  // Carried and set down, the radar's own task never stops.
  EXPECT_EQ(first.err.find("Portable Radar entity"), std::string::npos) << first.err;

  // The materialiser appears at the drop point and goes; the radar stays
  // there with all its health.
  const std::string events = testkit::read_text(dir / "a.events");
  std::smatch spawn;
  ASSERT_TRUE(std::regex_search(events, spawn,
                                std::regex("\\{\"ev\":\"spawn\",\"frame\":\\d+,\"id\":" + drop[1].str() +
                                           ",\"position\":\\[([-0-9,]+)\\],\"tick\":\\d+,\"type\":93\\}")))
      << events;
  EXPECT_NE(events.find("{\"ev\":\"dispose\",\"frame\":"), std::string::npos) << events;
  EXPECT_FALSE(std::regex_search(events, std::regex("\"ev\":\"dispose\",\"frame\":\\d+,\"id\":" + std::to_string(RADAR) + ",")))
      << "the radar is not disposed of";
  const std::string actors = testkit::read_text(dir / "a.actors");
  const std::string last_frame = actors.substr(actors.rfind("{\"actors\""));
  EXPECT_NE(last_frame.find("[" + std::to_string(RADAR) + ",83," + spawn[1].str() + ",30000,true]"),
            std::string::npos)
      << last_frame;

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(actors));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(events));
}

}  // namespace
}  // namespace qel_game::portable_radar::radar_cargo_probe_test
