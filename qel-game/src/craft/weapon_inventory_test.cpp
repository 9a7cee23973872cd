#include "qel_game/craft/weapon_inventory.hpp"

#include <gtest/gtest.h>

namespace qel_game::weapon_inventory::weapon_inventory_test {
namespace {

// The craft's own gun, as a fresh inventory holds it in slot 0: icon 15, byte 9
// set, 2 ticks between shots, flash decay 5, flags 7, fire sound 88,
// presentation values 116 and 0, pick-up text 270.
TEST(WeaponDescriptors, TheCraftGunMatchesTheFreshInventorysSlot) {
  const WeaponSlot gun{.kind = 18, .rounds = 0, .descriptor = weapon_descriptor(18).value()};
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
  EXPECT_EQ(kinds, 24u);
}

}  // namespace
}  // namespace qel_game::weapon_inventory::weapon_inventory_test
