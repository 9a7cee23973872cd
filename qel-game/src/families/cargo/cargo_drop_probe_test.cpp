// The cargo drop in the real program: the craft above the first world's
// first person collects it, then drops it; a materialiser appears at the
// drop point and, half a second later, sets the person down and goes; the
// person, running on, touches the Main Base and becomes a worker there. The
// same every run, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::cargo_attachment::cargo_drop_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 320;
constexpr int PERSON = 11;  // the first world's first person

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

TEST(CargoDropProbe, TheDroppedPersonIsDeliveredThroughAMaterialiserTheSameEveryRun) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& events) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
         sample.string(), "--start", (sample / "probes" / "cargo-beam.start.json").string(), "--input-replay",
         (sample / "probes" / "cargo-drop.keys.json").string(), "--frames", std::to_string(FRAMES),
         "--fixed-step-micros", "20000", "--verbose", "--event-log", events},
        {}, dir.path());
  };
  const auto first = play("a.events");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string collected = "Cargo beam: Collected { entity_id: " + std::to_string(PERSON) + " }";
  const std::size_t at_collect = first.err.find(collected);
  ASSERT_NE(at_collect, std::string::npos) << first.err;
  std::smatch drop;
  const std::regex started("Cargo beam: DropStarted \\{ cargo_id: " + std::to_string(PERSON) +
                           ", proxy_id: (\\d+) \\}");
  const std::string after_collect = first.err.substr(at_collect);
  ASSERT_TRUE(std::regex_search(after_collect, drop, started)) << first.err;
  const std::string proxy = drop[1].str();

  // The materialiser appears, then goes; the person stays.
  const std::string events = testkit::read_text(dir / "a.events");
  std::smatch spawn;
  ASSERT_TRUE(std::regex_search(events, spawn,
                                std::regex("\\{\"ev\":\"spawn\",\"frame\":(\\d+),\"id\":" + proxy +
                                           ",\"position\":\\[[-0-9,]+\\],\"tick\":\\d+,\"type\":93\\}")))
      << events;
  std::smatch dispose;
  ASSERT_TRUE(std::regex_search(events, dispose,
                                std::regex("\\{\"ev\":\"dispose\",\"frame\":(\\d+),\"id\":" + proxy +
                                           ",\"position\":\\[[-0-9,]+\\],\"tick\":\\d+,\"type\":93\\}")))
      << events;
  EXPECT_LT(std::stoi(spawn[1].str()), std::stoi(dispose[1].str()));
  // (The world's Main Base has made a worker of the person touching it by
  // then: that person goes before the craft collects.) Nothing about the drop
  // goes before the materialiser: whatever goes meanwhile goes far from it
  // (the world's gunner, say, that strikes a hill).
  const auto spawned_at = static_cast<std::size_t>(spawn.position(0));
  const auto materialiser_gone = static_cast<std::size_t>(dispose.position(0));
  const std::regex went("\\{\"ev\":\"dispose\",\"frame\":\\d+,\"id\":\\d+,\"position\":\\[(-?\\d+),-?\\d+,(-?\\d+)\\]");
  std::smatch proxy_place;
  const std::string spawned = spawn[0].str();
  ASSERT_TRUE(std::regex_search(spawned, proxy_place, std::regex("\\[(-?\\d+),-?\\d+,(-?\\d+)\\]")));
  const auto meanwhile = events.substr(spawned_at, materialiser_gone - spawned_at);
  for (auto it = std::sregex_iterator(meanwhile.begin(), meanwhile.end(), went); it != std::sregex_iterator(); ++it) {
    const std::int64_t dx = testkit::raw_axis_distance(std::stoi((*it)[1].str()), std::stoi(proxy_place[1].str()));
    const std::int64_t dz = testkit::raw_axis_distance(std::stoi((*it)[2].str()), std::stoi(proxy_place[2].str()));
    EXPECT_GT(std::max(std::abs(dx), std::abs(dz)), 4096) << it->str() << ": something at the drop went before the materialiser";
  }
  // Set down beside the Main Base, the person runs, touches it at rest,
  // and the Main Base makes a worker of it: a type-8 worker appears where the
  // person stands, and the person goes in the next frame, after the
  // materialiser has gone.
  std::smatch gone;
  ASSERT_TRUE(std::regex_search(events, gone,
                                std::regex("\\{\"ev\":\"dispose\",\"frame\":(\\d+),\"id\":" + std::to_string(PERSON) +
                                           ",\"position\":\\[(-?\\d+),-?\\d+,(-?\\d+)\\],\"tick\":\\d+,\"type\":9\\}")))
      << "the person is converted at the Main Base";
  const int gone_at = std::stoi(gone[1].str());
  EXPECT_GT(gone_at, std::stoi(dispose[1].str())) << "the person goes only after the materialiser set it down";
  std::smatch worker;
  ASSERT_TRUE(std::regex_search(events, worker,
                                std::regex("\\{\"ev\":\"spawn\",\"frame\":" + std::to_string(gone_at - 1) +
                                           ",\"id\":\\d+,\"position\":\\[(-?\\d+),-?\\d+,(-?\\d+)\\],\"tick\":\\d+,\"type\":8\\}")))
      << "no worker appears as the person goes";
  // The Main Base's contact pushes a running person on by a step after the
  // worker has taken its place.
  EXPECT_LE(std::abs(std::stoi(worker[1].str()) - std::stoi(gone[2].str())), 64);
  EXPECT_LE(std::abs(std::stoi(worker[2].str()) - std::stoi(gone[3].str())), 64);
  EXPECT_NE(first.err.find("Main Base conversion entity " + std::to_string(PERSON) + ": actions [Applied, Applied, ReplacementSpawned"),
            std::string::npos)
      << first.err;

  const auto second = play("b.events");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(events));
}

}  // namespace
}  // namespace qel_game::entity::cargo_attachment::cargo_drop_probe_test
