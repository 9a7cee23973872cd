// The gameplay frame in the real program, headless, over a freshly written
// sample installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qel_game/data/session.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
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

// The HUD is drawn over the world: the sample's final frame, the last of the
// HUD's pictures, stands at its layout point with every one of its solid
// pixels, as the software renderer keeps them (5, 6 and 5 bits).
TEST_F(GameplayProgram, TheHudsFinalFrameStandsOverTheWorld) {
  namespace hud = qel_game::gameplay_hud;
  auto session = qel_game::session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  const auto layout = hud::GameplayHudLayout::from_cache(session->cache(), 1);
  ASSERT_TRUE(layout);
  const auto sprite = hud::decode_sprite(session->cache().layers(), hud::hud_sprite::FINAL_FRAME);
  ASSERT_TRUE(sprite);
  ASSERT_EQ(sprite->blend_mode, 0) << "an alpha-tested picture";

  const auto r = run({"--renderer", "software", "--width", "640", "--height", "480", "--frames", "60",
                      "--snapshot-at", "60:a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto png = qel_render::gl_backend::golden::read_png(dir / "a.png");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 640u);

  const std::int64_t left = layout->origin.x + layout->final_frame.x;
  const std::int64_t top = layout->origin.y + layout->final_frame.y;
  const auto bits = [](const std::uint8_t* p) { return std::array<int, 3>{p[0] >> 3, p[1] >> 2, p[2] >> 3}; };
  std::size_t solid = 0;
  for (std::uint32_t y = 0; y < sprite->height; ++y) {
    for (std::uint32_t x = 0; x < sprite->width; ++x) {
      const std::uint8_t* want = &sprite->rgba[(std::size_t{y} * sprite->width + x) * 4];
      if (want[3] == 0) continue;
      const std::int64_t px = left + x, py = top + y;
      if (px < 0 || py < 0 || px >= 640 || py >= 480) continue;
      ++solid;
      const std::uint8_t* got = &png->rgba[(static_cast<std::size_t>(py) * 640 + static_cast<std::size_t>(px)) * 4];
      ASSERT_EQ(bits(got), bits(want)) << "at " << px << ", " << py;
    }
  }
  EXPECT_GT(solid, 0u) << "the final frame shows on the window";
}

}  // namespace
}  // namespace gameplay_program_test
