// The people in the real program: the first world's person by the Main Base
// is born through its construction and first root task and stands on the
// ground at its spawn point with its full health; the person with nothing
// near it wanders off; two runs log the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <cstdlib>
#include <sstream>

#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::ordinary_type9_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int PERSON_TYPE = 9;
// The first world's person by the Main Base, and the one with nothing near
// it, as the sample places them.
constexpr std::uint16_t SPAWN_X = 0x4E00, SPAWN_Z = 0x3E00;
constexpr std::uint16_t WANDERER_X = 0x6D00, WANDERER_Z = 0xB400;
// The overlays a run on the default (high) detail reads.
constexpr std::uint32_t HIGH_TIER = 2;

struct PersonFrame {
  int frame = 0;
  std::int64_t x = 0, y = 0, z = 0, health = 0;
};

// The frames of the person that the first frame shows at (x, z).
std::vector<PersonFrame> person_frames(const std::string& log, std::uint16_t x, std::uint16_t z) {
  std::vector<PersonFrame> frames;
  std::optional<std::int64_t> id;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] != PERSON_TYPE) continue;
      const PersonFrame f{json["frame"].get<int>(), actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(),
                          actor[4].get<std::int64_t>(), actor[5].get<std::int64_t>()};
      if (!id && static_cast<std::uint16_t>(f.x) == x && static_cast<std::uint16_t>(f.z) == z) id = actor[0].get<std::int64_t>();
      if (id && actor[0].get<std::int64_t>() == *id) frames.push_back(f);
    }
  }
  return frames;
}

// How far a raw coordinate is from another across the wrap.
std::int64_t raw_distance(std::int64_t a, std::int64_t b) {
  const auto d = static_cast<std::uint16_t>(a - b);
  return std::min<std::int64_t>(d, 0x10000 - d);
}

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The frames the person stands before its Go To Job task sets it walking to
// its job: the world keeps still for its first 20 frames, and the walk takes
// two more to set off.
constexpr int STANDING_FRAMES = 22;

TEST(OrdinaryType9Probe, TheFirstWorldsPersonStandsOnItsSpawnPointFromTheFirstFrame) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  auto session = session::GameSession::init(sample);
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(13, HIGH_TIER));
  const auto* terrain = session->cache().level_terrain();
  ASSERT_NE(terrain, nullptr);
  const std::int16_t ground = terrain->bilinear_height_raw(SPAWN_X, SPAWN_Z);

  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames",
                                 std::to_string(STANDING_FRAMES), "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<PersonFrame> frames = person_frames(log, SPAWN_X, SPAWN_Z);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(STANDING_FRAMES)) << "the person in every frame";
  EXPECT_EQ(frames.front().frame, 1);
  for (const PersonFrame& f : frames) {
    EXPECT_EQ(f.x, SPAWN_X) << "frame " << f.frame;
    EXPECT_EQ(f.y, ground) << "frame " << f.frame;
    EXPECT_EQ(f.z, SPAWN_Z) << "frame " << f.frame;
    EXPECT_EQ(f.health, 1500) << "frame " << f.frame;
  }

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

constexpr int MAIN_BASE_TYPE = 6;
// The frames the walk to the job is followed for.
constexpr int WALKING_FRAMES = 300;

// The Main Base's raw (x, z) as the first logged frame shows it.
std::optional<std::pair<std::int64_t, std::int64_t>> main_base_at(const std::string& log) {
  const std::vector<std::string> lines = testkit::lines_of(log);
  if (lines.size() < 2) return std::nullopt;
  const auto json = nlohmann::json::parse(lines[1]);
  for (const auto& actor : json["actors"]) {
    if (actor[1] == MAIN_BASE_TYPE) return std::pair{actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()};
  }
  return std::nullopt;
}

// The squared raw distance of a frame's person to the Main Base on the ground.
std::int64_t squared_distance(const PersonFrame& f, std::pair<std::int64_t, std::int64_t> base) {
  const std::int64_t dx = raw_distance(f.x, base.first), dz = raw_distance(f.z, base.second);
  return dx * dx + dz * dz;
}

// Every 10th frame of the walker's rows, one line each: frame, x, y, z, and
// its squared distance to the Main Base.
std::string walker_excerpt(const std::vector<PersonFrame>& frames, std::pair<std::int64_t, std::int64_t> base) {
  std::ostringstream out;
  for (const PersonFrame& f : frames) {
    if (f.frame != 1 && f.frame % 10 != 0) continue;
    out << f.frame << ' ' << f.x << ' ' << f.y << ' ' << f.z << ' ' << squared_distance(f, base) << '\n';
  }
  return out.str();
}

constexpr int WORKER_TYPE = 8;

