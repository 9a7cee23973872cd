// The gameplay frame in the real program, headless, over a freshly written
// sample installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qel_render/gl_backend/golden_frames.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace gameplay_program_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Everything after the first line, which holds the run's own arguments.
std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

class GameplayProgram : public ::testing::Test {
 protected:
  // 300 frames of level 13 on a fixed step, with both logs and a snapshot.
  testkit::ProcessResult play(const std::string& name) {
    return run({"--frames", "300", "--event-log", name + ".jsonl", "--actor-log", name + ".actors", "--snapshot-at",
                "250:" + name + ".png"});
  }

  // Level 13 of the sample on a fixed step, headless.
  testkit::ProcessResult run(const Lines& args) {
    Lines argv{QEL_GAME_EXE,
               "--hidden",
               "--no-launcher",
               "--data-dir",
               testkit::sample_installation(QEL_SAMPLE_TOOL).string(),
               "--settings",
               (dir / "settings").string(),
               "--level",
               "13",
               "--fixed-step-micros",
               "20000"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_process(argv, {}, dir.path());
  }

  testkit::TempDir dir;
};

TEST_F(GameplayProgram, Level13PlaysThreeHundredFramesWithItsActorsAndASnapshot) {
  const auto r = play("a");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::vector<std::uint64_t> ticks;
  for (const std::string& line : testkit::lines_of(testkit::read_text(dir / "a.jsonl"))) {
    const auto json = nlohmann::json::parse(line);
    if (json.value("ev", "") != "frame") continue;
    EXPECT_EQ(json["state"], "playing") << line;
    EXPECT_EQ(json["level"], 13) << line;
    ticks.push_back(json["tick"].get<std::uint64_t>());
  }
  ASSERT_EQ(ticks.size(), 300u);
  // The game clock runs in play: one 20 ms tick a frame.
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ticks[i - 1] + 1) << i;

  // An actor line for every frame from the first Playing frame on.
  const Lines actors = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(actors.size(), 301u);
  for (std::size_t i = 1; i < actors.size(); ++i) {
    const auto json = nlohmann::json::parse(actors[i]);
    EXPECT_EQ(json["frame"], i);
    EXPECT_FALSE(json["actors"].empty());
  }

  const auto png = qel_render::gl_backend::golden::read_png(dir / "a.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 640u);
  EXPECT_EQ(png->height, 480u);
}

TEST_F(GameplayProgram, TwoRunsLogTheSameFramesAndActors) {
  const auto a = play("a");
  const auto b = play("b");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "a.jsonl")), after_header(testkit::read_text(dir / "b.jsonl")));
  EXPECT_EQ(after_header(testkit::read_text(dir / "a.actors")), after_header(testkit::read_text(dir / "b.actors")));
}

// The whole frame as the software renderer draws it: the ground and the sea
// around the chase camera, the craft and the other models, the HUD and its
// radar. Two runs give the same file.
TEST_F(GameplayProgram, TwoRunsDrawTheSameFrame) {
  for (const std::string name : {"a", "b"}) {
    const auto r = run({"--renderer", "software", "--width", "640", "--height", "480", "--frames", "60",
                        "--snapshot-at", "60:" + name + ".png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const auto a = qel_render::gl_backend::golden::read_png(dir / "a.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 640u);
  EXPECT_EQ(a->height, 480u);
  EXPECT_EQ(testkit::read_text(dir / "a.png"), testkit::read_text(dir / "b.png"));
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *a, fs::path(__FILE__).parent_path() / "level13_software_frame_golden.png");
}

}  // namespace
}  // namespace gameplay_program_test
