/*
 * Checks the angle and kind conversions directly, then runs the whole weapon step through Step,
 * with the real inventory, craft record, effects and fire pass around one PlayerPrimaryWeapon.
 * Each frame binds anew, which empties the pending queue, so a test that reads pending() sees the
 * shots of the last frame alone. The effects' events pile up instead, so sound counts cover the
 * whole test.
 */
#include "qel_game/families/player_craft/player_shots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_shots::player_shots_test {
namespace {

using native_entity_weapons::EntityWeaponKind;
using weapon_inventory::WeaponSlot;

constexpr float TURN = 6.2831855f;

TEST(PlayerShots, EmitterAngleWords) {
  struct Case {
    const char* name;
    float a, b, c;
    std::uint64_t words;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The same -16384 words (a quarter turn below zero) become 0xC000 in a 16-bit field and
  // 0xFFFFC000 in the 32-bit one; a whole turn, 65536, fits only in the latter.
  const Case cases[] = {
      {"level", 0.0f, 0.0f, 0.0f, 0},
      {"heading a quarter turn", 0.0f, 0.0f, TURN / 4, 0x4000},
      {"first angle below zero wraps to 16 bits", -TURN / 4, 0.0f, 0.0f, 0xC000'0000ull},
      {"second angle keeps 32 bits", 0.0f, -TURN / 4, 0.0f, 0xFFFF'C000'0000'0000ull},
      {"a whole turn is 65536", 0.0f, TURN, 0.0f, 0x0001'0000'0000'0000ull},
      {"half a word rounds away from zero", 0.0f, 0.0f, TURN / 131072.0f, 1},
      {"too large saturates", 0.0f, 1e12f, 0.0f, 0x7FFF'FFFF'0000'0000ull},
      {"NaN is 0", nan, nan, nan, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(player_emitter_angle_words(c.a, c.b, c.c), c.words) << c.name;
}

TEST(PlayerShots, SlotKindsThatLaunchEntityWeapons) {
  const std::pair<std::uint32_t, std::optional<EntityWeaponKind>> kinds[] = {
      {3, EntityWeaponKind::Grenade},       {4, EntityWeaponKind::DepthCharge},   {5, EntityWeaponKind::Rocket},
      {9, EntityWeaponKind::ProximityMine}, {17, EntityWeaponKind::GuidedMissile}, {11, std::nullopt},
      {18, std::nullopt},                   {27, std::nullopt},                    {0, std::nullopt},
  };
  for (auto [kind, weapon] : kinds) EXPECT_EQ(entity_weapon_of_slot_kind(kind), weapon) << kind;
  EXPECT_EQ(elevation_word(40000.0f), 0x7FFF);
  // -1.5 is cut to -1, thus 0xFFFF; rounding away from zero would give 0xFFFE.
  EXPECT_EQ(elevation_word(-1.5f), 0xFFFF);
  EXPECT_EQ(elevation_word(-1e9f), 0x8000);
}

// The weapon step with the real weapon behind it.
struct Step {
  world_fx::WorldFx fx;
  PlayerPrimaryWeapon weapon;
  primary_fire::PrimaryFirePass pass;
  weapon_inventory::WeaponInventory inventory = weapon_inventory::fresh_inventory();
  player::PlayerCraft craft;
  primary_fire::PlayerWeaponView view{.in_store = true};

  void frame(std::uint32_t step_us, bool fire) {
    // The raw origin is the same point at 256 steps a unit: 10, 2 and 30 become 0x0A00, 0x0200 and
    // 0x1E00. Angle words and elevation stay 0, which is a level gun.
    weapon.bind({.fx = &fx, .shooter = 1, .origin = {10.0f, 2.0f, 30.0f}, .origin_raw = 0x1E00'0200'0A00ull});
    primary_fire::run_primary_fire(pass, {fire, false}, view, step_us, inventory, craft, weapon);
  }
  std::size_t sounds(std::uint64_t id) const {
    std::size_t n = 0;
    for (const auto& e : fx.events) {
      if (const auto* s = std::get_if<world_fx::PositionalSoundEvent>(&e); s != nullptr && s->sound_id == id) ++n;
    }
    return n;
  }
};

TEST(PlayerShots, RocketsFlyFromTheCraftAndSpendRounds) {
  Step s;
  s.inventory.slots[4] = {5, 20, *weapon_inventory::weapon_descriptor(5)};
  s.inventory.selected = 4;
  s.frame(20'000, true);
  ASSERT_EQ(s.weapon.pending().size(), 1u);
  const PendingPlayerShot& shot = s.weapon.pending()[0];
  EXPECT_EQ(shot.kind, EntityWeaponKind::Rocket);
  EXPECT_EQ(shot.muzzle, 1);
  EXPECT_EQ(shot.age_us, 0u);
  EXPECT_EQ(shot.shot.shot_class, primary_weapon::SHOT_ENTITY_WEAPON);
  EXPECT_TRUE(shot.shot.forward_only);
  EXPECT_EQ(shot.shot.origin, (std::array<float, 3>{10.0f, 2.0f, 30.0f}));
  // Level emitter, no elevation: straight along +x.
  EXPECT_EQ(shot.launch_direction, (native_entity_weapons::LaunchDirection{2147385342, 0, 0}));
  EXPECT_EQ(s.inventory.slots[4].rounds, 19u);
  EXPECT_EQ(s.sounds(0x4f), 1u);
  EXPECT_EQ(s.craft.weapon_state_word, 0xFFFFu << 16);
  // Held through the cooldown of a second: the next rocket, then released.
  for (int i = 0; i < 50; ++i) s.frame(20'000, true);
  // Fifty frames of 20 ms make exactly the second of cooldown, so the second rocket leaves in the
  // last of them: 20 - 2 = 18 rounds, and the one pending shot is that rocket, from the other
  // muzzle.
  EXPECT_EQ(s.inventory.slots[4].rounds, 18u);
  EXPECT_EQ(s.weapon.pending().size(), 1u);
  EXPECT_EQ(s.weapon.pending()[0].muzzle, 0);
}

TEST(PlayerShots, OlderShotsOfAFrameCarryTheirAge) {
  Step s;  // the craft's own gun, 40 ms apart
  // A step of no length still fires, at time 0. The next step runs to 100 ms and holds the shots
  // due at 40 and 80 ms, hence the ages of 60000 and 20000; the first shot went with the new bind.
  s.frame(0, true);
  s.frame(100'000, true);
  ASSERT_EQ(s.weapon.pending().size(), 2u);
  EXPECT_EQ(s.weapon.pending()[0].age_us, 60'000u);
  EXPECT_EQ(s.weapon.pending()[1].age_us, 20'000u);
  EXPECT_EQ(s.weapon.pending()[0].kind, std::nullopt);
  EXPECT_EQ(s.sounds(88), 2u);  // one a frame: the frame's last shot
}

TEST(PlayerShots, TheLastRoundSwitchesToTheFallbackGun) {
  Step s;
  s.inventory.slots[2] = {12, 1, *weapon_inventory::weapon_descriptor(12)};
  s.inventory.selected = 2;
  s.frame(20'000, true);
  EXPECT_EQ(s.inventory.selected, 0u);
  EXPECT_EQ(s.craft.selected_weapon, 15);  // the craft gun's icon
  // The switch does not lose the shot that spent the last round.
  EXPECT_EQ(s.weapon.pending().size(), 1u);
}

TEST(PlayerShots, TheUnderwaterWeaponClicksAboveTheSurface) {
  Step s;
  s.inventory.slots[1] = {31, 5, *weapon_inventory::weapon_descriptor(31)};
  s.inventory.selected = 1;
  s.view.special_flags_a = 0x20;  // the surface state is known: above it
  s.frame(20'000, true);
  EXPECT_TRUE(s.weapon.pending().empty());
  EXPECT_EQ(s.sounds(28), 1u);
  // A refusal costs no round.
  EXPECT_EQ(s.inventory.slots[1].rounds, 5u);
}

TEST(PlayerShots, AWeaponWithoutAProfileIsReportedOnceAndIdles) {
  Step s;
  // The descriptor borrowed from kind 3 brings no profile with it: the slot's kind 0x17 is the one
  // reported.
  s.inventory.slots[1] = {0x17, 5, *weapon_inventory::weapon_descriptor(3)};
  s.inventory.selected = 1;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) s.frame(20'000, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Weapon selector 0x17 held: it has no firing profile in the port "
            "(docs/re/PLAYER_CRAFT.md#special-weapons)\n");
  EXPECT_TRUE(s.weapon.pending().empty());
  // Idling still runs the clock, three frames of 20 ms, and still takes in the held key.
  EXPECT_EQ(s.weapon.weapon().clock, primary_weapon::Duration::from_millis(60));
  EXPECT_TRUE(s.weapon.weapon().held);

  // Another kind without a profile is reported once too; the first is not again.
  s.inventory.slots[2] = {0x20, 5, *weapon_inventory::weapon_descriptor(3)};
  testing::internal::CaptureStderr();
  // Slot 2 twice tests the direct repeat; going to slot 1 and back tests that both kinds are still
  // remembered after a change of selection.
  for (const std::uint32_t selected : {2u, 2u, 1u, 2u}) {
    s.inventory.selected = selected;
    s.frame(20'000, true);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Weapon selector 0x20 held: it has no firing profile in the port "
            "(docs/re/PLAYER_CRAFT.md#special-weapons)\n");
}

TEST(PlayerShots, PossessionResetsTheWeapon) {
  Step s;
  // An ordinary frame with fire held comes first, so that the weapon has state for the reset to
  // clear.
  s.frame(20'000, true);
  s.view.possessing = true;
  s.frame(20'000, true);
  EXPECT_EQ(s.weapon.weapon(), primary_weapon::PrimaryWeapon{});
  EXPECT_EQ(s.craft.weapon_state_word, 0u);
  EXPECT_TRUE(s.weapon.pending().empty());
}

}  // namespace
}  // namespace qel_game::player_shots::player_shots_test
