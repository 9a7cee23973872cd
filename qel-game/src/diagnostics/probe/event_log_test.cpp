// The event and actor logs: the header, each line's keys in their order, the
// raw value forms, spawns and disposes between frames, and the player line.
#include "qel_game/diagnostics/probe/event_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::probe::event_log_test {
namespace {

namespace fs = std::filesystem;

// Sets only what the logs need; tests that look at health, flags, heading or velocity fill those
// in themselves.
entity::Entity body(std::uint32_t id, std::uint32_t type, std::array<float, 3> position) {
  entity::Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = position;
  return e;
}

// Members are initialised in the order they are declared, so the folder, path and arguments must
// stay above the log that is created from them.
struct LogFixture {
  testkit::TempDir dir;
  // The folder "deeper" does not exist yet, so each use of the fixture also checks that create()
  // makes it.
  fs::path path = dir / "deeper" / "ev.jsonl";
  // The quotes and the tab in the last argument check the header's escaping.
  std::vector<std::string> args{"--frames", "3", "a \"quoted\"\targ"};
  EventLog log = *EventLog::create(path, args);

  std::string text() {
    // Lines wait in the file's buffer, so reading before a flush could miss them.
    EXPECT_TRUE(log.flush());
    return testkit::read_text(path);
  }
};

// In this raw string \" and \t are the two-character JSON escapes as they stand in the file, not a
// bare quote and a tab.
constexpr std::string_view HEADER = R"({"args":["--frames","3","a \"quoted\"\targ"],"tolvark":"0.9.0","schema":1})";

TEST(EventLog, RawValueForms) {
  // 255.5 × 256 is 65408, or 0xFF80, whose 16 bits read as signed are -128.
  EXPECT_EQ(raw_coordinate(255.5f), -128);
  EXPECT_EQ(raw_coordinate(1.5f / 256.0f), 2);  // half away from zero
  EXPECT_EQ(raw_coordinate(-1.5f / 256.0f), -2);
  EXPECT_EQ(raw_coordinate(std::nanf("")), 0);
  EXPECT_EQ(raw_coordinate(1e30f), -1);  // saturated to 0x7FFFFFFF, low 16 bits
  // Half a turn is 32768, which fits the unsigned heading but would be negative as an attitude.
  EXPECT_EQ(heading_word(std::numbers::pi_v<float>), 32768);
  EXPECT_EQ(attitude_word(-std::numbers::pi_v<float> / 2), -16384);
}

TEST(EventLog, FramesOutsideALevelWriteTheHeaderAndFrameLinesOnly) {
  LogFixture f;
  // Starts with an entity already known, to show that a frame without a store forgets it and
  // writes no dispose line.
  KnownEntities known{{7, 1, {}}};
  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    ProbeFrame values{frame, "menu", std::nullopt, 20000, static_cast<std::uint32_t>(frame), 0x00ab12cdu, nullptr, {}};
    ASSERT_TRUE(write_probe_events(f.log, known, values));
  }
  EXPECT_TRUE(known.empty());
  EXPECT_EQ(f.text(),
            std::string(HEADER) + "\n" +
                R"({"delta_us":20000,"ev":"frame","frame":1,"level":null,"rng":"00ab12cd","state":"menu","tick":1})"
                "\n"
                R"({"delta_us":20000,"ev":"frame","frame":2,"level":null,"rng":"00ab12cd","state":"menu","tick":2})"
                "\n"
                R"({"delta_us":20000,"ev":"frame","frame":3,"level":null,"rng":"00ab12cd","state":"menu","tick":3})"
                "\n");
}

