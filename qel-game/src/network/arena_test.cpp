/*
 * Checks the start-up helpers of a network game against fixed inputs: names from the environment,
 * message tables from a folder, the arrival point and the search for a session. The environment is
 * changed through a guard that restores it, and files go into a temporary directory. The arrival
 * test repeats the generator's arithmetic beside the code, so it fixes both the number and the
 * order of the draws. The search test runs on a fake clock and a fake datagram bus, and reads the
 * recorded sleeps to count the refreshes.
 */
#include "qel_game/network/arena.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

#include "qel_formats/bytes.hpp"
#include "testkit/doubles/datagram_bus.hpp"
#include "testkit/network_packet_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::network::arena::arena_test {
namespace {

namespace udp = qel_render::platform::udp_socket;
using namespace std::chrono_literals;

// Sets environment variables for one test and puts back what was there.
class Environment {
 public:
  // An empty optional removes the variable, which differs from setting it to "". The old value is
  // saved on the first call for a name alone, so setting the same name twice still restores what
  // was there before the test.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      // The text is copied into a string at once, because a later setenv or unsetenv may
      // invalidate the pointer getenv returned.
      const char* was = std::getenv(name);
      saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs also when a fatal assertion leaves the test early. A variable that was absent is unset
  // again, not left behind as an empty one.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Arena, LocalNamesFromTheEnvironment) {
  const struct {
    std::optional<std::string> computer, host, user_name, user;
    std::pair<std::string, std::string> names;
  } cases[] = {
      {"ring", "box", "ann", "bob", {"ring", "ann"}},
      {"", std::nullopt, std::nullopt, "bob", {"Session", "bob"}},
      {std::nullopt, "box", "", "", {"box", "unknown"}},
      {"bad\xFF", std::nullopt, "ann\xC3", "bob", {"Session", "bob"}},
  };
  for (const auto& c : cases) {
    // One guard per case, so the restore happens before the next case starts. All four variables
    // are set or removed, which keeps the values of the machine running the test out of the
    // result.
    Environment env;
    env.set("COMPUTERNAME", c.computer);
    env.set("HOSTNAME", c.host);
    env.set("USERNAME", c.user_name);
    env.set("USER", c.user);
    EXPECT_EQ(local_names(), c.names) << c.names.first;
  }
}

TEST(Arena, ProfileNames) {
  EXPECT_EQ(profile_names(3), (std::pair<std::string, std::string>{"Novice 3", "?3? "}));
}

TEST(Arena, LineTablesFallBackOnTheGamesOwnLines) {
  level::LevelState strings;
  strings.system_id = 2;
  // Indices 0 to 302 are the fewest that include the three default lines, 300, 301 and 302.
  for (int i = 0; i < 303; ++i) strings.strings.push_back(fmt::format("string {}", i));
  const resource_cache::ResourceCache cache({strings});
  testkit::TempDir dir;
  // With this table present, string 302 must not appear; the kill and die tables have no file and
  // take strings 301 and 300.
  testkit::write_text(dir / "selfkill.txt", "@1 tripped\n");
  testkit::write_text(dir / "Host.txt", "  120x\n");
  const scoring::LineTables tables = line_tables_for(cache, dir.path());
  EXPECT_EQ(tables, (scoring::LineTables{.kill = {"string 301"},
                                         .die = {"string 300"},
                                         .self_kill = {"@1 tripped"},
                                         .names = {""},
                                         .host = {"120x"}}));
  // Without the game's strings the defaults are empty.
  const resource_cache::ResourceCache none({});
  EXPECT_EQ(line_tables_for(none, dir.path()).kill, (scoring::LineTable{""}));
}

TEST(Arena, AJoiningPlayerArrivesOnARandomCellAboveGroundAndSea) {
  qel_formats::world_random::WorldRandom random{0};
  EXPECT_EQ(entry_arrival({}, random), std::nullopt);
  EXPECT_EQ(random.state, 0u);  // nothing drawn without a terrain

  level::LevelState level;
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(0, -1000));
  // From state 0 the first draw is 2531011, whose upper half is 0x0026, and the second has the
  // upper half 0x1E27. The high bytes 0 and 30 select cell 0 * 256 + 30 = 30; the low bytes are
  // the position inside the cell.
  const std::uint32_t r1 = 0u * 214013u + 2531011u;
  const std::uint32_t r2 = r1 * 214013u + 2531011u;
  const std::size_t cell = std::size_t{(r1 >> 16) >> 8} * 256 + ((r2 >> 16) >> 8);
  // Only this cell is raised, so a draw in the wrong order or a swapped x and z would give a
  // different height.
  grid.cells[cell][0] = 0x10;  // 16 steps: 512 raw
  level.terrain = grid;
  // The first layer has no terrain, so the arrival has to come from the second.
  const resource_cache::CacheLayer layers[] = {{level::LevelState{}, {}, {}, 1}, {level, {}, {}, 2}};
  const auto arrival = entry_arrival(layers, random);
  ASSERT_TRUE(arrival);
  EXPECT_EQ(*arrival, (ArrivalPoint{static_cast<std::uint16_t>(r1 >> 16), 512 + 0x600,
                                    static_cast<std::uint16_t>(r2 >> 16), 0x4000}));
  EXPECT_EQ(random.state, r2);

  // Over the sea the arrival is above the sea level.
  qel_formats::terrain::TerrainGrid sea = testkit::terrain_grid(testkit::flat_terrain(-10, 0x7F00));
  level.terrain = sea;
  const resource_cache::CacheLayer wet[] = {{level, {}, {}, 3}};
  // The sum is 0x8500, above the signed 16-bit range; y is compared as the raw unsigned word.
  EXPECT_EQ(entry_arrival(wet, random)->y, static_cast<std::uint16_t>(0x7F00 + 0x600));
}

TEST(Arena, FindingASessionAtStart) {
  testkit::FakeClock clock;
  testkit::DatagramBus bus(clock);
  // A host that answers every query.
  auto host = *bus.open(udp::loopback(47629));
  const transport::Transport transport{bus, clock};
  // Answers as the host would: a query is 26 bytes with its nonce in the last four, and the
  // announcement carries that nonce back to the sender.
  bus.deliver = [&](const testkit::DatagramBus::Sent& sent) {
    if (sent.to.port == 47629 && sent.bytes.size() == 26) {
      const std::uint32_t nonce = qel_formats::bytes::load_u32(sent.bytes.data() + 22);
      bus.inject(udp::loopback(47629), sent.from, testkit::net::announce(nonce, 5, "Ring", 1, 8));
    }
    return true;
  };
  const auto found = find_session(transport::SearchTarget{{udp::loopback(47629)}, false}, transport);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (transport::SessionInfo{"Ring", udp::loopback(47629), 5, 1, 8}));
  // The first refresh lists nothing; the second, 50 ms later, the answer.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{50ms}));

  // Nobody answers: 15 s of queries every 50 ms, then the join has no session.
  bus.deliver = {};
  // Cleared so that the count below covers the second search alone: 15 s / 50 ms = 300 sleeps.
  clock.sleeps.clear();
  const auto silent = find_session(transport::SearchTarget{{udp::loopback(5000)}, false}, transport);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "no session answered the join");
  EXPECT_EQ(clock.sleeps.size(), 300u);
}

}  // namespace
}  // namespace qel_game::network::arena::arena_test
