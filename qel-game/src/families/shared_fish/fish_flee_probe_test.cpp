// The fish's flee in the real program: the sample's fish probe parks the
// craft 8 world units from the first world's type-19 fish, whose one
// behaviour row runs away while the player is near; the run is the same
// every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::shared_fish::fish_flee_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int CRAFT_TYPE = 46;
constexpr int FISH_TYPE = 19;
constexpr int FRAMES = 300;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The raw x and z of the first actor of `type` in an actor log line, if any.
std::optional<std::pair<std::int64_t, std::int64_t>> fish_probe_place(const nlohmann::json& frame, int type) {
  for (const auto& actor : frame["actors"]) {
    if (actor[1] == type) return std::pair{actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  return std::nullopt;
}

TEST(FishFleeProbe, TheFishProbeRunsTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process(
        {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
         sample.string(), "--start", (sample / "probes" / "fish-flee.start.json").string(), "--frames",
         std::to_string(FRAMES), "--fixed-step-micros", "20000", "--actor-log", log},
        {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  // The craft starts 8 world units short of the fish on x, within its reach.
  const auto first_frame = nlohmann::json::parse(lines.at(1));
  const auto craft = fish_probe_place(first_frame, CRAFT_TYPE);
  const auto fish = fish_probe_place(first_frame, FISH_TYPE);
  ASSERT_TRUE(craft && fish);
  EXPECT_EQ(fish->first - craft->first, 2048);
  EXPECT_EQ(fish->second, craft->second);
  // The fish is there in every frame.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(fish_probe_place(nlohmann::json::parse(lines[i]), FISH_TYPE)) << "frame " << i;
  }

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::shared_fish::fish_flee_probe_test
