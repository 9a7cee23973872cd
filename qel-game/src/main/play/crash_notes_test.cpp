#include "qel_game/main/play/crash_notes.hpp"

#include <gtest/gtest.h>

#include <array>

namespace qel_game::play::crash_notes_test {
namespace {

TEST(CrashNotes, TheCrashLogTakesThePlayerFromThePackedPosition) {
  GameNote note;
  note.level = 14;
  note.state_label = "playing";
  note.player_found = true;
  // Lanes x = -2, y = 0x1234, z = -32768; the top 16 bits are not a coordinate.
  note.position_raw = 0xBEEF'8000'1234'FFFEull;
  note.max_hull = 250;
  const crash_log::GameNote found = crash_note(note);
  EXPECT_EQ(found.level, 14u);
  EXPECT_EQ(found.state, "playing");
  ASSERT_TRUE(found.player);
  EXPECT_EQ(found.player->x, -2);
  EXPECT_EQ(found.player->y, 0x1234);
  EXPECT_EQ(found.player->z, -32768);
  EXPECT_EQ(found.player->health, 250);

  note.player_found = false;
  note.level.reset();
  const crash_log::GameNote none = crash_note(note);
  EXPECT_FALSE(none.player);
  EXPECT_FALSE(none.level);
}

TEST(CrashNotes, TheFrameHeadNotesLevelPositionAndHullWhileTheStoreHoldsThePlayer) {
  constexpr std::uint32_t PLAYER = 7;
  entity::EntityManager store;
  auto player = entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
  // x = 0x0180, y = -2 (0xFFFE), z = 0x2A00 in raw units.
  player.set_position_raw(0x0000'2A00'FFFE'0180ull);
  store.append_live_entity(player);

  store.player_id = PLAYER;
  const GameNote playing = game_note("playing", 13, &store, 40000);
  EXPECT_EQ(playing.level, 13u);
  EXPECT_EQ(playing.state_label, "playing");
  EXPECT_TRUE(playing.player_found);
  EXPECT_EQ(playing.position_raw, 0x2A00'FFFE'0180ull);
  EXPECT_EQ(playing.max_hull, 40000u);
  const crash_log::GameNote logged = crash_note(playing);
  ASSERT_TRUE(logged.player);
  EXPECT_EQ((std::array{logged.player->x, logged.player->y, logged.player->z}),
            (std::array<std::int16_t, 3>{0x0180, -2, 0x2A00}));
  EXPECT_EQ(logged.player->health, 40000);

  // A z beyond 16 bits leaves its upper half out of the note.
  auto far = store.find_entity(PLAYER);
  far->position.set(2, 300.0f);  // 76800 raw: 0x1'2C00
  EXPECT_EQ(game_note("playing", 13, &store, 40000).position_raw, 0x2C00'FFFE'0180ull);

  // No player: without a store, without a player id, or with an id that names no entity.
  struct Case {
    const char* name;
    const entity::EntityManager* store;
    std::optional<std::uint32_t> player_id;
  };
  const Case no_player[] = {{"no store", nullptr, PLAYER},
                            {"no player id", &store, std::nullopt},
                            {"a player id of no entity", &store, PLAYER + 1}};
  for (const Case& c : no_player) {
    store.player_id = c.player_id;
    const GameNote note = game_note("paused", 14, c.store, 40000);
    EXPECT_FALSE(note.player_found) << c.name;
    EXPECT_EQ(note.level, 14u) << c.name;
    EXPECT_EQ(note.state_label, "paused") << c.name;
    EXPECT_FALSE(crash_note(note).player) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::play::crash_notes_test
