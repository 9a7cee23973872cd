/*
 * Checks the input rules, the shot classes, the gate and the whole frame pass without a real
 * weapon. A scripted double takes the place of the services, answering with preset counts and
 * logging calls in order, and a small fixture joins it to an inventory with two weapons. The pass
 * tests compare that log with the state left in the inventory, the craft and the shot list.
 */
#include "qel_game/craft/primary_fire.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::primary_fire::primary_fire_test {
namespace {

TEST(PrimaryFire, FireInputs) {
  struct Case {
    const char* name;
    bool dead;
    std::uint32_t hold_off, step, key_us;
    std::optional<std::uint32_t> buttons;
    bool mouse;
    bool key_on, mouse_on;
  };
  // Controller word 0x3 has bit 0 set and counts, 0x2 does not. The last two rows sit one
  // microsecond apart on either side of the hold-off limit.
  const Case kCases[] = {
      {"keyboard", false, 0, 20000, 5000, std::nullopt, false, true, false},
      {"controller bit 0", false, 0, 20000, 0, 0x3, false, true, false},
      {"controller without bit 0", false, 0, 20000, 0, 0x2, false, false, false},
      {"mouse", false, 0, 20000, 0, std::nullopt, true, false, true},
      {"dead", true, 0, 20000, 5000, 1, true, false, false},
      {"hold-off longer than the step", false, 20001, 20000, 5000, 1, true, false, false},
      {"hold-off reached by the step", false, 20000, 20000, 5000, std::nullopt, true, true, true},
  };
  for (const auto& c : kCases) {
    const auto in = fire_inputs(c.dead, c.hold_off, c.step, c.key_us, c.buttons, c.mouse);
    EXPECT_EQ(in.fire_key, c.key_on) << c.name;
    EXPECT_EQ(in.mouse_button, c.mouse_on) << c.name;
  }
}

TEST(PrimaryFire, ShotClassesAndTheSpecialWeaponGate) {
  // Kinds 18 and 0 have no case of their own and exercise the default class 6.
  const std::pair<std::uint32_t, std::uint8_t> classes[] = {{3, 0}, {4, 1}, {5, 2}, {9, 4}, {17, 5}, {18, 6}, {0, 6}};
  for (auto [kind, cls] : classes) EXPECT_EQ(shot_class(kind), cls) << kind;
  // Kind 5 passes although bit 5 is set in the first flags alone, because the flags matter for
  // kind 31 only.
  EXPECT_TRUE(weapon_gate_open(5, 0x20, 0));
  EXPECT_TRUE(weapon_gate_open(31, 0, 0));
  EXPECT_FALSE(weapon_gate_open(31, 0x20, 0));
  EXPECT_TRUE(weapon_gate_open(31, 0x20, 0x20));
}

// The preset counts are returned whatever the inputs, so a test decides how many shots or refusals
// a frame has. Refused updates and commits are not logged, which is why the expected call lists
// lack them.
class WeaponDouble final : public PrimaryWeaponServices {
 public:
  bool profile = true;
  std::uint32_t shots = 0, refusals = 0, word = 0xABCD;
  std::vector<std::string> calls;
  void reset() override {
    calls.push_back("reset");
    word = 0;
  }
  bool has_profile(const weapon_inventory::WeaponSlot&) const override { return profile; }
  std::uint32_t update_refused(std::uint32_t, const FireInputs&) override { return refusals; }
  std::uint32_t update_with_profile(std::uint32_t, const FireInputs&, const weapon_inventory::WeaponSlot&,
                                    bool spends) override {
    calls.push_back(spends ? "fire, spending" : "fire");
    return shots;
  }
  void idle(std::uint32_t, std::uint8_t, bool on) override { calls.push_back(on ? "idle, held" : "idle"); }
  bool commit_selected_round(weapon_inventory::WeaponInventory& inventory) override {
    auto& slot = inventory.slots[inventory.selected];
    // Slot 2 starts with 2 rounds: the first commit leaves 1 and returns false, the second leaves
    // 0 and selects slot 6.
    if (--slot.rounds > 0) return false;
    inventory.selected = 6;
    return true;
  }
  void queue_fire_sound() override { calls.push_back("fire sound"); }
  void queue_refusal_sound() override { calls.push_back("refusal sound"); }
  std::uint32_t state_word() const override { return word; }
};

struct Bench {
  PrimaryFirePass pass;
  WeaponDouble weapon;
  weapon_inventory::WeaponInventory inventory;
  player::PlayerCraft craft;
  PlayerWeaponView player{.in_store = true};
  Bench() {
    inventory.slots[2] = {5, 2, {0x42}};
    inventory.slots[6] = {3, 9, {0x66}};
    inventory.selected = 2;
  }
  void run(FireInputs inputs = {true, false}) {
    run_primary_fire(pass, inputs, player, 20000, inventory, craft, weapon);
  }
};

TEST(PrimaryFire, TheLastShotSwitchesTheSelectionInTheSameFrame) {
  Bench b;
  b.weapon.shots = 2;
  b.run();
  // Both shots keep class 2 of kind 5, though the slot selected by the end holds kind 3, whose
  // class is 0.
  EXPECT_EQ(b.pass.shots, (std::vector<ListedShot>{{2, 0}, {2, 1}}));
  EXPECT_EQ(b.inventory.selected, 6u);
  EXPECT_EQ(b.craft.selected_weapon, 0x66);
  EXPECT_EQ(b.craft.weapon_state_word, 0xABCDu);
  EXPECT_EQ(b.weapon.calls, (std::vector<std::string>{"fire, spending", "fire sound"}));
}

TEST(PrimaryFire, RefusedIdleAndReset) {
  Bench refused;
  refused.inventory.slots[2].kind = 31;
  refused.player.special_flags_a = 0x20;
  refused.weapon.refusals = 2;
  refused.run();
  EXPECT_EQ(refused.weapon.calls, (std::vector<std::string>{"refusal sound", "refusal sound"}));
  EXPECT_TRUE(refused.pass.shots.empty());

  Bench unprofiled;
  unprofiled.weapon.profile = false;
  unprofiled.inventory.slots[2].kind = 0x1c;
  testing::internal::CaptureStderr();
  // Three held frames yield a single report; the fourth, without input, makes the last logged call
  // a plain idle.
  for (int i = 0; i < 3; ++i) unprofiled.run();
  unprofiled.run({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Weapon selector 0x1c held: it has no firing profile in the port "
            "(docs/re/PLAYER_CRAFT.md#special-weapons)\n");
  EXPECT_EQ(unprofiled.weapon.calls.back(), "idle");

  Bench possessing;
  possessing.player.possessing = true;
  possessing.craft.weapon_state_word = 5;
  possessing.run();
  EXPECT_EQ(possessing.weapon.calls, (std::vector<std::string>{"reset"}));
  EXPECT_EQ(possessing.craft.weapon_state_word, 0u);

  Bench broken;
  // The smallest selection the pass refuses. The bench's player is in store and not possessing, so
  // the check is reached.
  broken.inventory.selected = 32;
  EXPECT_THROW(broken.run(), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::primary_fire::primary_fire_test
