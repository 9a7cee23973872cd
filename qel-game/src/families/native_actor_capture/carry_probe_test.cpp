// Carrying in the real program: world 22 of the sample holds six type-28
// creatures beside a dozen people. Played headless on the fixed step for 50
// seconds, with the craft hovering just above the people's row, a
// creature that touches a person seizes it and walks off with it:
// for four seconds and more the person stays on the creature while the
// creature covers a good stretch of ground, farther than any creature walks
// beside a person it has not seized. A carry that ends with the person set
// down on land leaves it where it hung; alive, the person goes its own way,
// and when the let-go drew its death (one time in four) its body lies there
// until it is taken away (one held under the sea's surface too long drowns
// as it hangs). The run is the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/probe_files_writer.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::native_actor_capture::carry_probe_test {
namespace {

constexpr int CAPTORS_WORLD = 22;
constexpr int FRAMES = 2500;
constexpr std::int64_t CAPTOR = 28;
constexpr std::int64_t PERSON = 9;
constexpr std::int64_t HELD = 512;      // raw units on x and z: the person on its captor
constexpr std::int64_t MOVED = 4096;    // raw units the captor covers meanwhile
constexpr std::size_t RUN = 200;        // frames in a row

// Where the craft hovers, in raw units, and its heading: just above the
// ground beyond the east end of the people's row, where a creature seizes
// one within forty seconds. (Where the creatures and people walk draws on
// the world's random stream, so this moves whenever anything that draws
// before them changes: of 36 places and headings round the row, three give
// a carry that also ends on land, this one with the longest.)
constexpr std::int16_t CRAFT_X = -26000, CRAFT_Y = 3300, CRAFT_Z = 31500;
constexpr std::uint16_t CRAFT_HEADING = 27450;

testkit::SampleGame game() { return {QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)}; }

// The captors' world played for `frames` frames from the craft's place, its
// logs `name`.actors and `name`.events in `dir`.
testkit::ProcessResult play_captors_world(const testkit::TempDir& dir, int frames, const std::string& name) {
  const std::filesystem::path start = dir / "captors.start.json";
  testkit::write_text(start, testkit::StartStateWriter()
                                 .level(CAPTORS_WORLD)
                                 .position(CRAFT_X, CRAFT_Y, CRAFT_Z)
                                 .heading(CRAFT_HEADING)
                                 .text());
  return testkit::play_sample_start(game(), dir, start, frames, name + ".actors", {"--event-log", name + ".events"});
}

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
  const auto run = [&](const std::string& name) { return play_captors_world(dir, FRAMES, name); };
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

// Where `id` stands in `frame`, if it is logged there.
std::optional<testkit::LoggedActor> carry_probe_actor(const std::vector<testkit::LoggedActor>& frame,
                                                      std::int64_t id) {
  for (const testkit::LoggedActor& actor : frame) {
    if (actor.id == id) return actor;
  }
  return std::nullopt;
}

constexpr int SET_DOWN_FRAMES = 3000;  // a minute: long enough for a carry to end on land
constexpr std::int64_t SET_DOWN = 64;  // raw units a person moves in the frame it is let go
constexpr std::int64_t WALKED = 256;   // raw units it walks on its own after
constexpr std::int64_t SEA_SURFACE = 0;  // the raw height of the sample worlds' sea
constexpr std::size_t CORPSE_FRAMES = 100;  // frames a body set down dead lies before it is taken away
// Raw units a captor covers while staying within HELD of a person before the
// person counts as taken: a captor that walks past a person standing still
// stays within HELD of it for at most 2 * HELD of its walk, so one that gets
// farther has brought the person along.
constexpr std::int64_t TAKEN = 2 * HELD + SET_DOWN;

