// A person hit in the real program: the sample's person-hit probe parks the
// craft 8 world units from the first world's wandering person, facing it,
// and holds the gun from frame 20; the shots hurt the person, kill it, and its
// explosion ends it; the run is the same every time, headless on a fixed
// step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::ordinary_type9::person_hit_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int PERSON_TYPE = 9;
constexpr int CRAFT_TYPE = 46;
constexpr int FRAMES = 200;
constexpr std::int64_t FULL_HEALTH = 1500;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct StruckPerson {
  std::int64_t id = 0;
  std::vector<std::int64_t> health;  // frame by frame while it stands
};

// The person nearest the craft in the first logged frame (the one the probe
// faces) and its health. Each line is parsed into a value of its own before
// its actors are walked (a loop over a member of the parse's temporary would
// walk freed memory).
StruckPerson struck_person(const std::string& log) {
  std::vector<std::int64_t> health;
  const std::vector<std::string> lines = testkit::lines_of(log);
  std::optional<std::int64_t> person;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const nlohmann::json frame = nlohmann::json::parse(lines[i]);
    const nlohmann::json& actors = frame.at("actors");
    if (!person) {
      const auto craft = std::ranges::find_if(actors, [](const auto& a) { return a[1] == CRAFT_TYPE; });
      if (craft == actors.end()) continue;
      std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
      for (const auto& actor : actors) {
        if (actor[1] != PERSON_TYPE) continue;
        const std::int64_t dx = actor[2].get<std::int64_t>() - (*craft)[2].get<std::int64_t>();
        const std::int64_t dz = actor[4].get<std::int64_t>() - (*craft)[4].get<std::int64_t>();
        if (dx * dx + dz * dz < nearest) {
          nearest = dx * dx + dz * dz;
          person = actor[0].get<std::int64_t>();
        }
      }
    }
    for (const auto& actor : actors) {
      if (person && actor[0] == *person && actor[5].is_number()) health.push_back(actor[5].get<std::int64_t>());
    }
  }
  return {person.value_or(0), std::move(health)};
}

// The game run from one of the sample's probe starts with one of its key files.
testkit::ProcessResult play_probe(const testkit::TempDir& dir, const fs::path& sample, const std::string& start,
                                  const std::string& keys, int frames, const std::string& actors,
                                  const std::string& events) {
  return testkit::run_process(
      {QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(), "--data-dir",
       sample.string(), "--start", (sample / "probes" / start).string(), "--input-replay",
       (sample / "probes" / keys).string(), "--frames", std::to_string(frames), "--fixed-step-micros", "20000",
       "--actor-log", actors, "--event-log", events},
      {}, dir.path());
}

TEST(PersonHitProbe, TheCraftsShotsHurtThePersonTheSameEveryRun) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& actors, const std::string& events) {
    return play_probe(dir, sample, "person-hit.start.json", "person-hit.keys.json", FRAMES, actors, events);
  };
  const auto first = play("a.actors", "a.events");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const StruckPerson person = struck_person(log);
  const std::vector<std::int64_t>& health = person.health;
  ASSERT_GT(health.size(), 20u);
  // Whole until the gun fires, then below its full 1500 after the first hit.
  EXPECT_EQ(health.at(19), FULL_HEALTH);
  const auto hurt = std::ranges::find_if(health, [](std::int64_t h) { return h < FULL_HEALTH; });
  ASSERT_NE(hurt, health.end()) << "the shots never hurt the person";
  EXPECT_GT(hurt - health.begin(), 19);
  // The run's own excerpt: the first world's wandering person 17 stands
  // whole for 87 frames (the craft sinks from the probes' hover height toward
  // the higher ground behind the person, and its shots come down from there
  // while the person walks off); the first hit takes 2,000 of its 1,500 and it stands
  // dying until its explosion has ended, after 138 frames.
  EXPECT_EQ(person.id, 17);
  EXPECT_EQ(hurt - health.begin(), 87);
  EXPECT_EQ(*hurt, -500);
  EXPECT_EQ(health.size(), 138u);
  // The shots kill it: it dies, explodes and is gone.
  EXPECT_LT(health.size(), static_cast<std::size_t>(FRAMES));
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), person.id));

  const auto second = play("b.actors", "b.events");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(testkit::read_text(dir / "a.events")));
}

// World 32's people live through a shot: its person (11), walking after the
// craft it has called to, takes the first hit, 1,000 of its 1,500, and lives
// on; a later hit kills it, it explodes and is disposed of. The same twice.
TEST(PersonHitProbe, AHardyPersonLivesThroughTheFirstShotAndALaterOneKillsIt) {
  constexpr int HARDY_FRAMES = 600;
  constexpr std::int64_t AFTER_FIRST_HIT = 500;
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& actors, const std::string& events) {
    return play_probe(dir, sample, "hardy-person.start.json", "hardy-person.keys.json", HARDY_FRAMES, actors, events);
  };
  const auto first = play("a.actors", "a.events");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const StruckPerson person = struck_person(log);
  const std::vector<std::int64_t>& health = person.health;
  EXPECT_EQ(person.id, 11);
  const auto hurt = std::ranges::find_if(health, [](std::int64_t h) { return h < FULL_HEALTH; });
  ASSERT_NE(hurt, health.end()) << "the shots never hurt the person";
  // The run's own excerpt: whole for 339 frames, the first hit leaves 500
  // for 2 frames, the next kills it, and it explodes until frame 392. (The
  // world's worker and diver draw from the world's generator as they are
  // born and wander, and so does the ring a body striking the sea leaves at
  // frame 218, which sets the person's own walk; the craft starts 512 raw
  // units over the ground under it.)
  EXPECT_EQ(hurt - health.begin(), 339);
  EXPECT_EQ(*hurt, AFTER_FIRST_HIT);
  const auto dying = std::ranges::find_if(health, [](std::int64_t h) { return h < 1; });
  ASSERT_NE(dying, health.end()) << "no later hit killed the person";
  EXPECT_EQ(dying - hurt, 2);
  EXPECT_EQ(*dying, AFTER_FIRST_HIT - (FULL_HEALTH - AFTER_FIRST_HIT));
  EXPECT_EQ(health.size(), 392u);
  const std::string events = testkit::read_text(dir / "a.events");
  EXPECT_TRUE(testkit::event_log_disposes(events, person.id));

  const auto second = play("b.actors", "b.events");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(events));
}

}  // namespace
}  // namespace qel_game::ordinary_type9::person_hit_probe_test
