/*
 * Checks weapon descriptors, the starting inventory and the spending of rounds. The fallback test
 * runs from a table: a case fills a blank inventory, selects a slot, commits one round, then
 * compares the outcome, the selected slot and the last fired slot. Which slots are filled matters,
 * because a drained weapon looks for its successor by kind, not by slot order.
 */
#include "qel_game/craft/weapon_inventory.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::weapon_inventory::weapon_inventory_test {
namespace {

// The craft's own gun, as a fresh inventory holds it in slot 0: icon 15, byte 9
// set, 2 ticks between shots, flash decay 5, flags 7, fire sound 88,
// presentation values 116 and 0, pick-up text 270.
TEST(WeaponDescriptors, TheCraftGunMatchesTheFreshInventorysSlot) {
  const WeaponSlot gun{.kind = 18, .rounds = 0, .descriptor = weapon_descriptor(18).value()};
  // Descriptor byte 1 is byte 9 of the slot, since kind and rounds take the first eight bytes. The
  // text number is stored low byte first: 0x0e + 0x01 * 256 = 270. Flags 7 has bit 0 set, which is
  // what unlimited() reads.
  EXPECT_EQ(gun.descriptor, (WeaponDescriptor{15, 1, 2, 5, 7, 0, 88, 0, 116, 0, 0, 0, 0x0e, 0x01, 0, 0}));
  EXPECT_TRUE(gun.unlimited());
  EXPECT_FALSE((WeaponSlot{.kind = 3, .descriptor = *weapon_descriptor(3)}.unlimited()));
}

TEST(WeaponInventory, AFreshInventoryHoldsOnlyTheCraftGunSelected) {
  const WeaponInventory fresh = fresh_inventory();
  EXPECT_EQ(fresh.slots[0], (WeaponSlot{.kind = 18, .rounds = 0, .descriptor = *weapon_descriptor(18)}));
  for (std::size_t i = 1; i < SLOT_COUNT; ++i) EXPECT_TRUE(fresh.slots[i].empty()) << i;
  EXPECT_EQ(fresh.selected, 0u);
  EXPECT_EQ(fresh.last_fired, 0u);
}

TEST(WeaponDescriptors, KindsWithoutAWeaponHaveNone) {
  for (std::uint32_t kind : {0u, 11u, 15u, 20u, 21u, 23u, 24u, 30u, 32u, 0xffffffffu})
    EXPECT_FALSE(weapon_descriptor(kind)) << kind;
  std::size_t kinds = 0;
  for (std::uint32_t kind = 1; kind <= 31; ++kind) kinds += weapon_descriptor(kind).has_value();
  // The list above names seven kinds within 1 to 31 that have no weapon, so 31 - 7 = 24 shows that
  // every other kind in the range has one.
  EXPECT_EQ(kinds, 24u);
}


WeaponSlot limited_slot(std::uint32_t kind, std::uint32_t rounds) {
  WeaponSlot slot{.kind = kind, .rounds = rounds, .descriptor = {}};
  slot.descriptor[4] = 0;  // not unlimited
  return slot;
}

TEST(WeaponInventory, CommittingRoundsAndFallingBack) {
  const WeaponSlot gun18{.kind = 18, .rounds = 0, .descriptor = *weapon_descriptor(18)};
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, WeaponSlot>> slots;
    std::uint64_t selected;
    RoundOutcome outcome;
    std::uint64_t selected_after;
  };
  // In the kind 28 case the chain reaches kind 8, whose first slot, 1, is dry. Slot 4 holds kind 8
  // with two rounds but does not count, so slot 7 stays selected.
  const Case cases[] = {
      {"12 drains, 13 is empty, 14 takes over",
       {{3, limited_slot(12, 1)}, {5, limited_slot(13, 0)}, {9, limited_slot(14, 5)}},
       3,
       CommittedRound{3, 12, true, 0, 9},
       9},
      {"1 drains along 12, 13, 14 to the unlimited 18",
       {{0, gun18}, {4, limited_slot(1, 1)}},
       4,
       CommittedRound{4, 1, true, 0, 0},
       0},
      {"a chain that finds nothing stays on the drained slot",
       {{2, limited_slot(5, 1)}, {6, limited_slot(13, 0)}},
       2,
       CommittedRound{2, 5, true, 0, std::nullopt},
       2},
      {"rounds left: no switch", {{2, limited_slot(5, 3)}, {0, gun18}}, 2, CommittedRound{2, 5, true, 2, std::nullopt},
       2},
      {"the first slot of the kind counts", {{7, limited_slot(28, 1)}, {1, limited_slot(8, 0)}, {4, limited_slot(8, 2)}},
       7,
       CommittedRound{7, 28, true, 0, std::nullopt},
       7},
      {"19 falls to 10, then to 22", {{1, limited_slot(19, 1)}, {8, limited_slot(22, 4)}}, 1,
       CommittedRound{1, 19, true, 0, 8}, 8},
      {"unlimited: nothing spent", {{0, gun18}}, 0, CommittedRound{0, 18, false, 0, std::nullopt}, 0},
  };
  for (const auto& c : cases) {
    WeaponInventory inv;
    for (const auto& [index, slot] : c.slots) inv.slots[index] = slot;
    inv.selected = c.selected;
    EXPECT_EQ(inv.commit_selected_round(), c.outcome) << c.name;
    EXPECT_EQ(inv.selected, c.selected_after) << c.name;
    // The slot that spent the round is recorded, not the one switched to: in the first case
    // last_fired is 3 while selected is 9.
    EXPECT_EQ(inv.last_fired, c.selected) << c.name;
  }
}

TEST(WeaponInventory, AnEmptyLimitedSlotSpendsNothing) {
  WeaponInventory inv;
  inv.slots[3] = limited_slot(5, 0);
  inv.slots[0] = {.kind = 18, .rounds = 0, .descriptor = *weapon_descriptor(18)};
  inv.selected = 3;
  inv.last_fired = 0;
  const WeaponInventory before = inv;
  EXPECT_EQ(inv.commit_selected_round(), (RoundOutcome{EmptyRound{3, 5}}));
  // Comparing the whole inventory also proves that last_fired is still 0 and that the unlimited
  // gun in slot 0 was not selected instead.
  EXPECT_EQ(inv, before);
  // One past the last valid index, 31: a selection out of range is a fatal stop, not an empty
  // round.
  inv.selected = 32;
  EXPECT_THROW(inv.commit_selected_round(), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::weapon_inventory::weapon_inventory_test
