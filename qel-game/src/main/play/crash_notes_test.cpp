#include "qel_game/main/play/crash_notes.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qel_game::play::crash_notes_test