TEST(EventLog, SpawnsAndDisposesBetweenFramesInIdOrder) {
  LogFixture f;
  entity::EntityManager store;
  // Appended out of id order and with id 10 twice, which takes the path that sorts and drops
  // duplicates.
  store.append_live_entity(body(30, 5, {1.0f, 2.0f, 3.0f}));
  store.append_live_entity(body(10, 6, {0.5f, 0.0f, 0.0f}));
  store.append_live_entity(body(10, 8, {0.25f, 0.0f, 0.0f}));  // the later of one id wins
  KnownEntities known;
  ProbeFrame values{1, "playing", 13u, 8000, 0, 1, &store, {}};
  ASSERT_TRUE(write_probe_events(f.log, known, values));

  // Frame 2: 30 went, 20 came, 10 moved (not reported).
  const auto entities = store.entities();
  // Index 1 is the first entity with id 10, of type 6, while the log remembered the later one of
  // type 8. Its type therefore changes along with its position, and still no line is expected for
  // it.
  std::vector<entity::Entity> next{entities[1], body(20, 9, {-1.0f, 0.0f, 0.0f})};
  next[0].position.set(0, 9.0f);
  // Neither store sets its epoch, so the log takes this one for a continuation of the first and
  // compares the ids.
  entity::EntityManager second;
  for (auto& e : next) second.append_live_entity(e);
  values = {2, "playing", 13u, 8000, 0, 1, &second, {}};
  ASSERT_TRUE(write_probe_events(f.log, known, values));

  const std::string text = f.text();
  // The dispose of 30 carries the position from frame 1, scaled by 256: 1, 2, 3 become 256, 512,
  // 768.
  const std::string expected_body =
      R"({"delta_us":8000,"ev":"frame","frame":1,"level":13,"rng":"00000001","state":"playing","tick":0})"
      "\n"
      R"({"ev":"spawn","frame":1,"id":10,"position":[64,0,0],"tick":0,"type":8})"
      "\n"
      R"({"ev":"spawn","frame":1,"id":30,"position":[256,512,768],"tick":0,"type":5})"
      "\n"
      R"({"delta_us":8000,"ev":"frame","frame":2,"level":13,"rng":"00000001","state":"playing","tick":0})"
      "\n"
      R"({"ev":"spawn","frame":2,"id":20,"position":[-256,0,0],"tick":0,"type":9})"
      "\n"
      R"({"ev":"dispose","frame":2,"id":30,"position":[256,512,768],"tick":0,"type":5})"
      "\n";
  EXPECT_EQ(text, std::string(HEADER) + "\n" + expected_body);
}

// A level loaded again gets a store built anew whose ids may repeat the old
// store's: its entities are new ones, reported as spawns, and the old ones go
// without a dispose line, as when a level is left.
TEST(EventLog, AStoreBuiltAnewStartsItsLevelWithSpawns) {
  LogFixture f;
  entity::EntityManager first;
  first.lease_high_word = 7;
  first.append_live_entity(body(1, 46, {1.0f, 0.0f, 0.0f}));
  first.append_live_entity(body(2, 9, {2.0f, 0.0f, 0.0f}));
  entity::EntityManager rebuilt;
  // Only this number tells the log that the store is another one; id 1 and type 46 repeat the
  // first store's.
  rebuilt.lease_high_word = 8;
  rebuilt.append_live_entity(body(1, 46, {3.0f, 0.0f, 0.0f}));
  KnownEntities known;
  // Each store is seen for two frames: the first gives its spawns, the second must give no
  // presence line since nothing changed.
  for (const auto& [frame, store] : {std::pair{1, &first}, {2, &first}, {3, &rebuilt}, {4, &rebuilt}}) {
    ASSERT_TRUE(write_probe_events(
        f.log, known, {static_cast<std::uint64_t>(frame), "loading", 13u, 20000, 0, 0, store, {}}));
  }
  std::vector<std::string> presences;
  std::istringstream lines(f.text());
  for (std::string line; std::getline(lines, line);) {
    // Keeps spawn and dispose lines, and would keep player lines; the header has no "ev" key and
    // falls out.
    if (line.find(R"("ev":"frame")") == std::string::npos && line.find(R"("ev":)") != std::string::npos)
      presences.push_back(line);
  }
  // Id 2 is missing from the rebuilt store, yet no dispose is expected, because the old list was
  // dropped before comparing.
  EXPECT_EQ(presences, (std::vector<std::string>{
                           R"({"ev":"spawn","frame":1,"id":1,"position":[256,0,0],"tick":0,"type":46})",
                           R"({"ev":"spawn","frame":1,"id":2,"position":[512,0,0],"tick":0,"type":9})",
                           R"({"ev":"spawn","frame":3,"id":1,"position":[768,0,0],"tick":0,"type":46})",
                       }));
}

