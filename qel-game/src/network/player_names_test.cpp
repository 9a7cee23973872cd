// The local player's name, the host's score limit, and the clean slate of a
// slot whose player changed.
#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network/game.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network::game::player_names_test {
namespace {

using testkit::network_world::id_of;
using testkit::network_world::LevelWorld;
using testkit::network_world::network_game;

// 99999 keeps only its low 16 bits, 34463, before the clamp to 5000, and 65536 keeps 0, which is
// returned without clamping.
TEST(PlayerNames, ScoreLimitOfTheHostTable) {
  struct Case {
    const char* line;
    std::uint16_t limit;
  };
  constexpr Case cases[] = {{"  120x", 120}, {"7", 50}, {"99999", 5000}, {"-1", 5000}, {"+300", 300},
                            {"0", 0},        {"none", 0}, {"", 0},       {"65536", 0}};
  for (const Case& c : cases) EXPECT_EQ(score_limit_of(c.line), c.limit) << c.line;
}

// An empty first line discards the "XY" after it too, and a table of one line replaces the name
// but leaves the initials argument, cut to five characters.
TEST(PlayerNames, TheLocalNameIsSetOnceFromTheNamesTable) {
  struct Case {
    const char* name;
    scoring::LineTable names;
    std::string expected_name, expected_initials;
  };
  const Case cases[] = {
      {"no table", {}, "Twenty letter player", "ABCDE"},
      {"a table", {"Ann", "AN"}, "Ann", "AN"},
      {"an empty first line", {"", "XY"}, "Twenty letter player", "ABCDE"},
      {"a long first line alone", {"A very long name indeed"}, "A very long nam", "ABCDE"},
  };
  for (const Case& c : cases) {
    auto g = network_game(1, 1, {1}, {.kill = {}, .die = {}, .self_kill = {}, .names = c.names, .host = {"  120x"}});
    // record_names skips the local slot while `known` is set, so it is cleared to let the table be
    // read.
    g->scoring.known[1] = false;
    g->record_names(nullptr, "Twenty letter player", "ABCDEFG");
    // The two fallback cases list the uncut argument, so substr shortens it to "Twenty letter p";
    // the table names already fit.
    EXPECT_EQ(g->scoring.names[1], c.expected_name.substr(0, 15)) << c.name;
    EXPECT_EQ(g->scoring.initials[1], c.expected_initials) << c.name;
    EXPECT_EQ(g->scoring.limit, 120) << c.name;
    g->record_names(nullptr, "Later", "L");  // read once
    EXPECT_EQ(g->scoring.names[1], c.expected_name.substr(0, 15)) << c.name;
  }
}

TEST(PlayerNames, APlayerLeavingInGameplayTakesItsCopiesAlong) {
  LevelWorld world;
  auto g = network_game(1, 1);
  const std::uint32_t copy = 900;
  entity::Entity body = entity::Entity::unresolved_port_entity(copy, 5, 51, 51);
  body.network_body = entity::NetworkBody{};
  world.entities.append_live_entity(body);
  const std::uint32_t handle = handles::make_handle(3, 4, 1);
  ASSERT_TRUE(g->handles.register_handle(handle, copy));
  // drop_slot_copies erases by entity id, so the map is keyed by the copy and not by the handle.
  g->peer_bodies[copy] = handle;
  g->scoring.table[3] = {4, 5, 6};
  // Both halves are non-zero, so the later check can tell the cleared low half from the kept high
  // half.
  g->scoring.score_words[3] = 0x00020003;
  g->scoring.known[3] = true;

  // In the menus only the row and the name go.
  auto menus = network_game(1, 1);
  menus->scoring.table[3] = {4, 5, 6};
  menus->scoring.known[3] = true;
  menus->slot_table.slot(3) = 0;
  // The null entity manager skips drop_slot_copies, while the row, the name and the name request
  // are still handled.
  menus->record_names(nullptr, "local pilot", "LP");
  EXPECT_EQ(menus->scoring.table[3], (scoring::ScoreRow{0, 0, 0}));
  EXPECT_FALSE(menus->scoring.known[3]);
  // Index 2 is slot 3, as `receive` starts at slot 1.
  EXPECT_TRUE(menus->receive[2].name_wanted);

  g->slot_table.slot(3) = 0;
  g->record_names(&world.entities, "local pilot", "LP");
  // The entity, its map entry and its handle must all go in the same call.
  EXPECT_EQ(world.entities.find_entity(copy), nullptr);
  EXPECT_TRUE(g->peer_bodies.empty());
  EXPECT_EQ(g->handles.look_up(handle), std::nullopt);
  EXPECT_EQ(g->scoring.table[3], (scoring::ScoreRow{0, 0, 0}));
  EXPECT_EQ(g->scoring.score_words[3], 0x00020000u);
  EXPECT_EQ(g->receive[2].accepted_peer, 0u);

  // A slot taken by a new player only clears its row; its name waits for a Name.
  g->slot_table.slot(4) = id_of(4);
  g->scoring.table[4] = {1, 1, 1};
  g->record_names(&world.entities, "local pilot", "LP");
  EXPECT_EQ(g->scoring.table[4], (scoring::ScoreRow{0, 0, 0}));
  EXPECT_FALSE(g->scoring.known[4]);
  // Still false because the slot had no earlier occupant, so the branch for a departed player did
  // not run.
  EXPECT_FALSE(g->receive[3].name_wanted);
  EXPECT_EQ(g->receive[3].accepted_peer, id_of(4));
}

}  // namespace
}  // namespace qel_game::network::game::player_names_test
