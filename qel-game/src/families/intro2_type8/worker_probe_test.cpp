// The workers in the real program. Each world's worker born of its spawn
// record (8) with no factory within its reach wanders about its birth place:
// each leaves it, but its targets lie within 1,024 raw units of it, so it
// never strays 1,600 on either axis. (The hosted arena's and the ground
// families' worlds are left out: their air's drag on a body as light as a
// worker throws it about far more than it walks.)
// The wreckers' world's Main Base makes workers of the people beamed to it.
// Two runs log the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type8::worker_probe_test {
namespace {

constexpr std::int64_t WORKER_TYPE = 8;
constexpr std::int64_t PERSON_TYPE = 9;
constexpr std::size_t FRAMES = 300;
// Where the sample puts each world's record 8.
struct Birth {
  int world;
  std::uint16_t x, z;
};
constexpr Birth BIRTHS[] = {{13, 0x9700, 0x4700}, {14, 0x6000, 0xA200}, {15, 0x9B00, 0x8900}, {17, 0x5F00, 0x7900},
                            {18, 0x6A00, 0x9300}, {19, 0x4D00, 0x7000}, {21, 0xA700, 0x4F00}, {22, 0x6800, 0xB000},
                            {23, 0xAA00, 0x9100}, {24, 0x4300, 0x8E00}, {28, 0x7400, 0x7600}, {32, 0x5700, 0x4900},
                            {33, 0x6300, 0x7600}, {35, 0x7800, 0x9C00}, {36, 0xBE00, 0x9900}, {39, 0xAC00, 0x7B00},
                            {49, 0x5C00, 0x6A00}};

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Place {
  std::int64_t x = 0, z = 0;
};

// The worker's place in every frame of an actor log, while it lives.
std::vector<Place> track(const std::string& log, const Birth& birth, std::int64_t& id) {
  std::vector<Place> places;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const auto& a : frame["actors"]) {
      const std::int64_t x = a[2].get<std::int64_t>(), z = a[4].get<std::int64_t>();
      const bool born_here = a[1].get<std::int64_t>() == WORKER_TYPE && static_cast<std::uint16_t>(x) == birth.x &&
                             static_cast<std::uint16_t>(z) == birth.z;
      if (id == 0 && i == 1 && born_here) id = a[0].get<std::int64_t>();
      if (id != 0 && a[0].get<std::int64_t>() == id) places.push_back({x, z});
    }
  }
  return places;
}

// The signed raw distance from `from` to `to` on one axis, across the wrap.
std::int64_t along(std::int64_t from, std::int64_t to) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

std::string play(const testkit::TempDir& dir, int world, std::size_t frames, const std::string& log) {
  const auto sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto run = testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings",
                                         (dir / "settings").string(), "--data-dir", sample.string(), "--level",
                                         std::to_string(world), "--frames", std::to_string(frames),
                                         "--fixed-step-micros", "20000", "--actor-log", log},
                                        {}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return testkit::read_text(dir / log);
}

TEST(WorkerProbe, TheWorkerOfRecordEightWandersAboutItsBirthPlaceTheSameTwice) {
  for (const Birth& birth : BIRTHS) {
    SCOPED_TRACE(birth.world);
    testkit::TempDir dir;
    const std::string log = play(dir, birth.world, FRAMES, "a.actors");
    std::int64_t id = 0;
    const std::vector<Place> places = track(log, birth, id);
    ASSERT_NE(id, 0) << "a worker stands on record 8's place in the first frame";
    ASSERT_EQ(places.size(), FRAMES) << "it lives through the run";

    std::int64_t farthest = 0;
    for (const Place& p : places) {
      const std::int64_t dx = std::abs(along(birth.x, p.x)), dz = std::abs(along(birth.z, p.z));
      EXPECT_LE(dx, 1600) << "x " << p.x;
      EXPECT_LE(dz, 1600) << "z " << p.z;
      farthest = std::max({farthest, dx, dz});
    }
    EXPECT_GE(farthest, 64) << "it leaves its birth place";
    EXPECT_EQ(after_header(play(dir, birth.world, FRAMES, "b.actors")), after_header(log));
  }
}

// The wreckers' world's beamer sends the people who walk into it to the
// Main Base, which turns each into a worker where it arrives, a unit south
// of the base (give or take the raw unit or two by which the base's push on
// the person's materialiser and the worker's first step move it): the
// people are gone from the world, as many workers stand there, the same
// twice.
TEST(WorkerProbe, TheWreckersMainBaseTurnsThePeopleBeamedToItIntoWorkers) {
  constexpr int WORLD = 22;
  constexpr std::size_t CONVERSION_FRAMES = 150;
  constexpr std::int64_t MAIN_BASE_TYPE = 6;
  testkit::TempDir dir;
  const std::string log = play(dir, WORLD, CONVERSION_FRAMES, "a.actors");
  const std::vector<std::string> lines = testkit::lines_of(log);
  ASSERT_EQ(lines.size(), CONVERSION_FRAMES + 1);
  const auto people = [](const nlohmann::json& frame) {
    std::int64_t n = 0;
    for (const auto& a : frame["actors"]) n += a[1].get<std::int64_t>() == PERSON_TYPE ? 1 : 0;
    return n;
  };
  const auto first = nlohmann::json::parse(lines[1]);
  std::optional<Place> base;
  std::set<std::int64_t> seen;
  for (const auto& a : first["actors"]) {
    seen.insert(a[0].get<std::int64_t>());
    if (a[1].get<std::int64_t>() == MAIN_BASE_TYPE) base = Place{a[2].get<std::int64_t>(), a[4].get<std::int64_t>()};
  }
  ASSERT_TRUE(base) << "the world holds its Main Base";
  // The workers that first appear a unit south of the base.
  constexpr std::int64_t NEAR = 2;
  std::int64_t made = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const auto& a : frame["actors"]) {
      if (!seen.insert(a[0].get<std::int64_t>()).second) continue;
      made += a[1].get<std::int64_t>() == WORKER_TYPE && std::abs(along(base->x, a[2].get<std::int64_t>())) <= NEAR &&
              std::abs(along(base->z, a[4].get<std::int64_t>()) + 256) <= NEAR;
    }
  }
  EXPECT_GE(made, 2) << "the first people beamed become workers at the base";
  EXPECT_EQ(people(first) - people(nlohmann::json::parse(lines.back())), made) << "each worker made is a person gone";
  EXPECT_EQ(after_header(play(dir, WORLD, CONVERSION_FRAMES, "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::intro2_type8::worker_probe_test
