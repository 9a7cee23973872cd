// The factories' world in the real program: its first campaign load counts
// the world's time trophy, and the unstaffed factory's death broadcast, in
// the frame the factory becomes its wreck, gives the Main Base its standard
// death; the base's own progressive death then runs out and begins the
// level's abort. Headless on a fixed step, twice alike.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::main_base_abort_production {
namespace {

constexpr int FACTORY_LEVEL = 16;
constexpr int FRAMES = 450;
constexpr std::int64_t MAIN_BASE = 6;
constexpr std::int64_t WORKING_FACTORY = 66;
constexpr std::int64_t FRESH = 99999;
constexpr std::int64_t RESTORED = 10'000'000;
// The base's long-form progressive death: 3,200,000 µs of 20,000 µs frames.
constexpr int DEATH_FRAMES = 160;

// Each actor's health in every frame of an actor log, by id.
struct Healths {
  std::map<std::int64_t, std::int64_t> type;
  std::map<std::int64_t, std::map<int, std::optional<std::int64_t>>> by_frame;
};

Healths healths(const std::string& log) {
  Healths out;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    const int frame = json["frame"].get<int>();
    for (const auto& actor : json["actors"]) {
      const std::int64_t id = actor[0].get<std::int64_t>();
      out.type[id] = actor[1].get<std::int64_t>();
      out.by_frame[id][frame] =
          actor[5].is_null() ? std::nullopt : std::optional<std::int64_t>(actor[5].get<std::int64_t>());
    }
  }
  return out;
}

// The first frame in which `id`'s health is not what it was the frame before.
std::optional<int> first_change(const Healths& h, std::int64_t id, int after = 0) {
  const auto& frames = h.by_frame.at(id);
  std::optional<std::optional<std::int64_t>> last;
  for (const auto& [frame, health] : frames) {
    if (frame > after && last && health != *last) return frame;
    last = health;
  }
  return std::nullopt;
}

