// The mind-control ray taking a type-17 actor over in the real program: the
// sample's type-17 world checkpoint starts the craft short of its first
// type-17 actor with the ray selected; the ray is fired once at frame 40,
// locks the actor and, a second later, takes it over. From then on its own
// family no longer walks it: the craft's controls drive it. Headless on a
// fixed step, the same in two runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::possession::takeover_probe_test {
namespace {

constexpr int FRAMES = 200;
constexpr std::int64_t TYPE17 = 17;
constexpr int SEARCHING = 1;
constexpr int LOCKED = 2;

// The frames of the event log's player lines and their lock's phase and
// target (phase 0: no lock shown).
struct LockFrame {
  std::int64_t frame = 0;
  int phase = 0;
  std::int64_t target = -1;
};
std::vector<LockFrame> lock_frames(const std::string& events) {
  std::vector<LockFrame> frames;
  const std::vector<std::string> lines = testkit::lines_of(events);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const nlohmann::json event = nlohmann::json::parse(lines[i]);
    if (event.value("ev", "") != "player") continue;
    LockFrame f{event.at("frame").get<std::int64_t>()};
    if (const auto lock = event.find("mind_control_lock"); lock != event.end()) {
      f.phase = (*lock)[0].get<int>();
      f.target = (*lock)[2].get<std::int64_t>();
    }
    frames.push_back(f);
  }
  return frames;
}

// Where actor `id` stood in each frame of an actor log, by frame index.
std::vector<std::optional<testkit::LoggedActor>> track(const std::string& actors, std::int64_t id) {
  std::vector<std::optional<testkit::LoggedActor>> places;
  for (const auto& frame : testkit::logged_frames(testkit::lines_of(actors))) {
    std::optional<testkit::LoggedActor>& place = places.emplace_back();
    for (const testkit::LoggedActor& actor : frame) {
      if (actor.id == id) place = actor;
    }
  }
  return places;
}

bool same_place(const std::optional<testkit::LoggedActor>& a, const std::optional<testkit::LoggedActor>& b) {
  return a && b && a->x == b->x && a->y == b->y && a->z == b->z;
}

TEST(TakeOverProbe, TheRayTakesAType17ActorOverAndTheCraftDrivesItTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& run) {
    return testkit::play_sample_probe(game, dir, "type17-possession.start.json", "type17-possession.keys.json",
                                      FRAMES, run, {"--verbose"});
  };
  const auto a = play("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.err.find("Possession Ray takeover held"), std::string::npos) << a.err;

  // The ray searches, locks one type-17 actor and lets go of it when it takes it over.
  const std::vector<LockFrame> locks = lock_frames(testkit::read_text(dir / "a.events"));
  std::optional<LockFrame> last_locked;
  bool searched = false;
  for (const LockFrame& f : locks) {
    searched = searched || f.phase == SEARCHING;
    if (f.phase == LOCKED) last_locked = f;
  }
  ASSERT_TRUE(searched);
  ASSERT_TRUE(last_locked) << "the ray never locked";
  const std::int64_t body = last_locked->target;
  const std::int64_t taken_at = last_locked->frame + 1;
  for (const LockFrame& f : locks) {
    if (f.frame >= taken_at) {
      EXPECT_EQ(f.phase, 0) << "frame " << f.frame << ": the lock is done with";
    }
  }
  const std::string line = "Possession Ray: body " + std::to_string(body) + " taken over\n";
  const std::size_t said = a.err.find(line);
  ASSERT_NE(said, std::string::npos) << a.err;
  EXPECT_EQ(a.err.find(line, said + 1), std::string::npos) << "taken over once";

  // Up to the take-over the body walks as it does in a run without the ray;
  // after it, it goes where the craft's controls take it, and stays in the world.
  const std::string with_ray = testkit::read_text(dir / "a.actors");
  const auto still = testkit::play_sample_start(game, dir, game.sample / "probes" / "type17-possession.start.json",
                                                FRAMES, "still.actors", {"--event-log", "still.events"});
  ASSERT_EQ(still.exit_code, 0) << still.err;
  const auto driven = track(with_ray, body);
  const auto walked = track(testkit::read_text(dir / "still.actors"), body);
  ASSERT_EQ(driven.size(), static_cast<std::size_t>(FRAMES));
  ASSERT_EQ(walked.size(), driven.size());
  ASSERT_TRUE(driven.front());
  EXPECT_EQ(driven.front()->type, TYPE17);
  ASSERT_LT(taken_at, FRAMES);
  for (std::int64_t frame = 1; frame <= taken_at; ++frame) {
    const auto at = static_cast<std::size_t>(frame - 1);
    EXPECT_TRUE(same_place(driven[at], walked[at])) << "frame " << frame;
  }
  for (const auto& place : driven) EXPECT_TRUE(place.has_value());
  EXPECT_FALSE(same_place(driven.back(), walked.back()));

  const auto b = play("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".events", ".actors"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::possession::takeover_probe_test
