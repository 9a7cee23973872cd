// The hits a craft passes on to the Defender Ball or the Defender Drones in
// its hold: each body's own checked damage and, at the end of its health,
// its family's death.
#include "qel_game/families/player_craft/hold_body_hits.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/class0_actor/zero_record.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::player_hit::hold_body_hits_test {
namespace {

using entity::Entity;
using entity::RetailRuntimeValue;

constexpr std::uint32_t BALL = 63;
constexpr std::uint32_t DRONE = 64;
constexpr std::uint32_t CHECKED_BIT = 1u << 15;
// Read after a hit to tell whether the death ran, and set beforehand to make a body refuse one.
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t PLAYER_KILL_BIT = 1u << 24;
constexpr std::uint32_t NOW = 700;

// A class-0 world with all that a hit on a held body needs. `context` is built from `hull` and
// `screen` and reports kills back into `screen`, so those two must stay declared before it.
struct HoldWorld : testkit::Class0World {
  PlayerHullState hull;
  PlayerScreenState screen;
  PlayerHitContext context{hull, world.world_fx, screen, NOW, false, std::nullopt};
  ShippedHoldBodyHits holds{store()};

  // A body of `type` in the craft's hold, ready for a hit, with `health` and
  // a profile that passes every channel whole.
  std::uint32_t held(std::uint32_t type, std::int32_t health) {
    // An id of 0 means the body could not be added; the tests check for it before touching the
    // entity.
    const std::uint32_t id = add(type, {0x3000, 0, 0x3000});
    if (id == 0) return 0;
    Entity& e = entity(id);
    std::array<std::uint32_t, 14> profile{};
    // Words 0 to 6 stay zero. With these seven at 256 a raw 120 takes exactly 120 from the health,
    // so the tests can use plain subtraction.
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.health_state = RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    // A known shield of 0 leaves the health to take the whole amount.
    e.shield_state = RetailRuntimeValue<std::uint32_t>::known(0);
    // The first argument names the bits and the second gives their value, so this makes the bit
    // known and set. Passing 0 as the value makes it known and clear, which is a different case
    // from unknown.
    e.state_flags.commit(CHECKED_BIT, CHECKED_BIT);
    store().player_hold_ids.push_back(id);
    return id;
  }
  // Needs a known health, since it dereferences the value unchecked. The signed cast undoes the
  // one made when the health was stored.
  std::int32_t health(std::uint32_t id) { return static_cast<std::int32_t>(*entity(id).health_state.known_value()); }
};

// A hit on the first channel alone. The default source type 9 is not the craft, so such a hit can
// raise no kill notice; 46 is passed where the craft must be the source.
DamageDeliveryRecord shot(std::int32_t amount, std::uint32_t source_type = 9) {
  return {.packet = {.channels = {1, 0}, .amounts_raw = {amount, 0}}, .source_type = source_type, .source_id = 0};
}

// A hit of 120 on a health of 300 leaves 180 with no dying bit, so the death must not have run.
// The hull comparison shows that the body took the hit in the craft's place.
TEST(ShippedHoldBodyHits, ABallOrADroneInTheHoldIsReadyAndTakesTheHitOnItsOwnHealth) {
  for (const std::uint32_t type : {BALL, DRONE}) {
    HoldWorld w;
    const std::uint32_t id = w.held(type, 300);
    ASSERT_NE(id, 0u) << type;
    // The craft's walk now finds it (it stopped the hit before).
    const auto walk = plan_player_hold_walk(w.store(), w.holds);
    ASSERT_TRUE(walk) << type << ": " << walk.error().debug();
    ASSERT_TRUE(walk->has_value()) << type;
    EXPECT_EQ((*walk)->ids, std::vector<std::uint32_t>{id}) << type;
    EXPECT_EQ((*walk)->kind, type == BALL ? PlayerHoldWalk::Kind::DefenderBall : PlayerHoldWalk::Kind::Zezuvuvs);

    EXPECT_EQ(w.holds.apply_hold_body_checked_damage(w.store(), id, shot(120), w.context), true) << type;
    EXPECT_EQ(w.health(id), 180) << type;
    EXPECT_EQ(w.entity(id).state_flags.value & DYING_BIT, 0u) << type;
    EXPECT_EQ(w.hull, PlayerHullState{}) << type << ": the craft's hull is not touched";
  }
}

// The amount equals the health, 100 against 100, so reaching exactly zero must already count as
// lethal.
TEST(ShippedHoldBodyHits, ALethalHitRunsTheFamilysDeathAndThePlayersKillIsNoticed) {
  for (const std::uint32_t type : {BALL, DRONE}) {
    HoldWorld w;
    const std::uint32_t id = w.held(type, 100);
    ASSERT_NE(id, 0u) << type;
    // The notice needs this bit as well as the craft as source, so it is set by hand before the
    // hit.
    w.entity(id).state_flags.commit(PLAYER_KILL_BIT, PLAYER_KILL_BIT);
    const auto died = w.holds.apply_hold_body_checked_damage(w.store(), id, shot(100, 46), w.context);
    ASSERT_EQ(died, true) << type << ": " << (died ? "" : died.error());
    // The dead body must still be found in the store, marked as dying; the kill notice depends on
    // looking it up after the death.
    const Entity* e = w.store().find_entity(id);
    ASSERT_NE(e, nullptr) << type;
    EXPECT_NE(e->state_flags.value & DYING_BIT, 0u) << type;
    EXPECT_TRUE(w.screen.kill_notice.active) << type;
  }
  // A kill by anything but the craft raises no notice.
  HoldWorld w;
  // The same lethal hit with the same kill bit; the source type alone differs, so it must be what
  // withholds the notice.
  const std::uint32_t id = w.held(DRONE, 100);
  w.entity(id).state_flags.commit(PLAYER_KILL_BIT, PLAYER_KILL_BIT);
  ASSERT_EQ(w.holds.apply_hold_body_checked_damage(w.store(), id, shot(100, 9), w.context), true);
  EXPECT_FALSE(w.screen.kill_notice.active);
}

TEST(ShippedHoldBodyHits, WhatTakesNothingIsNotAppliedAndWhatCannotTakeItStops) {
  struct Case {
    const char* name;
    std::uint32_t type;
    void (*arrange)(HoldWorld&, std::uint32_t);
    DamageDeliveryRecord hit;
    // Either false, for a hit that is not applied, or the exact error text. The text also tells
    // which check answered.
    std::expected<bool, std::string> answer;
  };
  // Leaves the body ready, so that the zero amount alone decides the case.
  const auto none = [](HoldWorld&, std::uint32_t) {};
  const Case cases[] = {
      {"no checked damage", DRONE,
       [](HoldWorld& w, std::uint32_t id) { w.entity(id).state_flags.commit(CHECKED_BIT, 0); }, shot(50), false},
      {"filtered to nothing", BALL, none, shot(0), false},
      {"the craft's own zero hit on a feedback target",
       BALL,
       [](HoldWorld& w, std::uint32_t id) { w.entity(id).capability_flags |= 8u; },
       {.packet = {.channels = {2, 0}, .amounts_raw = {0, 0}}, .source_type = 46, .source_id = 0},
       std::unexpected(std::string("Defender Ball hit stopped"))},
      {"a drone whose frame is open", DRONE,
       [](HoldWorld& w, std::uint32_t id) {
         // Leaves the body's native frame pending, which is enough for the ready check to refuse
         // it.
         entity::class0_actor::set_native_class0_pending_prefix(w.store(), id, true);
       },
       shot(50), std::unexpected(std::string("Zezuvuv hit: body not ready"))},
      {"a dying ball", BALL,
       [](HoldWorld& w, std::uint32_t id) { w.entity(id).state_flags.commit(DYING_BIT, DYING_BIT); }, shot(50),
       std::unexpected(std::string("Defender Ball hit: body not ready"))},
      {"an unknown health", DRONE,
       [](HoldWorld& w, std::uint32_t id) {
         // The ready check must refuse a health without a value before the damage steps would need
         // it.
         w.entity(id).health_state = RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       shot(50), std::unexpected(std::string("Zezuvuv hit: body not ready"))},
  };
  for (const Case& c : cases) {
    HoldWorld w;
    const std::uint32_t id = w.held(c.type, 300);
    ASSERT_NE(id, 0u) << c.name;
    // Runs after held() has made the body ready, so each case departs from a good body by its own
    // change alone.
    c.arrange(w, id);
    EXPECT_EQ(w.holds.apply_hold_body_checked_damage(w.store(), id, c.hit, w.context), c.answer) << c.name;
    // The case with an unresolved health has no number to read, so the comparison must be skipped
    // for it.
    if (!w.entity(id).health_state.is_unresolved()) {
      EXPECT_EQ(w.health(id), 300) << c.name << ": its health is untouched";
    }
  }
  // No body was added here, so the lookup itself fails and the answer comes before any type is
  // known.
  HoldWorld w;
  EXPECT_EQ(w.holds.apply_hold_body_checked_damage(w.store(), 4242, shot(50), w.context),
            std::unexpected(std::string("Zezuvuv hit: allocation")));
}

}  // namespace
}  // namespace qel_game::player_hit::hold_body_hits_test
