// The Main Base's conversion in the real program: the first world's person
// that touches the Main Base is gone within its first 25 frames and a new
// worker (type 8) stands where it was; the worker walks to the factory and
// is delivered into it before frame 900; two runs log the same.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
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
constexpr int FACTORY_TYPE = 66;
constexpr std::size_t FRAMES = 900;
// Where the sample puts the person touching the Main Base, and the working
// factory with room for the workers.
constexpr std::int64_t TOUCHING_X = 0x5100, TOUCHING_Z = 0x3C00;
constexpr std::int64_t FACTORY_X = 0x4A00, FACTORY_Z = 0x4200;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

struct Row {
  std::int64_t id = 0, type = 0, x = 0, y = 0, z = 0;
};
std::vector<std::vector<Row>> frames_of(const std::string& log) {
  std::vector<std::vector<Row>> frames;
  const std::vector<std::string> lines = testkit::lines_of(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto json = nlohmann::json::parse(lines[i]);
    std::vector<Row> rows;
    for (const auto& a : json["actors"]) {
      rows.push_back({a[0].get<std::int64_t>(), a[1].get<std::int64_t>(), a[2].get<std::int64_t>(),
                      a[3].get<std::int64_t>(), a[4].get<std::int64_t>()});
    }
    frames.push_back(std::move(rows));
  }
  return frames;
}

// The horizontal distance between two raw positions, across the wrap.
double apart(const Row& a, const Row& b) {
  const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.x - b.x));
  const auto dz = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.z - b.z));
  return std::hypot(static_cast<double>(dx), static_cast<double>(dz));
}

std::optional<Row> find_row(const std::vector<Row>& rows, std::int64_t id) {
  const auto it = std::ranges::find_if(rows, [&](const Row& r) { return r.id == id; });
  return it == rows.end() ? std::nullopt : std::optional(*it);
}

TEST(MainBaseConversionProbe, TheTouchingPersonBecomesAWorkerWhoIsDeliveredToTheFactoryTheSameTwice) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  const auto play = [&](const std::string& log) {
    return testkit::run_process({QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
                                 "--data-dir", sample.string(), "--level", "13", "--frames", std::to_string(FRAMES),
                                 "--fixed-step-micros", "20000", "--actor-log", log + ".actors", "--event-log",
                                 log + ".events"},
                                {}, dir.path());
  };
  const auto first = play("a");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string log = testkit::read_text(dir / "a.actors");
  const std::string events = testkit::read_text(dir / "a.events");
  const auto frames = frames_of(log);
  ASSERT_EQ(frames.size(), FRAMES);

  std::optional<std::int64_t> person;
  std::optional<Row> base;
  std::optional<Row> factory;
  std::set<std::int64_t> first_ids;
  for (const Row& r : frames.front()) {
    first_ids.insert(r.id);
    if (r.type == PERSON_TYPE && static_cast<std::uint16_t>(r.x) == TOUCHING_X && static_cast<std::uint16_t>(r.z) == TOUCHING_Z) {
      person = r.id;
    }
    if (r.type == MAIN_BASE_TYPE) base = r;
    if (r.type == FACTORY_TYPE && static_cast<std::uint16_t>(r.x) == FACTORY_X && static_cast<std::uint16_t>(r.z) == FACTORY_Z) {
      factory = r;
    }
  }
  ASSERT_TRUE(person) << "the touching person stands in the first frame";
  ASSERT_TRUE(base);
  ASSERT_TRUE(factory);

  const std::vector<Row>& at25 = frames[24];
  EXPECT_TRUE(std::ranges::none_of(at25, [&](const Row& r) { return r.id == *person; })) << "the person is gone";
  const auto worker = std::ranges::find_if(at25, [&](const Row& r) { return r.type == WORKER_TYPE && !first_ids.contains(r.id); });
  ASSERT_NE(worker, at25.end()) << "a new worker stands by frame 25";
  const auto near = [](std::int64_t a, std::int64_t b) { return std::abs(static_cast<std::int16_t>(a - b)) <= 0x200; };
  EXPECT_TRUE(near(worker->x, base->x) && near(worker->z, base->z)) << "at the Main Base";

  // It walks to the factory, on the ground, and is gone there: delivered.
  const std::int64_t worker_id = worker->id;
  const double start = apart(*worker, *factory);
  std::optional<Row> last;
  std::size_t gone_at = 0;
  std::int64_t climb = 0;
  for (std::size_t f = 24; f < frames.size(); ++f) {
    const auto row = find_row(frames[f], worker_id);
    if (!row) {
      gone_at = f + 1;
      break;
    }
    climb = std::max(climb, row->y - worker->y);
    last = row;
  }
  // The ground rises from the Main Base to the factory by about 370 raw units.
  EXPECT_GT(climb, 256) << "it walks up the slope on the ground";
  ASSERT_NE(gone_at, 0u) << "the worker is gone before frame " << FRAMES;
  ASSERT_TRUE(last);
  EXPECT_LT(apart(*last, *factory), start / 4) << "it went at the factory, " << start << " raw units away";
  EXPECT_LT(apart(*last, *factory), 1024.0) << "it was gone beside the factory";
  EXPECT_TRUE(find_row(frames.back(), factory->id)) << "the factory stands";
  const std::string gone = fmt::format(R"("ev":"dispose","frame":{},"id":{},)", gone_at, worker_id);
  EXPECT_NE(events.find(gone), std::string::npos) << "its disposal is an event of frame " << gone_at;

  const auto second = play("b");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.actors")), after_header(log));
  EXPECT_EQ(after_header(testkit::read_text(dir / "b.events")), after_header(events));
}

}  // namespace
}  // namespace qel_game::main_base_conversion_probe_test
