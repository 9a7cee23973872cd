// A recorded fight in the first world: 6,000 frames from the world's own
// start with the sample's fight keys, the craft flying on and firing. Actors
// are hit (their health falls) and die (the event log disposes of them). The
// session recording replays to the same event and actor logs, a second
// recording of the same keys gives them too, and frame 300 of the fight is a
// reviewed picture, pinned to its pixels. The fight is played at 640 x 480
// throughout, the size its picture is drawn at (the game plays the same at
// any size; the picture's layout is the size's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qel_game/setup/validation/digest.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::recorded_fight_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int FRAMES = 6000;
constexpr std::int64_t CRAFT_TYPE = 46;
// The SHA-256 of frame 300's RGBA pixels as the software renderer draws it.
constexpr const char* FRAME_300_PIXELS = "dd5378a20ad8ebcc2055f9fadec6d4511365ff26f3a652b4d2acb58991f70791";

fs::path replay_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".replay") return entry.path();
  ADD_FAILURE() << "no replay in " << folder;
  return {};
}

// The actors other than the craft whose health fell during the run, by id.
std::set<std::int64_t> hurt_actors(const std::string& actor_log) {
  std::map<std::int64_t, std::int64_t> first_health;
  std::set<std::int64_t> hurt;
  for (const auto& frame : testkit::logged_frames(testkit::lines_of(actor_log))) {
    for (const testkit::LoggedActor& actor : frame) {
      if (actor.type == CRAFT_TYPE || !actor.health) continue;
      const auto [at, fresh] = first_health.emplace(actor.id, *actor.health);
      if (!fresh && *actor.health < at->second) hurt.insert(actor.id);
    }
  }
  return hurt;
}

TEST(RecordedFight, TheFirstWorldsFightHurtsAndKillsActorsAndReplaysToTheByte) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const std::string keys = (game.sample / "probes" / "fight.keys.json").string();
  const auto record = [&](const std::string& name) {
    fs::create_directories(dir / (name + ".session"));
    return testkit::play_sample_level(
        game, dir, 13, FRAMES, name + ".actors",
        {"--input-replay", keys, "--event-log", name + ".events", "--session-log", name + ".session", "--width",
         "640", "--height", "480"});
  };
  const auto a = record("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string actors = testkit::read_text(dir / "a.actors");
  const std::string events = testkit::read_text(dir / "a.events");

  // Actors are hit, and some of those hit die and go.
  const std::set<std::int64_t> hurt = hurt_actors(actors);
  EXPECT_GE(hurt.size(), 2u) << "the fight hurt fewer than two actors";
  std::size_t killed = 0;
  for (const std::int64_t id : hurt) killed += testkit::event_log_disposes(events, id) ? 1 : 0;
  EXPECT_GE(killed, 1u) << "no actor the fight hurt died";

  // The recording replays to the same logs.
  const auto b = testkit::run_process({game.executable.string(), "--no-launcher", "--hidden", "--replay-session",
                                       replay_in(dir / "a.session").string(), "--event-log", "b.events",
                                       "--actor-log", "b.actors"},
                                      {}, dir.path());
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")), testkit::after_log_header(events));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(actors));

  // A second recording of the same keys plays the same fight.
  const auto c = record("c");
  ASSERT_EQ(c.exit_code, 0) << c.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "c.events")), testkit::after_log_header(events));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "c.actors")), testkit::after_log_header(actors));

  // Frame 300, as reviewed, to the pixel. A hidden run plays the same whether
  // or not it draws, so the fight's first 300 frames, drawn at the fight's
  // size, end on it.
  const auto drawn = testkit::play_sample_level(game, dir, 13, 300, "d.actors",
                                                {"--input-replay", keys, "--renderer", "software", "--width", "640",
                                                 "--height", "480", "--snapshot-at", "300:d.png"});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const auto frame = qel_render::gl_backend::golden::read_png(dir / "d.png");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  EXPECT_EQ(setup::validation::digest(std::span<const std::uint8_t>(frame->rgba)), FRAME_300_PIXELS);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, fs::path(__FILE__).parent_path() / "recorded_fight_frame_300_golden.png");
  const Lines fight = testkit::lines_of(actors), start = testkit::lines_of(testkit::read_text(dir / "d.actors"));
  ASSERT_EQ(start.size(), 301u);
  EXPECT_TRUE(std::equal(start.begin() + 1, start.end(), fight.begin() + 1)) << "the drawn run left the fight";
}

}  // namespace
}  // namespace qel_game::recorded_fight_test
