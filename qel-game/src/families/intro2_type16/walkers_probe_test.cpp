// The walking families in the real program: the sample's walkers' world
// (level 37) holds two actors each of types 16, 128, 58 and 94 on land, the
// type-58 actors beside furniture. Headless on a fixed step, every one of
// them is born by its level's construction, and the run is the same every
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type16::walkers_probe_test {
namespace {

constexpr int WALKER_LEVEL = 37;
constexpr int FRAMES = 120;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

TEST(WalkersProbe, TheEightWalkersAreBornTheSameTwice) {
  testkit::TempDir dir;
  const auto a = testkit::play_sample_level(game(), dir, WALKER_LEVEL, FRAMES, "a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.err.find("initialization blocked"), std::string::npos) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  // Each walker is born with its type's health; a body its family left as
  // the level built it logs none.
  const std::map<std::int64_t, std::int64_t> born_health{{16, 12000}, {128, 12000}, {94, 10000}, {58, 7000}};
  std::map<std::int64_t, int> walkers;
  for (const testkit::LoggedActor& actor : frames.front()) {
    const auto health = born_health.find(actor.type);
    if (health == born_health.end()) continue;
    ++walkers[actor.type];
    EXPECT_EQ(actor.health, health->second) << "actor " << actor.id << " of type " << actor.type;
  }
  EXPECT_EQ(walkers, (std::map<std::int64_t, int>{{16, 2}, {58, 2}, {94, 2}, {128, 2}}));

  const auto b = testkit::play_sample_level(game(), dir, WALKER_LEVEL, FRAMES, "b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
}

// With the craft far away (over 6,144 raw units from each of them, so that
// no birth sees the player), every walker takes up a wander and walks off:
// within its first 300 frames each leaves its spawn by more than 64 raw units
// on x or z, and the two runs log the same frames. An actor that spreads
// infection only creeps (its drive stands at 1); every one of them takes up a
// wander within those frames. A type-58 actor that takes up wrecking the
// furniture beside it strikes it on touching it and chooses again, and its
// contacts with the objects it walks into are printed under verbose, the
// same twice.
TEST(WalkersProbe, TheEightWalkersWalkAwayFromTheirSpawnsTheSameTwice) {
  constexpr int WALK_FRAMES = 1000;
  constexpr std::size_t DEPARTURE_FRAMES = 300;
  constexpr std::int64_t LEFT_SPAWN = 64;
  testkit::TempDir dir;
  const auto start = dir / "far.json";
  testkit::write_text(start, R"({"level": 37, "position": [28672, 2240, 16384], "heading": 0})");
  const auto a = testkit::play_sample_start(game(), dir, start, WALK_FRAMES, "a.actors", {"--verbose"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto type58_contacts = [](const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::lines_of(err)) {
      if (line.starts_with("Ordinary Type58 ")) lines.push_back(line);
    }
    return lines;
  };
  const std::vector<std::string> contacts = type58_contacts(a.err);
  EXPECT_TRUE(std::ranges::any_of(contacts, [](const std::string& line) {
    return line.find(" static contact: Applied(") != std::string::npos &&
           line.find("furniture_damage: Some(") != std::string::npos;
  })) << "no furniture blow among " << contacts.size() << " type-58 contacts";
  auto frames = testkit::logged_frames(testkit::lines_of(log));
  ASSERT_GT(frames.size(), DEPARTURE_FRAMES);
  frames.resize(DEPARTURE_FRAMES);
  const auto walked = testkit::actor_travel(frames, [](std::int64_t type) {
    return type == 16 || type == 128 || type == 58 || type == 94;
  });
  std::map<std::int64_t, int> walkers;
  for (const auto& [id, travel] : walked) {
    ++walkers[travel.type];
    EXPECT_GT(travel.farthest, LEFT_SPAWN) << "actor " << id << " of type " << travel.type;
  }
  EXPECT_EQ(walkers, (std::map<std::int64_t, int>{{16, 2}, {58, 2}, {94, 2}, {128, 2}}));

  const auto b = testkit::play_sample_start(game(), dir, start, WALK_FRAMES, "b.actors", {"--verbose"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  EXPECT_EQ(type58_contacts(b.err), contacts);
}

// With the craft near a walker, the walkers nearby see it at their birth and
// hunt it: an actor of the hunted types chases the craft, fires, and its
// shots leave through the world's shot drain; no drain stops; the shooter
// moves; the same twice. One row per gun: 1,024 raw units (x and z) from the
// first type-58 and the first type-16 actor, and 1,536 on x (1,024 on z)
// from the first type-128 actor.
struct Hunt {
  const char* start;
  std::int64_t types[2];
};
constexpr Hunt HUNTS[] = {
    {R"({"level": 37, "position": [31872, 2600, -19328], "heading": 0})", {58, 94}},
    {R"({"level": 37, "position": [21632, 2600, -19328], "heading": 0})", {16, 16}},
    {R"({"level": 37, "position": [27264, 2600, -19328], "heading": 0})", {128, 128}},
};

TEST(WalkersProbe, AWalkerNearTheCraftHuntsItAndFiresTheSameTwice) {
  constexpr int HUNT_FRAMES = 900;
  for (const Hunt& hunt : HUNTS) {
    SCOPED_TRACE(hunt.start);
    testkit::TempDir dir;
    const auto start = dir / "near.json";
    testkit::write_text(start, hunt.start);
    const auto run = [&](const std::string& log) {
      return testkit::play_sample_start(game(), dir, start, HUNT_FRAMES, log, {"--verbose"});
    };
    const auto a = run("a.actors");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const std::string said = a.out + a.err;
    EXPECT_EQ(said.find("shot drain stopped"), std::string::npos) << said;
    const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
    ASSERT_FALSE(frames.empty());
    const auto walked = testkit::actor_travel(
        frames, [&](std::int64_t type) { return type == hunt.types[0] || type == hunt.types[1]; });
    std::size_t moving_shooters = 0;
    for (const auto& [id, travel] : walked) {
      const std::string line = "Playing entity " + std::to_string(id) + ": drained ";
      if (said.find(line) != std::string::npos && travel.farthest > 64) ++moving_shooters;
    }
    EXPECT_GT(moving_shooters, 0u) << "no hunting walker fired and moved";

    const auto b = run("b.actors");
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
              testkit::after_log_header(testkit::read_text(dir / "b.actors")));
    EXPECT_EQ(testkit::shot_drain_lines(said), testkit::shot_drain_lines(b.out + b.err));
  }
}

// The craft's shots hurt a walker: started 2,048 raw units short of the
// first type-16 actor on its -x side, facing it, with the gun held from
// frame 20, the craft's shots take the walker's health down to nothing and
// it dies its captor's death. Its body lies on the ground through the whole
// common dying, whose task runs out after 9,000 ms of full steps: on the
// fixed 20 ms step the 451st step after the death removes it. The two runs
// log the same frames and events.
TEST(WalkersProbe, TheCraftsShotsHurtAndKillAWalkerTheSameTwice) {
  constexpr int FIRE_FRAMES = 560;
  constexpr std::int64_t TYPE16_HEALTH = 12000;
  constexpr std::size_t DYING_STEPS = 451;
  testkit::TempDir dir;
  const auto start = dir / "near16.json";
  testkit::write_text(start, R"({"level": 37, "position": [18560, 1500, -20352], "heading": 0})");
  const auto keys = dir / "fire.keys.json";
  testkit::write_text(keys, R"([{"frame": 20, "key": "Return", "pressed": true}])");
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_start(game(), dir, start, FIRE_FRAMES, name + ".actors",
                                      {"--input-replay", keys.string(), "--event-log", (dir / (name + ".events")).string()});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  const testkit::HealthHistory struck = testkit::health_history(frames, 16);
  ASSERT_TRUE(struck.id.has_value());
  ASSERT_FALSE(struck.values.empty());
  EXPECT_EQ(struck.values.front(), TYPE16_HEALTH);
  EXPECT_LT(struck.values.back(), TYPE16_HEALTH) << "the walker's health never fell";
  EXPECT_LE(struck.values.back(), 0) << "the walker did not die";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *struck.id));
  std::optional<std::size_t> death;
  for (std::size_t f = 0; f < frames.size() && !death; ++f) {
    for (const testkit::LoggedActor& actor : frames[f]) {
      if (actor.id == *struck.id && actor.health && *actor.health <= 0) death = f;
    }
  }
  ASSERT_TRUE(death.has_value());
  EXPECT_EQ(struck.last_frame, *death + DYING_STEPS - 1) << "the dying lasts its task's lifetime";

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::intro2_type16::walkers_probe_test