// The first frame from `from` on of a run in which `person` stays within
// HELD of one of `captors` while that captor covers more than TAKEN: the
// frame a captor takes the person again. Runs end when the person is gone.
std::optional<std::size_t> taken_again_from(const std::vector<std::vector<testkit::LoggedActor>>& frames,
                                            const std::vector<std::int64_t>& captors, std::int64_t person,
                                            std::size_t from) {
  std::optional<std::size_t> taken;
  for (const std::int64_t c : captors) {
    std::optional<std::size_t> start;
    std::optional<testkit::LoggedActor> start_captor;
    for (std::size_t f = from; f < frames.size() && (!taken || f < *taken); ++f) {
      const auto p = carry_probe_actor(frames[f], person);
      if (!p) break;
      const auto captor = carry_probe_actor(frames[f], c);
      if (!captor || testkit::raw_axis_distance(captor->x, p->x) > HELD ||
          testkit::raw_axis_distance(captor->z, p->z) > HELD) {
        start.reset();
        continue;
      }
      if (!start) {
        start = f;
        start_captor = captor;
      }
      if (std::max(testkit::raw_axis_distance(captor->x, start_captor->x),
                   testkit::raw_axis_distance(captor->z, start_captor->z)) > TAKEN) {
        taken = start;
        break;
      }
    }
  }
  return taken;
}

TEST(CarryProbe, ACarryThatEndsSetsThePersonDownWhereItHungAliveOrKilledByTheLetGoTheSameEveryRun) {
  testkit::TempDir dir;
  const auto run = [&](const std::string& name) { return play_captors_world(dir, SET_DOWN_FRAMES, name); };
  const auto a = run("a");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(SET_DOWN_FRAMES));
  std::vector<std::int64_t> captors, people;
  for (const testkit::LoggedActor& actor : frames.front()) {
    if (actor.type == CAPTOR) captors.push_back(actor.id);
    if (actor.type == PERSON) people.push_back(actor.id);
  }

  // A carry of RUN frames and more that ends before the run does, its person
  // hanging above the sea when it ends: the first frame after it is where
  // the person was set down.
  std::optional<Carry> ended;
  for (const std::int64_t c : captors) {
    for (const std::int64_t p : people) {
      const Carry held = longest_hold(frames, c, p);
      if (held.moved <= MOVED || held.frames < RUN || held.first + held.frames >= frames.size()) continue;
      const auto hung = carry_probe_actor(frames[held.first + held.frames - 1], p);
      if (hung && hung->y >= SEA_SURFACE && !ended) ended = held;
    }
  }
  ASSERT_TRUE(ended) << "a carry of " << RUN << " frames ends on land within " << SET_DOWN_FRAMES;
  const std::size_t last = ended->first + ended->frames - 1;
  const auto hung = carry_probe_actor(frames[last], ended->person);
  ASSERT_TRUE(hung);

  // Set down where it hung. Alive, until a captor takes it again it walks on
  // its own; killed by the let-go, it lies where it was set down until its
  // body is taken away, a second or two later.
  const auto down = carry_probe_actor(frames[last + 1], ended->person);
  ASSERT_TRUE(down);
  EXPECT_LE(testkit::raw_axis_distance(down->x, hung->x), SET_DOWN);
  EXPECT_LE(testkit::raw_axis_distance(down->z, hung->z), SET_DOWN);
  const std::optional<std::size_t> taken = taken_again_from(frames, captors, ended->person, last + 1);
  const bool taken_again = taken.has_value();
  std::int64_t walked = 0;
  std::optional<std::size_t> taken_away;
  for (std::size_t f = last + 1; f < frames.size(); ++f) {
    const auto person = carry_probe_actor(frames[f], ended->person);
    if (!person) {
      taken_away = f;
      break;
    }
    ASSERT_TRUE(person->health);
    EXPECT_GT(*person->health, 0) << "frame " << f;
    if (taken && f >= *taken) continue;
    walked = std::max({walked, testkit::raw_axis_distance(person->x, down->x),
                       testkit::raw_axis_distance(person->z, down->z)});
  }
  if (taken_away) {
    EXPECT_FALSE(taken_again) << "person " << ended->person << " is gone in frame " << *taken_away;
    EXPECT_LE(*taken_away - (last + 1), CORPSE_FRAMES)
        << "person " << ended->person << " is gone in frame " << *taken_away << ", long after it was set down";
    EXPECT_LE(walked, SET_DOWN) << "person " << ended->person << " set down dead in frame " << last + 1
                                << " lies where it was set down";
  } else {
    EXPECT_GT(walked, WALKED) << "person " << ended->person << " set down by creature " << ended->captor
                              << " in frame " << last + 1;
  }

  const auto b = run("b");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::native_actor_capture::carry_probe_test
