// The Main Base's conversion in the real program: the first world's person
// that touches the Main Base is gone within its first 25 frames and a new
// worker (type 8) stands where it was; two runs log the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::main_base_conversion_probe_test {
namespace {

namespace fs = std::filesystem;

constexpr int PERSON_TYPE = 9;
constexpr int WORKER_TYPE = 8;
constexpr int MAIN_BASE_TYPE = 6;
// Where the sample puts the person touching the Main Base.
constexpr std::int64_t TOUCHING_X = 0x5100, TOUCHING_Z = 0x3C00;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Row {
  std::int64_t id = 0, type = 0, x = 0, z = 0;
};
std::vector<std::vector<Row>> frames_of(const std::string& log) {
  std::vector<std::vector<Row>> frames;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    std::vector<Row> rows;
    for (const auto& a : json["actors"]) {
      rows.push_back({a[0].get<std::int64_t>(), a[1].get<std::int64_t>(), a[2].get<std::int64_t>(), a[4].get<std::int64_t>()});
    }
    frames.push_back(std::move(rows));
  }
  return frames;
}

TEST(MainBaseConversionProbe, TheTouchingPersonBecomesAWorkerAtTheMainBaseTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames", "40",
                                 "--fixed-step-micros", "20000", "--actor-log", log},
                                {}, dir.path());
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const auto frames = frames_of(log);
  ASSERT_EQ(frames.size(), 40u);

  std::optional<std::int64_t> person;
  std::optional<Row> base;
  std::set<std::int64_t> first_ids;
  for (const Row& r : frames.front()) {
    first_ids.insert(r.id);
    if (r.type == PERSON_TYPE && static_cast<std::uint16_t>(r.x) == TOUCHING_X && static_cast<std::uint16_t>(r.z) == TOUCHING_Z) {
      person = r.id;
    }
    if (r.type == MAIN_BASE_TYPE) base = r;
  }
  ASSERT_TRUE(person) << "the touching person stands in the first frame";
  ASSERT_TRUE(base);

  const std::vector<Row>& at25 = frames[24];
  EXPECT_TRUE(std::ranges::none_of(at25, [&](const Row& r) { return r.id == *person; })) << "the person is gone";
  const auto worker = std::ranges::find_if(at25, [&](const Row& r) { return r.type == WORKER_TYPE && !first_ids.contains(r.id); });
  ASSERT_NE(worker, at25.end()) << "a new worker stands by frame 25";
  const auto near = [](std::int64_t a, std::int64_t b) { return std::abs(static_cast<std::int16_t>(a - b)) <= 0x200; };
  EXPECT_TRUE(near(worker->x, base->x) && near(worker->z, base->z)) << "at the Main Base";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
}

}  // namespace
}  // namespace qel_game::main_base_conversion_probe_test