// Whether frame `frame` of the log shows a worker within 64 raw units of
// (x, z) on the ground.
bool worker_beside(const std::string& log, int frame, std::int64_t x, std::int64_t z) {
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    if (json["frame"].get<int>() != frame) continue;
    for (const auto& actor : json["actors"]) {
      if (actor[1] == WORKER_TYPE && raw_distance(actor[2].get<std::int64_t>(), x) <= 64 &&
          raw_distance(actor[4].get<std::int64_t>(), z) <= 64) {
        return true;
      }
    }
  }
  return false;
}

TEST(OrdinaryType9Probe, TheFirstWorldsPersonWalksToItsJobAtTheMainBase) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames",
                                 std::to_string(WALKING_FRAMES), "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto base = main_base_at(log);
  ASSERT_TRUE(base) << "the first world's Main Base";
  const std::vector<PersonFrame> frames = person_frames(log, SPAWN_X, SPAWN_Z);
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].frame, static_cast<int>(i) + 1) << "the walker in every frame until the Main Base takes it";
  }
  // Touching the Main Base between two of its frames it is taken in: a worker
  // stands where it stood in the next frame.
  const bool taken = frames.size() < static_cast<std::size_t>(WALKING_FRAMES);
  if (taken) {
    const PersonFrame& last = frames.back();
    EXPECT_TRUE(worker_beside(log, last.frame + 1, last.x, last.z)) << "frame " << last.frame + 1;
  }
  EXPECT_TRUE(taken) << "the walk ends at the Main Base";
  const auto distance = [&](const PersonFrame& f) { return squared_distance(f, *base); };
  // It stands, then walks: it sets off the way it faces and turns toward the
  // Main Base on the spot (within a few raw units of its spawn point); from
  // the frame it first comes nearer its distance never grows, and the Main
  // Base takes it in as soon as it touches it, at its nearest approach.
  const auto set_off = std::ranges::find_if(frames, [](const PersonFrame& f) { return f.x != SPAWN_X || f.z != SPAWN_Z; });
  ASSERT_NE(set_off, frames.end()) << "the person never leaves its spawn point";
  EXPECT_GT(set_off->frame, STANDING_FRAMES);
  const auto nearer = std::ranges::find_if(set_off, frames.end(), [&](const PersonFrame& f) {
    return distance(f) < distance(frames.front());
  });
  ASSERT_NE(nearer, frames.end()) << "the person never comes nearer the Main Base";
  for (auto f = set_off; f != nearer; ++f) {
    EXPECT_LE(raw_distance(f->x, SPAWN_X) + raw_distance(f->z, SPAWN_Z), 32) << "frame " << f->frame;
  }
  const auto nearest = std::ranges::min_element(frames, {}, distance);
  ASSERT_GT(nearest, nearer);
  for (auto f = nearer; f != nearest; ++f) EXPECT_LE(distance(*(f + 1)), distance(*f)) << "frame " << f->frame;
  EXPECT_EQ(nearest, frames.end() - 1) << "frame " << nearest->frame;

  // The walk itself: a reviewed excerpt, so that any change to it is seen.
  // Its height follows the ground it walks down, snapped to it each frame.
  const std::string excerpt = walker_excerpt(frames, *base);
  const auto golden = std::filesystem::path(__FILE__).parent_path() / "ordinary_type9_walker_golden.txt";
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(golden, excerpt);
  EXPECT_EQ(excerpt, testkit::read_text(golden));

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

// The people who call for attention as their world is set up: the program
// says so in its verbose output, the same every run. In the first world one
// does: the person north of the craft's start, out of reach of the Main Base
// and the gunners (the people beside the Main Base go to their jobs there, a
// job outweighing a call 200 to 3). Level 19's person, far from its Main
// Base, calls.
TEST(OrdinaryType9Probe, ACallForAttentionIsDrainedAtTheStart) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play_level = [&](const char* level, const std::string& events) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", level, "--frames", "30",
                                 "--fixed-step-micros", "20000", "--verbose", "--event-log", events},
                                {}, dir.path());
  };
  const auto drained_lines = [](const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : testkit::lines_of(text)) {
      if (line.starts_with("Ordinary Type-9 Attract Attention: drained")) found.push_back(line);
    }
    return found;
  };
  const std::vector<std::string> one_call{"Ordinary Type-9 Attract Attention: drained 1 canonical resource-text receipt"};
  for (const char* level : {"13", "19"}) {
    SCOPED_TRACE(level);
    const auto first = play_level(level, "a.events");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(drained_lines(first.err), one_call) << first.err;
    const std::string events = testkit::read_text(dir / "a.events");
    const auto second = play_level(level, "b.events");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(drained_lines(second.err), one_call);
    EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(events));
  }
}

// Every 25th frame of the wanderer's rows while its first Wander task runs
// (250 frames of 20 ms), one line each: frame, x, y, z, health.
std::string wanderer_excerpt(const std::vector<PersonFrame>& frames) {
  std::ostringstream out;
  for (const PersonFrame& f : frames) {
    if (f.frame > 250 || (f.frame != 1 && f.frame % 25 != 0)) continue;
    out << f.frame << ' ' << f.x << ' ' << f.y << ' ' << f.z << ' ' << f.health << '\n';
  }
  return out.str();
}