TEST(EventLog, ThePlayerLineNeedsTheCraftAndItsEntity) {
  entity::EntityManager store;
  entity::Entity player = body(4, 46, {2.0f, 1.0f, 0.0f});
  player.heading = std::numbers::pi_v<float>;
  player.velocity = {0.0f, -0.5f, 0.0f};
  store.append_live_entity(player);
  PlayerCraftState craft;
  // Minus a quarter turn, logged as -16384.
  craft.pitch = -std::numbers::pi_v<float> / 2;
  craft.mode = VehicleMode::Vtol;
  craft.health = -3;
  // Filled in declaration order: active, owner 4, no target, hold 1500, lock 20, range 1536,
  // countdown 7, phase 2. The line puts the phase first and -1 for the target:
  // [2,1500,-1,20,1536,7].
  craft.lock = {true, 4, std::nullopt, 1500, 20, 1536, 7, 2};

  struct Case {
    std::optional<std::uint32_t> player_id;
    std::optional<PlayerCraftState> craft;
    bool lock_engaged;
    std::string player_line;  // empty: none
  };
  PlayerCraftState idle_lock = craft;
  // Phase 0 alone must remove the lock's key, though the lock is still active and owned by the
  // player.
  idle_lock.lock.phase = 0;
  const Case cases[] = {
      {4u, craft, true,
       R"({"attitude":[-16384,0],"ev":"player","frame":1,"heading":32768,"health":-3,"mind_control_lock":[2,1500,-1,20,1536,7],"mode":"VTOL","position":[512,256,0],"tick":0,"velocity":[0,-128,0]})"},
      {4u, idle_lock, false,
       R"({"attitude":[-16384,0],"ev":"player","frame":1,"heading":32768,"health":-3,"mode":"VTOL","position":[512,256,0],"tick":0,"velocity":[0,-128,0]})"},
      {5u, craft, false, ""},            // no entity with the player's id
      {std::nullopt, craft, false, ""},  // no player
      {4u, std::nullopt, false, ""},     // no craft flown
  };
  for (const Case& c : cases) {
    // A new log and an empty known list for each case, so the spawn line of entity 4 is due in all
    // of them, with or without a player line.
    LogFixture f;
    store.player_id = c.player_id;
    KnownEntities known;
    ASSERT_TRUE(write_probe_events(f.log, known, {1, "playing", 13u, 8000, 0, 0, &store, c.craft}));
    const std::string text = f.text();
    const std::string spawn = R"({"ev":"spawn","frame":1,"id":4,"position":[512,256,0],"tick":0,"type":46})";
    const std::string frame =
        R"({"delta_us":8000,"ev":"frame","frame":1,"level":13,"rng":"00000000","state":"playing","tick":0})";
    const std::string player = c.player_line.empty() ? "" : c.player_line + "\n";
    // The player line stands between the frame line and the spawns.
    EXPECT_EQ(text, std::string(HEADER) + "\n" + frame + "\n" + player + spawn + "\n") << c.player_line;
  }
}

TEST(ActorLog, ListsEveryEntityInStoreOrder) {
  LogFixture f;
  entity::Entity a = body(9, 3, {255.5f, 0.0f, 1.0f});
  // All bits set, to be logged as a health of -1.
  a.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0xFFFFFFFFu);
  // The first argument names the bits that become known, the second their values. So a logs true,
  // b logs false, and c, which commits nothing, logs null.
  a.state_flags.commit(entity::state_bit::NO_EARLY_CALLBACKS, entity::state_bit::NO_EARLY_CALLBACKS);
  entity::Entity b = body(2, 4, {0.0f, 0.0f, 0.0f});
  b.state_flags.commit(entity::state_bit::NO_EARLY_CALLBACKS, 0);
  const entity::Entity c = body(5, 6, {0.0f, 0.0f, 0.0f});
  const std::vector<entity::Entity> entities{a, b, c};
  ASSERT_TRUE(f.log.actors(4, 2, entities));
  // An empty frame still gets its line, with an empty array.
  ASSERT_TRUE(f.log.actors(5, 2, {}));
  EXPECT_EQ(
      f.text(),
      std::string(HEADER) + "\n" +
          R"({"actors":[[9,3,-128,0,256,-1,true],[2,4,0,0,0,null,false],[5,6,0,0,0,null,null]],"ev":"actors","frame":4,"tick":2})"
          "\n"
          R"({"actors":[],"ev":"actors","frame":5,"tick":2})"
          "\n");
}

TEST(EventLog, CreationEmptiesAnOldFileAndReportsAFolderItCannotMake) {
  testkit::TempDir dir;
  // Longer than the new header, so a file that was overwritten without being emptied would show a
  // leftover tail.
  testkit::write_text(dir / "ev.jsonl", "old contents that are longer than the header line will ever be, surely");
  {
    // The inner scope ends the log before the file is read. Nothing flushes it here, so the header
    // has to reach the file when the log is destroyed.
    auto log = EventLog::create(dir / "ev.jsonl", {});
    ASSERT_TRUE(log) << log.error();
  }
  EXPECT_EQ(testkit::read_text(dir / "ev.jsonl"), std::string(R"({"args":[],"tolvark":"0.9.0","schema":1})") + "\n");
  testkit::write_text(dir / "file", "x");
  // The parent of this path is a regular file, so the folder cannot be made and create() must
  // return an error.
  EXPECT_FALSE(EventLog::create(dir / "file" / "ev.jsonl", {}));
}

}  // namespace
}  // namespace qel_game::probe::event_log_test