TEST(MainBaseAbortProbe, TheFactorysBroadcastTakesTheMainBaseDownAndBeginsTheAbort) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto first = testkit::play_sample_level(game, dir, FACTORY_LEVEL, FRAMES, "a.actors", {"--verbose"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Time trophy: deadline 0s, state Secured, newly claimed campaign bit 0x8\n"),
            std::string::npos)
      << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const Healths h = healths(log);

  std::optional<std::int64_t> base;
  for (const auto& [id, type] : h.type) {
    if (type == MAIN_BASE) base = id;
  }
  ASSERT_TRUE(base) << "the world's Main Base";
  const auto& base_health = h.by_frame.at(*base);
  EXPECT_EQ(base_health.begin()->second, FRESH);

  const std::optional<int> restored = first_change(h, *base);
  ASSERT_TRUE(restored);
  EXPECT_EQ(base_health.at(*restored), RESTORED);
  // Spent about 160 frames later (the world's gunners may chip at it first).
  std::optional<int> spent;
  for (const auto& [frame, health] : base_health) {
    if (frame > *restored && health == 0) {
      spent = frame;
      break;
    }
  }
  ASSERT_TRUE(spent);
  EXPECT_NEAR(*spent - *restored, DEATH_FRAMES, 5);

  // The frame the base is restored for its standard death is the frame a
  // factory's health changes for the last time before the base is spent and
  // the abort begins: the one it becomes its wreck in.
  std::optional<int> wrecked;
  for (const auto& [id, type] : h.type) {
    if (type != WORKING_FACTORY) continue;
    for (std::optional<int> at = first_change(h, id); at && *at < *spent; at = first_change(h, id, *at)) {
      wrecked = std::max(wrecked, at);
    }
  }
  EXPECT_EQ(wrecked, restored);
  // The world's people have no abort death yet: the abort is rejected and the
  // bounded fallback arms the standing factory instead.
  EXPECT_NE(first.err.find("Main Base systemic abort used the bounded compatibility body after atomic rejection: "),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("Main Base terminal fallback: armed Working Factory entity "), std::string::npos);

  const auto second = testkit::play_sample_level(game, dir, FACTORY_LEVEL, FRAMES, "b.actors", {"--verbose"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(log), testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

// The abort's world: its loss record is met in the first frame, and the
// abort runs whole: the lit land darkens and its objects are marked, every
// actor is swept (the type-68 body leaves the level, the shark turns over,
// the rolling boulder, the walker and the creature die in their callbacks), the
// controller stores state 5, and the sea-level hosts move the sea from
// then on. Twice alike.
TEST(MainBaseAbortProbe, TheAbortsWorldIsLostAtOnceAndTheAbortCompletes) {
  constexpr int ABORT_LEVEL = 45;
  constexpr int ABORT_FRAMES = 60;
  constexpr std::int64_t BODY = 68;
  constexpr std::int64_t SHARK = 25;
  constexpr std::int64_t BOULDER = 3;
  constexpr std::int64_t WALKER = 2;
  constexpr std::int64_t CREATURE = 12;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto first = testkit::play_sample_level(game, dir, ABORT_LEVEL, ABORT_FRAMES, "a.actors", {"--verbose"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string darkened = "Main Base terminal: darkened ";
  const std::size_t at = first.err.find(darkened);
  ASSERT_NE(at, std::string::npos) << first.err;
  unsigned long long cells = 0, objects = 0, calls = 0, draws = 0;
  ASSERT_EQ(std::sscanf(first.err.c_str() + at + darkened.size(),
                        "%llu terrain light cells, activated %llu object cells (%llu calls, %llu kind-10 RNG draws)",
                        &cells, &objects, &calls, &draws),
            4);
  EXPECT_GT(cells, 0u);
  EXPECT_GT(objects, 0u);
  EXPECT_GT(draws, 0u);
  EXPECT_GE(calls, objects);
  const std::string processed = "Main Base terminal: processed ";
  const std::size_t line = first.err.find(processed);
  ASSERT_NE(line, std::string::npos) << first.err;
  EXPECT_NE(first.err.find("stored controller state 5", line), std::string::npos);
  const unsigned long long actors = std::stoull(first.err.substr(line + processed.size()));

  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_GT(lines.size(), 2u);
  const auto first_frame = nlohmann::json::parse(lines[1]);
  EXPECT_GE(actors, first_frame["actors"].size());
  const auto carries_body = [&](const std::string& frame) {
    const auto json = nlohmann::json::parse(frame);
    for (const auto& actor : json["actors"]) {
      if (actor[1].get<std::int64_t>() == BODY) return true;
    }
    return false;
  };
  EXPECT_TRUE(carries_body(lines[1])) << "the body stands at first";
  EXPECT_FALSE(carries_body(lines.back())) << "and has left the level";
  // The two hosts' sea-level owners move the level's sea every frame after.
  std::size_t moved = 0;
  for (std::size_t at_line = first.err.find("Main Base Type-54 task updated the live sea level\n", line);
       at_line != std::string::npos; at_line = first.err.find("Main Base Type-54 task updated the live sea level\n", at_line + 1)) {
    ++moved;
  }
  int swept = 0;  // the first frame after the abort: the body is gone
  for (std::size_t i = 1; i < lines.size() && swept == 0; ++i) {
    if (!carries_body(lines[i])) swept = nlohmann::json::parse(lines[i])["frame"].get<int>();
  }
  ASSERT_GT(swept, 0);
  EXPECT_GE(moved, static_cast<std::size_t>(ABORT_FRAMES - swept));
  // An actor's line of each frame it stands in, by its type.
  const auto frames_of = [&](std::int64_t type) {
    std::map<int, nlohmann::json> frames;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto json = nlohmann::json::parse(lines[i]);
      for (const auto& a : json["actors"]) {
        if (a[1].get<std::int64_t>() == type) frames[json["frame"].get<int>()] = a;
      }
    }
    return frames;
  };
  // The shark in the bay waits out the loading card; the abort turns it over
  // (health 0) and it sinks and drifts in its dying frames.
  const std::map<int, nlohmann::json> shark = frames_of(SHARK);
  // The abort's frame is the body's last: its removal is swept the frame after.
  const int aborted = swept - 1;
  ASSERT_TRUE(shark.contains(1) && shark.contains(aborted - 1) && shark.contains(ABORT_FRAMES)) << "the shark";
  const auto place = [](const nlohmann::json& a) { return std::array{a[2], a[3], a[4]}; };
  EXPECT_EQ(place(shark.at(aborted - 1)), place(shark.at(1)));
  EXPECT_NE(shark.at(aborted - 1)[5], 0);
  EXPECT_EQ(shark.at(aborted)[5], 0);
  EXPECT_NE(place(shark.at(aborted)), place(shark.at(aborted - 1)));
  EXPECT_LT(shark.at(ABORT_FRAMES)[3].get<std::int64_t>(), shark.at(1)[3].get<std::int64_t>()) << "sunk";
  // The small boulder rolling by the arrival, the type-2 walker and the
  // type-12 creature die in their own callbacks in the abort's frame
  // (health 0) and are gone the frame after.
  for (const std::int64_t type : {BOULDER, WALKER, CREATURE}) {
    const std::map<int, nlohmann::json> bound = frames_of(type);
    ASSERT_TRUE(bound.contains(aborted - 1) && bound.contains(aborted)) << "type " << type;
    EXPECT_NE(bound.at(aborted - 1)[5], 0) << "type " << type;
    EXPECT_EQ(bound.at(aborted)[5], 0) << "type " << type;
    EXPECT_FALSE(bound.contains(swept)) << "type " << type << " removed";
  }

  const auto second = testkit::play_sample_level(game, dir, ABORT_LEVEL, ABORT_FRAMES, "b.actors", {"--verbose"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(log), testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

}  // namespace
}  // namespace qel_game::main_base_abort_production
