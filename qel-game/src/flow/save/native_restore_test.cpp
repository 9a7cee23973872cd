/*
 * Builds save bodies with the testkit's NativeBodyWriter, passes their raw bytes to the reader and
 * compares what comes back. A table of broken bodies fixes the error text and which check speaks
 * first, and a body with distinctive values fixes the decoded fields. A further test carries a
 * decoded result on into restore_craft. The rank score is taken straight from the bytes, without a
 * decode.
 */
#include "qel_game/flow/save/native_restore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "testkit/native_save_writer.hpp"

namespace qel_game::save::native_restore::native_restore_test {
namespace {

using entity::campaign_cargo_identity::CampaignCargoSlot;
using testkit::NativeBodyWriter;

// Several rows break two fields at once and expect the error of the earlier check. Together they
// fix the order world, movement style, player type, health, weapons, capacity, so moving a check
// in the reader changes an expected text here.
TEST(NativeRestore, RefusesBodiesTheGameCannotRestoreInTheFirstFailingCheck) {
  struct Case {
    std::function<void(NativeBodyWriter&)> change;
    const char* error;
  };
  // In the row that selects weapon 3, record 2 has kind 0 and ends the list, so the selection
  // points past the last weapon although record 3 was written.
  const Case cases[] = {
      {[](auto& b) { b.world(0); }, "UnsupportedLogicalWorld(0)"},
      {[](auto& b) { b.world(37).movement_style(2); }, "UnsupportedLogicalWorld(37)"},
      {[](auto& b) { b.movement_style(2).player_type(45); }, "UnsupportedMovementStyle(2)"},
      {[](auto& b) { b.player_type(45).health(0); }, "UnsupportedPlayerType(45)"},
      {[](auto& b) { b.health(0); }, "InvalidPlayerHealth(0)"},
      {[](auto& b) { b.health(-5).weapon(0, 11, 1); }, "InvalidPlayerHealth(-5)"},
      {[](auto& b) { b.weapon(1, 11, 1); }, "UnsupportedWeaponInventory"},
      {[](auto& b) { b.weapon(1, 32, 1); }, "UnsupportedWeaponInventory"},
      {[](auto& b) { b.selected_weapon(1); }, "UnsupportedWeaponInventory"},
      {[](auto& b) { b.weapon(1, 5, 3).weapon(2, 0, 9).weapon(3, 3, 3).selected_weapon(3); },
       "UnsupportedWeaponInventory"},
      {[](auto& b) { b.selected_weapon(32).capacity(9); }, "UnsupportedWeaponInventory"},
      {[](auto& b) { b.capacity(9); }, "CargoProfileOverflow(9)"},
  };
  for (const Case& c : cases) {
    // A fresh writer per row keeps one row's damage out of the next. The rows that change one
    // field also rely on the writer's starting body passing the checks before it.
    NativeBodyWriter body;
    c.change(body);
    const auto restored = NativeSaveRestore::decode(body.bytes());
    ASSERT_FALSE(restored) << c.error;
    EXPECT_EQ(debug_text(restored.error()), c.error);
  }
}

// The values sit where a wrong width or sign would show: world 36 is the highest, 40000 does not
// fit a signed 16-bit integer, and several words have their top bit set.
TEST(NativeRestore, DecodesEveryFieldOfTheBody) {
  NativeBodyWriter body;
  body.world(36)
      .position(-1, 2, -3)
      .velocity(4, -5, 6)
      .heading(0x8000)
      .roll(0xC000)
      .pitch(0x2000)
      .movement_style(1)
      .craft_state(0xDEADBEEF)
      .health(40000)
      .weapon(0, 18, 0)
      .weapon(1, 31, 7)
      .weapon(2, 0, 55)  // ends the list: its rounds are not looked at
      .weapon(3, 11, 1)  // nor anything after it
      .selected_weapon(1)
      .flag_byte(0x81)
      .flag_bits(0xFE)
      .capacity(8)
      .cargo_stamp(0, 0x0002'0009)
      .cargo_stamp(7, 0x0005'0010)
      .player_word(77)
      .u32_at(432, 0x12345678)
      .auxiliary_type(0, 93)
      .auxiliary_type(15, 94)
      .completed_worlds(3)
      .bonus_count(9)
      .world_status(0, 0x200)
      .world_status(36, 1);
  const auto r = NativeSaveRestore::decode(body.bytes());
  ASSERT_TRUE(r) << debug_text(r.error());
  EXPECT_EQ(r->logical_world, 36u);
  EXPECT_EQ(r->body, body.bytes());
  EXPECT_EQ(r->position, (native_snapshot::NativePositionRecord{{-1, 2, -3}, {4, -5, 6}, 0x8000}));
  EXPECT_EQ(r->roll_word, 0xC000);
  EXPECT_EQ(r->pitch_word, 0x2000);
  EXPECT_EQ(r->movement_style, 1);
  EXPECT_EQ(r->craft_state, 0xDEADBEEFu);
  EXPECT_EQ(r->health, 40000);
  EXPECT_EQ(r->weapons.slots[0], (weapon_inventory::WeaponSlot{18, 0, *weapon_inventory::weapon_descriptor(18)}));
  EXPECT_EQ(r->weapons.slots[1], (weapon_inventory::WeaponSlot{31, 7, *weapon_inventory::weapon_descriptor(31)}));
  // Record 3 holds kind 11, which the refusal table shows to be an error when it is read, so a
  // successful decode proves that reading stopped at record 2.
  for (std::size_t i = 2; i < 32; ++i) EXPECT_TRUE(r->weapons.slots[i].empty()) << i;
  EXPECT_EQ(r->weapons.selected, 1u);
  // 0xFE has bit 0 clear and bit 1 set; its six upper bits are set too and must not show up in the
  // flags.
  EXPECT_EQ(r->flags, (native_snapshot::PlayerFlags{.first_bit = false, .second_bit = true, .flag_byte = 0x81}));
  EXPECT_EQ(r->player_word, 77u);
  EXPECT_EQ(r->template_word, 0x12345678u);
  // The decoded lists have their full length of 8 and 16, and entries that were not written must
  // equal a default slot or zero.
  std::vector<CampaignCargoSlot> slots(8);
  slots[0] = CampaignCargoSlot::stamped(0x0002'0009);
  slots[7] = CampaignCargoSlot::stamped(0x0005'0010);
  std::vector<std::uint32_t> auxiliary(16);
  auxiliary[0] = 93;
  auxiliary[15] = 94;
  EXPECT_EQ(r->cargo, (entity::campaign_cargo_identity::CampaignCargoControllerState{slots, auxiliary, 8}));
  campaign_transition::CampaignProgress progress{
      .valid = true, .current_world = 36, .completed_worlds = 3, .bonus_count = 9};
  progress.world_status[0] = 0x200;
  progress.world_status[36] = 1;
  EXPECT_EQ(r->progress, progress);
}

TEST(NativeRestore, PutsAttitudeStateAndSelectedWeaponBackOnTheCraft) {
  NativeBodyWriter body;
  body.roll(0xC000).pitch(0x2000).movement_style(1).craft_state(9).weapon(1, 5, 3).selected_weapon(1);
  // The starting values differ from the expected ones, so a field that restore_craft leaves alone
  // fails the test.
  player::PlayerCraft craft{.pitch = 1.0f, .roll = 1.0f, .movement_style = 0, .state_word = 0, .selected_weapon = 99};
  NativeSaveRestore::decode(body.bytes()).value().restore_craft(craft);
  // A full turn is 65536 steps: 0xC000 is three quarters of it, read as minus a quarter, and
  // 0x2000 is one eighth, or pi / 4.
  EXPECT_FLOAT_EQ(craft.roll, -std::numbers::pi_v<float> / 2) << "words from 0x8000 on turn the other way";
  EXPECT_FLOAT_EQ(craft.pitch, std::numbers::pi_v<float> / 4);
  EXPECT_EQ(craft.movement_style, 1);
  EXPECT_EQ(craft.state_word, 9u);
  EXPECT_EQ(craft.selected_weapon, 0x05) << "kind 5's icon";
}

TEST(NativeRankScore, CountsBonusesAndCompletedWorlds) {
  NativeBodyWriter body;
  // Worlds 0, 17 and 36 count, which with 3 bonuses makes 6. World 5 does not: its status 0xFFFE
  // is nonzero but has bit 0 clear.
  body.bonus_count(3).world_status(0, 1).world_status(17, 0xFFFFFFFF).world_status(36, 1).world_status(5, 0xFFFE);
  EXPECT_EQ(native_rank_score(body.bytes()), 6u);
}

}  // namespace
}  // namespace qel_game::save::native_restore::native_restore_test