TEST(OrdinaryType9Probe, TheFirstWorldsWanderingPersonLeavesItsSpawn) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames", "300",
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<PersonFrame> frames = person_frames(log, WANDERER_X, WANDERER_Z);
  ASSERT_EQ(frames.size(), 300u) << "the wanderer in every frame";
  std::int64_t farthest = 0;
  for (const PersonFrame& f : frames) {
    if (f.frame > 240) break;
    farthest = std::max({farthest, raw_distance(f.x, WANDERER_X), raw_distance(f.z, WANDERER_Z)});
  }
  EXPECT_GT(farthest, 128) << "it walks away from where it was born within 240 frames";
  // The ground it meets climbing the slope knocks it too softly to hurt a
  // person, and nothing else touches it: it keeps its full health.
  EXPECT_EQ(std::ranges::count_if(frames, [](const PersonFrame& f) { return f.health == 1500; }), 300);

  // Where it walks: a reviewed excerpt, so that any change to its walk is seen.
  // (It changed when the world's Attract Attention person began to call, and
  // again when the end of its call began to choose and apply its next root:
  // that person's frames draw from the same world generator before the
  // wanderer's; and again when the Main Base began to make workers of the
  // people who touch it and an ended Wander task began to take up its next
  // root in the same frame; and again when the Main Base came to be known by
  // its own kind, the base, and the people beside it went to their jobs there
  // instead of calling; and again when the world's record 8 came to be born a
  // worker, whose birth and walks draw from the same generator; and again
  // when the world's type-26 creature came to be born of its own record; and
  // again when the wanderer came to stand at record 16, before most of the
  // world's actors, and the world's type-16 walker came to walk; and again
  // when the craft came to settle above the ground at the start, the world's
  // flyer came to be pushed out of the ground it touches, and two of its
  // creatures that meet came to be pushed apart; and again when the people
  // came to shrug off the softest knocks, so that the first person is made a
  // worker as soon as it touches the Main Base; and again when a person's
  // touch with one of the world's type-109 creatures came to be met, whose
  // contact re-plans both routes with draws from the same generator; and
  // again when its frame came to end with the full tail of its owner, whose
  // ground snap keeps it on the slope's surface as it climbs; and again when
  // it came to stand at record 15, born straight after the person by the
  // gunners, so that its speed comes from another word; and again when the
  // world's gunner came to fly at its hover height, above the ground.)
  const std::string excerpt = wanderer_excerpt(frames);
  const auto golden = std::filesystem::path(__FILE__).parent_path() / "ordinary_type9_wanderer_golden.txt";
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(golden, excerpt);
  EXPECT_EQ(excerpt, testkit::read_text(golden));

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

// The people of the first world that leave their spawn by more than 128 raw
// units within the frames of `log`, by the position each first showed.
int people_leaving_their_spawn(const std::string& log) {
  struct Walk {
    std::int64_t id, x, z, farthest;
  };
  std::vector<Walk> walks;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] != PERSON_TYPE) continue;
      const std::int64_t id = actor[0].get<std::int64_t>(), x = actor[2].get<std::int64_t>(), z = actor[4].get<std::int64_t>();
      auto walk = std::ranges::find(walks, id, &Walk::id);
      if (walk == walks.end()) {
        walks.push_back({id, x, z, 0});
        continue;
      }
      walk->farthest = std::max({walk->farthest, raw_distance(x, walk->x), raw_distance(z, walk->z)});
    }
  }
  return static_cast<int>(std::ranges::count_if(walks, [](const Walk& w) { return w.farthest > 128; }));
}

// The first world's people of the other first roots, by where they are born.
struct RootPerson {
  const char* root;
  std::uint16_t x, z;
};
constexpr RootPerson ROOT_PEOPLE[] = {
    {"runs from the gunners beside it", 0x3E80, 0x3A00},
    {"wanders with nothing near", WANDERER_X, WANDERER_Z},
    {"calls for attention, then walks its route", 0x3E80, 0x4600},
    {"wanders on the western shore", 0x2C00, 0x4500},
};

TEST(OrdinaryType9Probe, TheFirstWorldsPeopleLeaveTheirSpawnUnderEachRoot) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  constexpr int FRAMES = 300;
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames", std::to_string(FRAMES),
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  for (const RootPerson& person : ROOT_PEOPLE) {
    SCOPED_TRACE(person.root);
    const std::vector<PersonFrame> frames = person_frames(log, person.x, person.z);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES)) << "the person in every frame";
    std::int64_t farthest = 0;
    for (const PersonFrame& f : frames) {
      farthest = std::max({farthest, raw_distance(f.x, person.x), raw_distance(f.z, person.z)});
    }
    EXPECT_GT(farthest, 128) << "it leaves where it was born";
  }
  // The two beside the Main Base are taken in as they reach it.
  EXPECT_GE(people_leaving_their_spawn(log), 4);

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::ordinary_type9_probe_test
