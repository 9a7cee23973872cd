// Carrying in the real program: world 22 of the sample holds six type-28
// creatures beside a dozen people. Played headless on the fixed step for 30
// seconds, a creature that touches a person seizes it and walks off with it:
// for four seconds and more the person stays on the creature while the
// creature covers a good stretch of ground, farther than any creature walks
// beside a person it has not seized. The run is the same every time.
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

namespace qel_game::native_actor_capture::carry_probe_test {
namespace {

constexpr int CAPTORS_WORLD = 22;
constexpr int FRAMES = 1500;
constexpr std::int64_t CAPTOR = 28;
constexpr std::int64_t PERSON = 9;
constexpr std::int64_t HELD = 512;      // raw units on x and z: the person on its captor
constexpr std::int64_t MOVED = 4096;    // raw units the captor covers meanwhile
constexpr std::size_t RUN = 200;        // frames in a row

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

struct Carry {
  std::int64_t captor = 0, person = 0;
  std::size_t first = 0, frames = 0;
  std::int64_t moved = 0;
};

// Of the runs of at least RUN frames in which `person` stays within HELD of
// `captor`, the one in which the captor gets farthest from where it began.
Carry longest_hold(const std::vector<std::vector<testkit::LoggedActor>>& frames, std::int64_t captor,
                   std::int64_t person) {
  Carry best{captor, person};
  std::optional<std::size_t> start;
  std::optional<testkit::LoggedActor> start_captor;
  std::int64_t moved = 0;
  for (std::size_t f = 0; f <= frames.size(); ++f) {
    std::optional<testkit::LoggedActor> c, p;
    if (f < frames.size()) {
      for (const testkit::LoggedActor& actor : frames[f]) {
        if (actor.id == captor) c = actor;
        if (actor.id == person) p = actor;
      }
    }
    const bool held = c && p && testkit::raw_axis_distance(c->x, p->x) <= HELD &&
                      testkit::raw_axis_distance(c->z, p->z) <= HELD;
    if (held) {
      if (!start) {
        start = f;
        start_captor = c;
        moved = 0;
      }
      moved = std::max({moved, testkit::raw_axis_distance(c->x, start_captor->x),
                        testkit::raw_axis_distance(c->z, start_captor->z)});
      continue;
    }
    if (start && f - *start >= RUN && moved > best.moved) {
      best.first = *start;
      best.frames = f - *start;
      best.moved = moved;
    }
    start.reset();
  }
  return best;
}

TEST(CarryProbe, ACaptorOfWorldTwentyTwoCarriesAPersonOffTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame g = game();
  const auto run = [&](const std::string& name) {
    return testkit::play_sample_level(g, dir, CAPTORS_WORLD, FRAMES, name + ".actors",
                                      {"--event-log", name + ".events"});
  };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  std::vector<std::int64_t> captors, people;
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (actor.type == CAPTOR) captors.push_back(actor.id);
    if (actor.type == PERSON) people.push_back(actor.id);
  }
  EXPECT_EQ(captors.size(), 6u) << "six type-28 creatures stand in the first frame";
  EXPECT_GE(people.size(), 12u) << "twelve people or more stand in the first frame";

  // A carry: for RUN frames in a row a person stays on a captor that covers
  // more than MOVED raw units meanwhile. A person standing beside a captor
  // that stands still does not count, nor does one the captor walks past.
  std::optional<Carry> carry;
  for (const std::int64_t c : captors) {
    for (const std::int64_t p : people) {
      const Carry held = longest_hold(frames, c, p);
      if (held.moved > MOVED && (!carry || held.moved > carry->moved)) carry = held;
    }
  }
  ASSERT_TRUE(carry) << "a type-28 creature carries a person " << MOVED << " raw units or more";
  EXPECT_GE(carry->frames, RUN) << "creature " << carry->captor << " holds person " << carry->person << " from frame "
                                << carry->first;

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_actor_capture::carry_probe_test
