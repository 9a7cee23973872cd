#include <gtest/gtest.h>

#include <array>

#include "qel_game/families/type47_static_contact/static_contact.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::type47_static_contact::test {

using ngc::StaticModelContact;
using RV = entity_collision_state::RetailRuntimeValue<std::uint32_t>;

// A local gunner on cell (10, 20) with every state bit known, an empty
// pre-health buffer and health to spare, moving along x.
struct Gunner : testkit::StaticContactWorld {
  ngc::NativeContactWorld lent = world();
  bool committed = false;

  explicit Gunner(std::uint16_t mass = 100) {
    entity::Entity& e = ground_actor(GUNNER_TYPE, ngc::NO_STYLE_IDENTITY, 0);
    e.mass = mass;
    e.shield_state = RV::known(0);
  }
  entity::Entity& gunner() { return the_actor(); }
  void moving(std::int16_t vx) {
    gunner().set_motion_raw(gunner().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  static StaticModelContact against_x(std::int16_t k) {
    return StaticModelContact{.kind_index = 7,
                              .penetration_raw = 64,
                              .cell = {10, 20},
                              .model_id = 20,
                              .normal_q12 = {-4096, 0, 0},
                              .response_raw = k,
                              .attribute = OBJECT};
  }
  auto apply(std::int16_t k, std::uint32_t id = ACTOR) {
    committed = false;
    return apply_contact(lent, id, false, against_x(k), committed);
  }
};

TEST(Type47StaticContactResponse, ScalesOrReflectsTheVelocity) {
  struct Case {
    std::int16_t vx;
    std::int16_t k;
    std::int16_t vx_after;
    std::int16_t pushed;  // the change of raw x
  };
  constexpr Case cases[] = {
      {1000, 2048, 1000, 0},   // k = 2048: unchanged
      {1000, 0, 0, 0},         // k = 0: stopped
      {1000, 1024, 500, 0},    // damped
      {1000, -1024, -500, -64},  // reflected with -k / 2048, pushed out by the depth along the normal
      {-1000, -1024, -1000, 0},  // moving away: nothing changes
  };
  for (const Case& c : cases) {
    Gunner w;
    w.moving(c.vx);
    const auto applied = w.apply(c.k);
    ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
    EXPECT_TRUE(w.committed);
    EXPECT_EQ(applied->velocity_before_raw[0], c.vx);
    EXPECT_EQ(applied->velocity_after_raw[0], c.vx_after) << c.vx << " k " << c.k;
    EXPECT_EQ(static_cast<std::int16_t>(applied->position_after_raw[0] - applied->position_before_raw[0]), c.pushed);
    EXPECT_EQ(static_cast<std::int16_t>(w.gunner().velocity_raw() & 0xFFFF), c.vx_after);
  }
}

TEST(Type47StaticContactImpact, EnergyBelow1024DoesNoDamage) {
  // Stopped by k = 0, the whole velocity is the change.
  struct Case {
    std::int16_t vx;
    std::uint16_t mass;
    std::int32_t damage;
  };
  constexpr Case cases[] = {
      {65, 31, 0},    // (4225 >> 7) × 31 = 1023
      {128, 8, 1},    // (16384 >> 7) × 8 = 1024
      {1280, 8, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(impact_damage({c.vx, 0, 0}, {0, 0, 0}, c.mass), c.damage) << c.vx;
    Gunner w(c.mass);
    w.moving(c.vx);
    const auto applied = w.apply(0);
    ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
    EXPECT_EQ(applied->damage, c.damage);
    EXPECT_EQ(applied->gunner_result, c.damage == 0 ? gunner_code::NO_IMPACT : gunner_code::NO_DEATH);
    EXPECT_EQ(applied->gunner_damage.has_value(), c.damage != 0);
  }
}

TEST(Type47StaticContactImpact, TheBufferTakesItsPartBeforeItIsLowered) {
  // 100 against a buffer of 30: the buffer empties and the health loses 70.
  Gunner w(8);
  w.gunner().shield_state = RV::known(30);
  w.gunner().health_state = RV::known(1000);
  w.moving(1280);
  const auto applied = w.apply(0);
  ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
  ASSERT_TRUE(applied->gunner_damage);
  EXPECT_EQ(applied->gunner_damage->filtered_damage_raw, 100);
  EXPECT_EQ(applied->gunner_damage->damage_after_buffer_raw, 70);
  EXPECT_EQ(*w.gunner().shield_state.known_value(), 0u);
  EXPECT_EQ(*w.gunner().health_state.known_value(), 930u);
}

TEST(Type47StaticContactImpact, TheStruckObjectsResult) {
  struct Case {
    bool object;
    std::uint8_t flags;
    std::uint8_t code;
  };
  const Case cases[] = {
      {false, 0, static_code::NONE},     // no object on the cell
      {true, 0, static_code::BURNED},    // a kind that burns at once
      {true, 0x08, static_code::FLAGGED},  // already burned: nothing more
  };
  for (const Case& c : cases) {
    Gunner w(200);
    if (c.object) {
      w.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind(), c.flags);
    }
    w.moving(8000);
    const auto applied = w.apply(0);
    ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
    EXPECT_EQ(applied->static_result, c.code) << debug_text(*applied);
    EXPECT_EQ(applied->static_result, static_result_code(applied->static_damage));
  }
}

TEST(Type47StaticContactRefusals, WhatIsKeptWhenAStepRefuses) {
  // A peer's gunner: pushed out, no damage either way.
  {
    Gunner w(8);
    w.gunner().state_flags.value |= 1u << 31;
    w.moving(1280);
    const auto applied = w.apply(-1024);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->static_result, static_code::NONE);
    EXPECT_EQ(applied->gunner_result, gunner_code::NO_IMPACT);
    EXPECT_NE(applied->position_after_raw, applied->position_before_raw);
    EXPECT_EQ(*w.gunner().health_state.known_value(), 1000000u);
  }
  struct Case {
    const char* name;
    void (*setup)(Gunner&);
    std::uint32_t id;
    std::string_view text;
    bool committed;
  };
  const Case cases[] = {
      {"no gunner", [](Gunner&) {}, 99, "Runtime(\"allocation\")", false},
      {"remote bit unknown", [](Gunner& w) { w.gunner().state_flags.known_mask &= ~(1u << 31); },
       testkit::StaticContactWorld::ACTOR, "Runtime(\"post-response remote state\")", true},
      {"health unresolved", [](Gunner& w) { w.gunner().health_state = RV::unresolved(); },
       testkit::StaticContactWorld::ACTOR, "phase: Health", true},
      {"lethal", [](Gunner& w) { w.gunner().health_state = RV::known(50); }, testkit::StaticContactWorld::ACTOR,
       "type-47 standard death", true},
  };
  for (const Case& c : cases) {
    Gunner w(8);
    c.setup(w);
    w.moving(1280);
    const auto refused = w.apply(0, c.id);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(ngc::debug_text(refused.error()).find(c.text), std::string::npos)
        << c.name << ": " << ngc::debug_text(refused.error());
    EXPECT_EQ(w.committed, c.committed) << c.name;
  }
}

}  // namespace qel_game::type47_static_contact::test
