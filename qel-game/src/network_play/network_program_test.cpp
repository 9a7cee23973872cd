// The networked world in the real program: a host alone in the arena,
// headless, on a fixed step.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace network_program_test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint64_t FRAMES = 300;
constexpr std::uint32_t HIGH_TIER = 2;

std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

class NetworkProgram : public ::testing::Test {
 protected:
  // The host of arena 4 alone; its port is this test's own.
  testkit::ProcessResult host(const std::string& name) {
    const auto port = 40000 + std::hash<std::string>{}(dir.path().string()) % 20000;
    testkit::write_text(
        dir / "start.json",
        fmt::format(R"({{"network":{{"host":true,"port":{},"arena":4,"position":[19712,236,14848]}}}})", port));
    const Lines argv{QEL_GAME_EXE,
                     "--hidden",
                     "--no-launcher",
                     "--data-dir",
                     testkit::sample_installation(QEL_SAMPLE_TOOL).string(),
                     "--settings",
                     (dir / "settings").string(),
                     "--start",
                     (dir / "start.json").string(),
                     "--fixed-step-micros",
                     "20000",
                     "--frames",
                     std::to_string(FRAMES),
                     "--actor-log",
                     name};
    return testkit::run_process(argv, {}, dir.path());
  }

  testkit::TempDir dir;
};

TEST_F(NetworkProgram, TheHostAloneLaysPowerUpsASecondApartAndTheSameTwice) {
  const auto a = host("a.actors");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto b = host("b.actors");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const std::string first = testkit::read_text(dir / "a.actors");
  EXPECT_EQ(after_header(first), after_header(testkit::read_text(dir / "b.actors")));

  // The frame each power-up first appears in.
  std::map<std::uint64_t, std::uint64_t> born;
  std::size_t most = 0;
  for (const std::string& line : testkit::lines_of(after_header(first))) {
    const auto json = nlohmann::json::parse(line);
    std::size_t now = 0;
    // Each actor is [id, type, x, y, z, health, flag].
    for (const auto& actor : json["actors"]) {
      if (actor[1] != 61) continue;
      ++now;
      born.try_emplace(actor[0].get<std::uint64_t>(), json["frame"].get<std::uint64_t>());
    }
    most = std::max(most, now);
  }
  EXPECT_GE(born.size(), 3u);
  EXPECT_LE(most, 32u);
  std::vector<std::uint64_t> frames;
  for (const auto& [id, frame] : born) frames.push_back(frame);
  std::ranges::sort(frames);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i] - frames[i - 1], 51u) << i;
}

// Two copies of the game on this machine play the arena from the sample's
// own starts, seven cells apart and facing each other, on the live clock as
// players do, for 1,500 frames together: the host fires from frame 250 to its
// end, the joiner's craft is hit, and the hit counts on both sides; the
// actors of the host's level act on both sides. The host outlasts the joiner,
// which plays to its last frame in the session.
class ArenaPair : public ::testing::Test {
 protected:
  static constexpr std::uint64_t TOGETHER = 1500;
  // A joiner's frames count from its own start: on a slow, loaded machine it
  // spends a few hundred of them in its joining screen before the level, and
  // its frames may fall a few hundred behind the host's; the host plays on
  // for ten seconds after the joiner's last frame would come on time.
  static constexpr std::uint64_t HOST_FRAMES = 2500;
  static constexpr std::uint64_t JOINER_FRAMES = 2000;
  static constexpr std::uint64_t FIRE_FROM = 250;

  // The sample's start `name` with this test's own port.
  std::filesystem::path start(const std::string& name, std::uint16_t port) {
    auto json = nlohmann::json::parse(testkit::read_text(sample / "probes" / (name + ".start.json")));
    auto& network = json["network"];
    if (network.contains("port")) network["port"] = port;
    if (network.contains("join")) network["join"] = fmt::format("127.0.0.1:{}", port);
    const auto path = dir / (name + ".json");
    testkit::write_text(path, json.dump());
    return path;
  }

