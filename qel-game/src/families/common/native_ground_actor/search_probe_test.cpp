// The chase and the run-away in the real program: the sample's guard probe
// puts the craft 8 world units from the first world's type-33 guard, inside
// its guard range, and the guard closes in on it; its flee probe parks the
// craft 8 world units from the first world's type-28 creature, facing where
// the creature's walk takes it, and holds the gun from frame 260, once the
// creature has ticked 250 times (a hit counts as an attack only from then
// on): the struck creature runs away.
// Each run is the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_ground_actor::search_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int CRAFT_TYPE = 46;
constexpr int GUARD_TYPE = 33;
constexpr int CREATURE_TYPE = 28;
constexpr int FRAMES = 500;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The frames of an actor log, after its header line, in which an actor of `type` appears.
int frames_with(const std::string& log, int type) {
  int frames = 0;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] == type) {
        ++frames;
        break;
      }
    }
  }
  return frames;
}

// The raw x and z of the first actor of `type` in an actor log line.
std::pair<std::int64_t, std::int64_t> place_of(const nlohmann::json& frame, int type) {
  for (const auto& actor : frame["actors"]) {
    if (actor[1] == type) return {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  ADD_FAILURE() << "no actor of type " << type;
  return {};
}

// The distance between two raw x-z places (the landscape wraps at 16 bits).
double gap(std::pair<std::int64_t, std::int64_t> a, std::pair<std::int64_t, std::int64_t> b) {
  const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.first - b.first));
  const auto dz = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.second - b.second));
  return std::hypot(static_cast<double>(dx), static_cast<double>(dz));
}

// A probe's start (and keys), with the actor the craft starts 8 world units
// from (to a raw unit): the actor is in every frame, and a second run logs
// the same frames and events. Answers the first run's actor log and what it
// told (with `verbose`, every hit).
struct Probe {
  const char* start;
  const char* keys;  // none: no keys
  int actor_type;
  bool verbose = false;
};

struct ProbeRun {
  std::string log;
  std::string told;
};

ProbeRun expect_the_same_twice(const Probe& probe) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& actors, const std::string& events) {
    std::vector<std::string> args{QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                  "--data-dir", sample.string(), "--frames", std::to_string(FRAMES),
                                  "--fixed-step-micros", "20000", "--start", (sample / "probes" / probe.start).string(),
                                  "--actor-log", actors, "--event-log", events};
    if (probe.keys != nullptr) {
      args.insert(args.end(), {"--input-replay", (sample / "probes" / probe.keys).string()});
    }
    if (probe.verbose) args.emplace_back("--verbose");
    return testkit::run_process(args, {}, dir.path());
  };
  const auto first = play("a.actors", "a.events");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  if (first.exit_code != 0) return {};
  const std::string log = testkit::read_text(dir / "a.actors");
  EXPECT_EQ(frames_with(log, probe.actor_type), FRAMES) << "the actor is in every frame";
  const auto first_frame = nlohmann::json::parse(testkit::lines_of(log).at(1));
  const auto craft = place_of(first_frame, CRAFT_TYPE);
  const auto actor = place_of(first_frame, probe.actor_type);
  EXPECT_NEAR(gap(actor, craft), 2048.0, 1.0);

  const auto second = play("b.actors", "b.events");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(testkit::read_text(dir / "a.events")));
  return {log, first.err};
}

TEST(ChaseProbe, TheGuardClosesInOnTheCraftTheSameTwice) {
  const std::vector<std::string> lines =
      testkit::lines_of(expect_the_same_twice({"near.start.json", nullptr, GUARD_TYPE}).log);
  ASSERT_GT(lines.size(), 1u);
  // The craft drifts as it hovers; the guard follows it, and comes over 512
  // raw units nearer the craft than the guard's own spawn place is.
  const auto spawn = place_of(nlohmann::json::parse(lines[1]), GUARD_TYPE);
  double closest_lead = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    const auto craft = place_of(frame, CRAFT_TYPE);
    closest_lead = std::max(closest_lead, gap(spawn, craft) - gap(place_of(frame, GUARD_TYPE), craft));
  }
  EXPECT_GT(closest_lead, 512.0) << "the guard closes in";
}

// The gun's hits from frame 260 on turn the creature to Run Away, and it
// flees: by the last frame it stands over 1024 raw units farther from the
// craft than it stood when the gun began to fire.
TEST(FleeProbe, TheStruckCreatureRunsAwayFromTheCraftTheSameTwice) {
  const ProbeRun run = expect_the_same_twice({"flee.start.json", "flee.keys.json", CREATURE_TYPE, true});
  const std::vector<std::string> lines = testkit::lines_of(run.log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  int creature = 0;
  const auto first_frame = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first_frame["actors"]) {
    if (actor[1] == CREATURE_TYPE) creature = actor[0].get<int>();
  }
  const std::string hit = "Shared actor " + std::to_string(creature) + " particle hit: Type28(Applied";
  const std::vector<std::string> told = testkit::lines_of(run.told);
  const auto turned = std::ranges::find_if(told, [&](const std::string& line) {
    return line.starts_with(hit) && line.ends_with("; now class 10 \"Run Away\"");
  });
  EXPECT_NE(turned, told.end()) << "a hit turns the creature to Run Away";

  constexpr int FIRE_FRAME = 260;
  const auto at_fire = place_of(nlohmann::json::parse(lines[FIRE_FRAME]), CREATURE_TYPE);
  const auto last = nlohmann::json::parse(lines.back());
  const auto craft = place_of(last, CRAFT_TYPE);
  EXPECT_GT(gap(place_of(last, CREATURE_TYPE), craft) - gap(at_fire, craft), 1024.0) << "the creature flees";
}

}  // namespace
}  // namespace qel_game::native_ground_actor::search_probe_test
