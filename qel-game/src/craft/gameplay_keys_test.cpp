/*
 * Tests the key handling from single key events to their effect on the world. Most tests run a
 * table of cases, each on fresh state, so no case depends on an earlier one. A small world with a
 * player craft and a second body, both carrying attachments, serves the tests that apply
 * transitions. The mode-switch tests need only a craft, the notifications and the sound queue.
 */
#include "qel_game/craft/gameplay_keys.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::gameplay_keys_test {
namespace {

using entity::Entity;
using entity_collision_state::RetailOptional;
using sub_j_attachment::SubJAttachmentRuntime;

// Covers both ends of the packing: the empty word with its cycle byte of 2, a word with each field
// set to 1, and single flags read back from their own byte.
TEST(GameplayKeys, TransitionWordPacksOneByteAField) {
  EXPECT_EQ(GameplayKeyTransition{}.word(), 0x0200'0000'0000u);
  const GameplayKeyTransition all{true, true, true, true, true, WeaponCycle::Backward};
  EXPECT_EQ(all.word(), 0x0101'0101'0101u);
  EXPECT_EQ(GameplayKeyTransition::from_word(all.word()), all);
  EXPECT_EQ(GameplayKeyTransition::from_word(0x0200'0001'0000u), GameplayKeyTransition{.targetter_toggle = true});
  EXPECT_EQ(GameplayKeyTransition::from_word(0x0200'0000'0100u), GameplayKeyTransition{.beam_drop = true});
}

// Runs key events in order through one held set per case and compares the whole transition, so an
// unexpected extra edge fails as well as a missing one.
TEST(GameplayKeys, KeyTransitionsReportNewlyHeldChords) {
  struct Step {
    std::uint32_t key;
    bool pressed;
    GameplayKeyTransition edge;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Left Shift is itself a forward key, which is why pressing it in the second case reports a
  // cycle. In the fourth case V is still held when B goes down, and B alone is the new edge.
  const Case kCases[] = {
      {"pick-up, then held keys repeat nothing",
       {{key::C, true, {.beam_pick_up = true}}, {key::C, true, {}}, {key::C, false, {}}}},
      {"Shift blocks the beam; its release makes the chord",
       {{key::LEFT_SHIFT, true, GameplayKeyTransition::cycle(WeaponCycle::Forward)},
        {key::C, true, {}},
        {key::LEFT_SHIFT, false, {.beam_pick_up = true}}}},
      {"megablast needs A and slash",
       {{key::A, true, {}}, {key::SLASH, true, {.megablast = true}}, {key::A, false, {}}}},
      {"forward wins over backward",
       {{key::V, true, GameplayKeyTransition::cycle(WeaponCycle::Backward)},
        {key::B, true, GameplayKeyTransition::cycle(WeaponCycle::Forward)}}},
      {"drop, targetter and rotate",
       {{key::D, true, {.beam_drop = true}},
        {key::T, true, {.targetter_toggle = true}},
        {key::E, true, {.attachment_rotate = true}}}},
      {"releasing an absent key changes nothing", {{key::K, false, {}}}},
  };
  for (const auto& c : kCases) {
    HeldKeys held;
    for (const auto& s : c.steps) {
      EXPECT_EQ(gameplay_key_transition(held, s.key, s.pressed), s.edge) << c.name << " key " << s.key;
      // After each event the set must agree with the key's state, including a release of a key
      // that was never down.
      EXPECT_EQ(held.contains(s.key), s.pressed) << c.name;
    }
  }
}

// The last case shows that the alternatives are independent: Left Alt blocks Return, yet Slash
// still fires.
TEST(GameplayKeys, FireChord) {
  struct Case {
    std::vector<std::uint32_t> keys;
    bool fire;
  };
  const Case kCases[] = {
      {{}, false},
      {{key::SLASH}, true},
      {{key::A}, true},
      {{key::A, key::SLASH}, false},  // the megablast chord
      {{key::A, key::LEFT_SHIFT}, false},
      {{key::RETURN}, true},
      {{key::RETURN, key::LEFT_ALT}, false},
      {{key::RETURN, key::LEFT_ALT, key::SLASH}, true},
  };
  for (const auto& c : kCases) {
    const HeldKeys held(c.keys.begin(), c.keys.end());
    EXPECT_EQ(keyboard_fire_held(held), c.fire) << c.keys.size();
  }
}

constexpr std::uint32_t PLAYER = 7;

// The player craft carries ids 11 to 13 and body 20 carries 21 and 22, so a rotation shows which
// of the two it reached. The slots stay empty until a test fills them.
struct World {
  entity::EntityManager entities;
  weapon_inventory::WeaponInventory inventory;
  player::PlayerCraft craft;

  World() {
    Entity craft_entity = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
    SubJAttachmentRuntime hold;
    hold.ids = {11, 12, 13};
    hold.capacity = 3;
    craft_entity.sub_j_runtime = RetailOptional<SubJAttachmentRuntime>::known(hold);
    entities.append_live_entity(craft_entity);
    Entity body = Entity::unresolved_port_entity(20, 5, 17, 17);
    SubJAttachmentRuntime carried;
    carried.ids = {21, 22};
    carried.capacity = 2;
    body.sub_j_runtime = RetailOptional<SubJAttachmentRuntime>::known(carried);
    entities.append_live_entity(body);
    entities.player_id = PLAYER;
  }
  void weapon(std::size_t slot, std::uint32_t kind, std::uint32_t rounds, bool unlimited = false) {
    auto& s = inventory.slots[slot];
    s.kind = kind;
    s.rounds = rounds;
    // The icon byte is 100 plus the slot number, so the craft's selected weapon reveals which slot
    // was taken.
    s.descriptor[0] = static_cast<std::uint8_t>(100 + slot);
    // Descriptor byte 4 makes the slot count as unlimited, so it can be selected with no rounds.
    s.descriptor[4] = unlimited ? 1 : 0;
  }
  // Reads without checks, so the id must belong to an entity that has an attachment runtime.
  std::vector<std::uint32_t> attachments(std::uint32_t id) {
    return (*entities.find_entity(id)->sub_j_runtime.known_value())->ids;
  }
  void apply(const GameplayKeyTransition& t, bool present = true, bool dying = false, PossessionFlags p = {}) {
    apply_gameplay_input_edges(t, present, dying, entities, inventory, craft, p);
  }
};

TEST(GameplayKeys, BeamEdgesStartAndCancel) {
  struct Case {
    std::int8_t timer;
    GameplayKeyTransition edge;
    std::int8_t after;
  };
  // A positive timer is a pending pick-up, a negative one a pending drop. Each edge is tried on an
  // idle timer, on the opposite request, which it cancels to 0, and on its own, which it leaves
  // running.
  constexpr Case kCases[] = {
      {0, {.beam_pick_up = true}, 80}, {-30, {.beam_pick_up = true}, 0}, {30, {.beam_pick_up = true}, 30},
      {0, {.beam_drop = true}, -80},   {30, {.beam_drop = true}, 0},     {-30, {.beam_drop = true}, -30},
  };
  for (const auto& c : kCases) {
    World w;
    w.entities.beam_timer_ms = c.timer;
    w.apply(c.edge);
    EXPECT_EQ(w.entities.beam_timer_ms, c.after) << int(c.timer);
    // The same edge is sent once with no player present and once with a dying craft; neither may
    // move the timer.
    World gone;
    gone.entities.beam_timer_ms = c.timer;
    gone.apply(c.edge, false);
    gone.apply(c.edge, true, true);
    EXPECT_EQ(gone.entities.beam_timer_ms, c.timer);
  }
}

TEST(GameplayKeys, WeaponCycleSkipsEmptySlotsAndWraps) {
  struct Case {
    std::uint64_t selected;
    WeaponCycle cycle;
    std::uint64_t after;
  };
  // From slot 3 backward, slot 2 is empty and slot 1 has no rounds, so the search ends at slot 0,
  // which is unlimited.
  constexpr Case kCases[] = {
      {0, WeaponCycle::Forward, 3},    // slot 1 is empty of rounds, 2 has no kind
      {3, WeaponCycle::Forward, 31},   // unlimited with no rounds
      {31, WeaponCycle::Forward, 0},   // wraps
      {0, WeaponCycle::Backward, 31},  // wraps the other way
      {3, WeaponCycle::Backward, 0},
  };
  for (const auto& c : kCases) {
    World w;
    w.weapon(0, 18, 0, true);
    w.weapon(1, 5, 0);
    w.weapon(3, 5, 2);
    w.weapon(31, 9, 0, true);
    w.inventory.selected = c.selected;
    w.apply(GameplayKeyTransition::cycle(c.cycle));
    EXPECT_EQ(w.inventory.selected, c.after) << c.selected;
    EXPECT_EQ(w.craft.selected_weapon, 100 + c.after) << c.selected;
  }
  World alone;
  alone.weapon(4, 5, 1);
  alone.inventory.selected = 4;
  alone.apply(GameplayKeyTransition::cycle(WeaponCycle::Forward));  // the selected slot is tried last
  EXPECT_EQ(alone.inventory.selected, 4u);
  // With no usable weapon anywhere the search runs through each slot and leaves the selection at
  // 4.
  World none;
  none.inventory.selected = 4;
  none.apply(GameplayKeyTransition::cycle(WeaponCycle::Backward));
  EXPECT_EQ(none.inventory.selected, 4u);
}

TEST(GameplayKeys, AttachmentRotationFollowsPossession) {
  World w;
  w.apply({.attachment_rotate = true});
  EXPECT_EQ(w.attachments(PLAYER), (std::vector<std::uint32_t>{12, 13, 11}));
  // Slot 5 gives the cycle somewhere to go; without it the selection would stay at 0 even if
  // possession did not block cycling.
  w.weapon(5, 5, 1);
  w.apply({.attachment_rotate = true, .weapon_cycle = WeaponCycle::Forward}, true, false, {true, 20});
  EXPECT_EQ(w.attachments(20), (std::vector<std::uint32_t>{22, 21}));
  EXPECT_EQ(w.attachments(PLAYER), (std::vector<std::uint32_t>{12, 13, 11}));
  EXPECT_EQ(w.inventory.selected, 0u);                            // no weapon cycling while possessing
  w.apply({.attachment_rotate = true}, true, false, {true, 99});  // a body that is gone: nothing
  EXPECT_EQ(w.attachments(20), (std::vector<std::uint32_t>{22, 21}));
}

struct ToggleCase {
  std::uint8_t mode;
  std::int32_t fuel;
  std::uint8_t mode_after;
  bool refused;
};

TEST(GameplayKeys, VehicleModeToggle) {
  // Fuel of 1 is the least that allows VTOL; 0 and -1 are refused. Both VTOL rows switch back to
  // Hover without fuel.
  constexpr ToggleCase kCases[] = {
      {player::HOVER, 1, player::VTOL, false},  {player::VTOL, 0, player::HOVER, false},
      {player::VTOL, -5, player::HOVER, false}, {player::HOVER, 0, player::HOVER, true},
      {player::HOVER, -1, player::HOVER, true},
  };
  for (const auto& c : kCases) {
    player::PlayerCraft craft;
    craft.movement_style = c.mode;
    craft.fuel = c.fuel;
    gameplay_notifications::GameplayNotifications notifications;
    world_fx::WorldFx fx;
    // The packed position holds x 0x4D00, y 0xFE0C and z 0x3A00, lowest bits first.
    request_vehicle_mode_toggle(craft, notifications, fx, 0x0000'3A00'FE0C'4D00, 500);
    EXPECT_EQ(craft.movement_style, c.mode_after) << int(c.mode) << " " << c.fuel;
    EXPECT_EQ(notifications.secondary.text, c.refused ? 236u : 0u);
    // Hint bit 11 is 1 << 11, or 0x800, and is set only by a refusal.
    EXPECT_EQ(notifications.flags, c.refused ? 0x800u : 0u);
    EXPECT_EQ(fx.events.size(), c.refused ? 1u : 0u);
  }
}

// Three refusals and one accepted switch run on the same notifications and sound queue, since the
// once-only rule depends on the flag kept from the first call.
TEST(GameplayKeys, NoFuelHintOnlyOnceButSoundEveryTime) {
  player::PlayerCraft craft;
  gameplay_notifications::GameplayNotifications notifications;
  world_fx::WorldFx fx;
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  request_vehicle_mode_toggle(craft, notifications, fx, 0x0000'3A00'FE0C'4D00, 500);
  // Clearing the shown hint but not the flags makes a second showing visible as a non-zero text.
  notifications.secondary = {};
  request_vehicle_mode_toggle(craft, notifications, fx, std::nullopt, 600);
  request_vehicle_mode_toggle(craft, notifications, fx, 0x0000'3A00'FE0C'4D00, 700);
  craft.fuel = 10;
  request_vehicle_mode_toggle(craft, notifications, fx, std::nullopt, 800);
  const std::string lines = testing::internal::GetCapturedStderr();
  // The verbose switch is global, so it is turned off again before the checks to keep later tests
  // quiet.
  qel_core::VERBOSE = false;
  EXPECT_EQ(notifications.secondary.text, 0u);  // the hint was not shown again
  // Of the three refusals only the first and third pass a position.
  ASSERT_EQ(fx.events.size(), 2u);              // no position, no sound
  EXPECT_EQ(lines,
            "Vehicle mode: Hover (no fuel)\nVehicle mode: Hover (no fuel)\nVehicle mode: Hover (no fuel)\n"
            "Vehicle mode: VTOL\n");
}

}  // namespace
}  // namespace qel_game::gameplay_keys_test