  Lines argv(const std::string& name, const std::filesystem::path& start_file, std::uint64_t frames) {
    return {QEL_GAME_EXE,
            "--hidden",
            "--no-launcher",
            "--data-dir",
            sample.string(),
            "--settings",
            (dir / (name + "-settings")).string(),
            "--start",
            start_file.string(),
            "--frames",
            std::to_string(frames),
            "--actor-log",
            (dir / (name + ".actors")).string(),
            "--event-log",
            (dir / (name + ".events")).string(),
            "-v"};
  }

  // The frames an actor log holds, and per type the actors that moved in them;
  // the crafts (type 46) and the peers' bodies (type 51) aside.
  struct Movers {
    std::vector<std::uint64_t> frames;
    std::map<std::int64_t, std::size_t> moved;
  };
  static Movers movers(const std::string& actors) {
    Movers out;
    std::map<std::int64_t, std::pair<std::int64_t, nlohmann::json>> first;  // id -> type, position
    std::map<std::int64_t, bool> moved;
    for (const std::string& line : testkit::lines_of(after_header(actors))) {
      const auto frame = nlohmann::json::parse(line);
      out.frames.push_back(frame["frame"].get<std::uint64_t>());
      for (const auto& actor : frame["actors"]) {
        const auto type = actor[1].get<std::int64_t>();
        if (type == 46 || type == 51) continue;
        const nlohmann::json at = {actor[2], actor[3], actor[4]};
        const auto [seen, fresh] = first.try_emplace(actor[0].get<std::int64_t>(), type, at);
        if (!fresh && seen->second.second != at) moved[seen->first] = true;
      }
    }
    for (const auto& [id, yes] : moved) ++out.moved[first.at(id).first];
    return out;
  }

  // Both copies of a pair, the joiner ending first; the host's run takes
  // `host_extra` arguments.
  struct Pair {
    testkit::ProcessResult host;
    testkit::ProcessResult joiner;
  };
  Pair play_pair(std::uint64_t host_frames, std::uint64_t joiner_frames, const Lines& host_extra = {}) {
    const auto port = static_cast<std::uint16_t>(40000 + std::hash<std::string>{}(dir.path().string()) % 20000);
    Lines host = argv("host", start("arena-host", port), host_frames);
    host.insert(host.end(), host_extra.begin(), host_extra.end());
    const Lines joiner = argv("joiner", start("arena-join", port), joiner_frames);
    Pair pair;
    pair.host = testkit::run_process(host, {}, dir.path(), [&](int, const std::atomic<bool>&) {
      pair.joiner = testkit::run_process(joiner, {}, dir.path());
    });
    return pair;
  }

  // The level a copy played, from its event log's frames.
  std::optional<std::uint32_t> level_played(const std::string& name) {
    for (const std::string& line : testkit::lines_of(after_header(testkit::read_text(dir / (name + ".events"))))) {
      const auto event = nlohmann::json::parse(line);
      if (event["ev"] == "frame" && event["level"].is_number()) return event["level"].get<std::uint32_t>();
    }
    return std::nullopt;
  }

  // The copy's own craft (type 46) as its first logged frame has it: x, y, z.
  std::optional<std::array<std::int64_t, 3>> first_craft_position(const std::string& name) {
    for (const std::string& line : testkit::lines_of(after_header(testkit::read_text(dir / (name + ".actors"))))) {
      const auto frame = nlohmann::json::parse(line);
      for (const auto& actor : frame["actors"]) {
        if (actor[1] == 46)
          return std::array{actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(), actor[4].get<std::int64_t>()};
      }
    }
    return std::nullopt;
  }

  // The health of the joiner's own craft (type 46), frame by frame.
  std::vector<std::int64_t> craft_health(const std::string& actors) {
    std::vector<std::int64_t> health;
    for (const std::string& line : testkit::lines_of(after_header(actors))) {
      const auto frame = nlohmann::json::parse(line);
      for (const auto& actor : frame["actors"]) {
        if (actor[1] == 46 && actor[5].is_number()) health.push_back(actor[5].get<std::int64_t>());
      }
    }
    return health;
  }

  std::filesystem::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  testkit::TempDir dir;
};

