// A guard killed in the real program: the sample's guard-death probe sets the
// craft down near the first world's type-33 guard, facing it, and the turret keys
// hold the gun from frame 5. The shots hurt the guard and kill it; it dies by
// common dying, thrown up and falling back, and is removed at the end of its
// dying, its body meeting the ground through the common surface contact. The
// run is the same every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_type30::guard_death_probe_test {
namespace {

constexpr int GUARD_TYPE = 33;
constexpr int FRAMES = 600;
constexpr std::int64_t FULL_HEALTH = 6000;

// The first guard's id, and its health and height frame by frame while it
// is in the world.
struct GuardTrace {
  std::optional<std::int64_t> id;
  std::vector<std::int64_t> health;
  std::vector<std::int64_t> height;
};

GuardTrace guard_trace(const std::string& log) {
  GuardTrace trace;
  for (const auto& frame : testkit::logged_frames(testkit::lines_of(log))) {
    for (const testkit::LoggedActor& actor : frame) {
      if (!trace.id && actor.type == GUARD_TYPE) trace.id = actor.id;
      if (!trace.id || actor.id != *trace.id) continue;
      trace.health.push_back(actor.health.value_or(-1));
      trace.height.push_back(actor.y);
    }
  }
  return trace;
}

TEST(GuardDeathProbe, TheCraftsShotsKillTheGuardWhichDiesByCommonDyingTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& actors, const std::string& events) {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / "guard-death.start.json", FRAMES, actors,
                                      {"--input-replay", (game.sample / "probes" / "turret.keys.json").string(),
                                       "--event-log", events, "--verbose"});
  };
  const auto first = play("a.actors", "a.events");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const GuardTrace guard = guard_trace(log);
  ASSERT_TRUE(guard.id) << "the world holds no guard";
  ASSERT_GT(guard.health.size(), 5u);
  EXPECT_EQ(guard.health.front(), FULL_HEALTH);

  // Hurt, then killed.
  const auto hurt = std::ranges::find_if(guard.health, [](std::int64_t h) { return h < FULL_HEALTH; });
  ASSERT_NE(hurt, guard.health.end()) << "the shots never hurt the guard";
  const auto killed = std::ranges::find(guard.health, 0);
  ASSERT_NE(killed, guard.health.end()) << "the shots never killed the guard";
  EXPECT_LE(hurt, killed);
  const auto death = killed - guard.health.begin();

  // Its dying throws it up and lets it fall again: the height climbs from
  // the death to a first top, and comes down from there.
  const auto top = std::ranges::adjacent_find(guard.height.begin() + death, guard.height.end(), std::greater{});
  ASSERT_NE(top, guard.height.end()) << "the dying body never fell";
  EXPECT_GT(*top, guard.height[static_cast<std::size_t>(death)]) << "the dying body never rose";

  // While it dies, its body meets the ground through the common surface
  // contact, which knows the guard's type by its own family's record: no
  // frame of its dying stops at that record.
  const std::string said = first.out + first.err;
  const std::string contact = "Native actor " + std::to_string(*guard.id) + " surface contact: ";
  EXPECT_NE(said.find(contact), std::string::npos) << "the dying body never reached the surface contact";
  EXPECT_EQ(said.find(contact + R"(Blocked { reason: Runtime("native surface metadata"))"), std::string::npos)
      << "the surface contact refused the guard's own record";

  // Its dying ends with its removal, within the run.
  EXPECT_LT(guard.health.size(), static_cast<std::size_t>(FRAMES));
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), *guard.id));

  const auto second = play("b.actors", "b.events");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.actors")), testkit::after_log_header(log));
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "b.events")),
            testkit::after_log_header(testkit::read_text(dir / "a.events")));
}

}  // namespace
}  // namespace qel_game::native_type30::guard_death_probe_test
