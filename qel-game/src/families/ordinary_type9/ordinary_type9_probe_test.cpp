// The people in the real program: the first world's person is born through
// its construction and first root task, stands on the ground at its spawn
// point with its full health, and two runs log the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::ordinary_type9_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int PERSON_TYPE = 9;
// The first world's person, as the sample places it.
constexpr std::uint16_t SPAWN_X = 0x4E00, SPAWN_Z = 0x3E00;
// The overlays a run on the default (high) detail reads.
constexpr std::uint32_t HIGH_TIER = 2;

struct PersonFrame {
  int frame = 0;
  std::int64_t x = 0, y = 0, z = 0, health = 0;
};

std::vector<PersonFrame> person_frames(const std::string& log) {
  std::vector<PersonFrame> frames;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    for (const auto& actor : json["actors"]) {
      if (actor[1] != PERSON_TYPE) continue;
      frames.push_back({json["frame"].get<int>(), actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(),
                        actor[4].get<std::int64_t>(), actor[5].get<std::int64_t>()});
    }
  }
  return frames;
}

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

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
                                 "--data-dir", sample.string(), "--level", "13", "--frames", "60",
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::vector<PersonFrame> frames = person_frames(log);
  ASSERT_EQ(frames.size(), 60u) << "one person in every frame";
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

}  // namespace
}  // namespace qel_game::ordinary_type9_probe_test
