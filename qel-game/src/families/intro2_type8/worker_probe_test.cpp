// The first world's worker in the real program: born of its spawn record
// (8) with no factory within its reach, it wanders about its birth place:
// it leaves it, but its targets lie within 1,024 raw units of it, so it
// never strays 1,600 on either axis; two runs log the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_type8::worker_probe_test {
namespace {

constexpr std::int64_t WORKER_TYPE = 8;
constexpr std::size_t FRAMES = 300;
// Where the sample puts the first world's record 8.
constexpr std::uint16_t BIRTH_X = 0x9700, BIRTH_Z = 0x4700;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Place {
  std::int64_t x = 0, z = 0;
};

// The worker's place in every frame of an actor log, while it lives.
std::vector<Place> track(const std::string& log, std::int64_t& id) {
  std::vector<Place> places;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const auto& a : frame["actors"]) {
      const std::int64_t x = a[2].get<std::int64_t>(), z = a[4].get<std::int64_t>();
      const bool born_here = a[1].get<std::int64_t>() == WORKER_TYPE && static_cast<std::uint16_t>(x) == BIRTH_X &&
                             static_cast<std::uint16_t>(z) == BIRTH_Z;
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

TEST(FirstWorldWorkerProbe, TheWorkerOfRecordEightWandersAboutItsBirthPlaceTheSameTwice) {
  testkit::TempDir dir;
  const auto sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames", std::to_string(FRAMES),
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  std::int64_t id = 0;
  const std::vector<Place> places = track(log, id);
  ASSERT_NE(id, 0) << "a worker stands on record 8's place in the first frame";
  ASSERT_EQ(places.size(), FRAMES) << "it lives through the run";

  std::int64_t farthest = 0;
  for (const Place& p : places) {
    const std::int64_t dx = std::abs(along(BIRTH_X, p.x)), dz = std::abs(along(BIRTH_Z, p.z));
    EXPECT_LE(dx, 1600) << "x " << p.x;
    EXPECT_LE(dz, 1600) << "z " << p.z;
    farthest = std::max({farthest, dx, dz});
  }
  EXPECT_GE(farthest, 64) << "it leaves its birth place";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::intro2_type8::worker_probe_test
