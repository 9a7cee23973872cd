// The networked world in the real program: a host alone in the arena,
// headless, on a fixed step.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace network_program_test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint64_t FRAMES = 300;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

class NetworkProgram : public ::testing::Test {
 protected:
  // The host of arena 4 alone; its port is this test's own.
  testkit::ProcessResult host(const std::string& name) {
    const auto port = 40000 + std::hash<std::string>{}(dir.path().string()) % 20000;
    testkit::write_text(dir / "start.json",
                        fmt::format(R"({{"network":{{"host":true,"port":{},"arena":4,"position":[19712,236,14848]}}}})",
                                    port));
    const Lines argv{QEL_GAME_EXE,
                     "--hidden",
                     "--no-launcher",
                     "--data-dir",
                     testkit::sample_installation(QEL_SAMPLE_TOOL).string(),
                     "--settings",
                     (dir / "settings").string(),
                     "--start",
                     (dir / "start.json").string(),
                     "--fixed-step-micros",
                     "20000",
                     "--frames",
                     std::to_string(FRAMES),
                     "--actor-log",
                     name};
    return testkit::run_process(argv, {}, dir.path());
  }

  testkit::TempDir dir;
};

TEST_F(NetworkProgram, TheHostAloneLaysPowerUpsASecondApartAndTheSameTwice) {
  const auto a = host("a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto b = host("b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const std::string first = testkit::read_text(dir / "a.actors");
  EXPECT_EQ(after_header(first), after_header(testkit::read_text(dir / "b.actors")));

  // The frame each power-up first appears in.
  std::map<std::uint64_t, std::uint64_t> born;
  std::size_t most = 0;
  for (const std::string& line : testkit::lines_of(after_header(first))) {
    const auto json = nlohmann::json::parse(line);
    std::size_t now = 0;
    // Each actor is [id, type, x, y, z, health, flag].
    for (const auto& actor : json["actors"]) {
      if (actor[1] != 61) continue;
      ++now;
      born.try_emplace(actor[0].get<std::uint64_t>(), json["frame"].get<std::uint64_t>());
    }
    most = std::max(most, now);
  }
  EXPECT_GE(born.size(), 3u);
  EXPECT_LE(most, 32u);
  std::vector<std::uint64_t> frames;
  for (const auto& [id, frame] : born) frames.push_back(frame);
  std::ranges::sort(frames);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i] - frames[i - 1], 51u) << i;
}

}  // namespace
}  // namespace network_program_test