TEST_F(ArenaPair, BothSidesPlayTheHostsActorsAndAHitOfTheHostOnTheJoinerCountsOnBoth) {
  testkit::write_text(dir / "fire.json",
                      fmt::format(R"([{{"frame": {}, "key": "Return", "pressed": true}}])", FIRE_FROM));
  const auto [hosted, joined] = play_pair(HOST_FRAMES, JOINER_FRAMES, {"--input-replay", (dir / "fire.json").string()});
  ASSERT_EQ(hosted.exit_code, 0) << hosted.err;
  ASSERT_EQ(joined.exit_code, 0) << joined.err;

  // The host sends the damage its shots did to the joiner's craft ...
  EXPECT_TRUE(std::regex_search(hosted.err, std::regex(R"(Network: [1-9]\d* damage from a Type\d+ to peer body \d+)")))
      << hosted.err.substr(0, 4000);
  // ... and the joiner's own craft takes it.
  const std::vector<std::int64_t> health = craft_health(testkit::read_text(dir / "joiner.actors"));
  ASSERT_FALSE(health.empty());
  EXPECT_LT(std::ranges::min(health), health.front());
  // Both play together to the joiner's last frame, at least 1,500 of them ...
  const Movers on_host = movers(testkit::read_text(dir / "host.actors"));
  const Movers on_joiner = movers(testkit::read_text(dir / "joiner.actors"));
  ASSERT_EQ(on_host.frames.size(), HOST_FRAMES);
  ASSERT_GE(on_joiner.frames.size(), TOGETHER);
  EXPECT_EQ(on_joiner.frames.back(), JOINER_FRAMES) << "the joiner left the session early";
  // ... and the host level's actors act on both sides: the same kinds move,
  // as many of each.
  EXPECT_GE(on_host.moved.size(), 3u);
  EXPECT_EQ(on_joiner.moved, on_host.moved);
  // The joiner's terrain changes come only from the host.
  const std::regex runs(R"(Network: terrain runs from [^\n]*)");
  std::size_t lines = 0;
  for (auto it = std::sregex_iterator(joined.err.begin(), joined.err.end(), runs); it != std::sregex_iterator(); ++it) {
    ++lines;
    EXPECT_TRUE(it->str().ends_with("(host true)")) << it->str();
  }
  EXPECT_GT(lines, 0u);
}

// The networked world starts as every campaign world does: the host's craft
// and the joiner's, each put by its start file less than two units above the
// ground, are raised to two units (512 raw) above it before the first frame,
// where their start files put their x and z.
TEST_F(ArenaPair, EachCopyStartsItsCraftTwoUnitsAboveTheGround) {
  // The joiner's frames run from its own start, through its joining screen,
  // so it is given enough of them to reach the level on a slow machine.
  const auto [hosted, joined] = play_pair(700, 600);
  ASSERT_EQ(hosted.exit_code, 0) << hosted.err;
  ASSERT_EQ(joined.exit_code, 0) << joined.err;
  auto session = qel_game::session::GameSession::init(sample);
  ASSERT_TRUE(session) << session.error().to_string();
  const std::pair<std::string, std::string> copies[] = {{"host", "arena-host"}, {"joiner", "arena-join"}};
  for (const auto& [name, start_file] : copies) {
    const auto level = level_played(name);
    ASSERT_TRUE(level) << name;
    ASSERT_TRUE(session->load_level_by_id(*level, HIGH_TIER)) << name;
    const auto* terrain = session->cache().level_terrain();
    ASSERT_NE(terrain, nullptr) << name;
    const auto placed = nlohmann::json::parse(
        testkit::read_text(sample / "probes" / (start_file + ".start.json")))["network"]["position"];
    const auto first = first_craft_position(name);
    ASSERT_TRUE(first) << name;
    const auto x = static_cast<std::uint16_t>(placed[0].get<std::int64_t>());
    const auto z = static_cast<std::uint16_t>(placed[2].get<std::int64_t>());
    const std::int64_t ground = terrain->bilinear_height_raw(x, z);
    EXPECT_LT(placed[1].get<std::int64_t>(), ground + 512) << name << ": placed low enough to be raised";
    EXPECT_EQ(*first, (std::array<std::int64_t, 3>{x, ground + 512, z})) << name;
  }
}

}  // namespace
}  // namespace network_program_test
