// A first-world follower hurt by walking into a static object: the impact
// energy of the push, the buffer before the health, the death of a lethal
// collision, and the refusals that leave the actor as it was.
#include "qel_game/families/intro2_type17/type17_collision_damage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/type17_follower_world.hpp"

namespace qel_game::intro2_type17::type17_collision_damage_test {
namespace {

namespace ecs = entity_collision_state;
namespace cd = type17_collision_damage;
using BK = cd::Type17CollisionDamageBlock::Kind;
using Phase = cd::Type17CollisionDamagePhase;
using testkit::FollowerWorld;
constexpr std::uint32_t FOLLOWER = FollowerWorld::FOLLOWER;

// The follower as a level gives it to a collision: its record's profile,
// no hit sound.
struct CollisionWorld : FollowerWorld {
  CollisionWorld() {
    store.type_metadata[TYPE17].raw_block_at_0x18 = follower().damage_profile;
    follower().checked_hit.generic_hit_sound = ecs::RetailOptional<std::uint16_t>::known(std::nullopt);
  }
  void set_health(std::int32_t health, std::int32_t buffer) {
    follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    follower().shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(buffer));
  }
  std::int32_t health() { return static_cast<std::int32_t>(*follower().health_state.known_value()); }
  std::int32_t buffer() { return static_cast<std::int32_t>(*follower().shield_state.known_value()); }
  auto collide(std::int32_t damage) {
    return cd::apply_type17_collision_damage(store, store.type_metadata[TYPE17], fx,
                                             cd::type17_collision_delivery(damage, FOLLOWER));
  }
};

TEST(Type17ImpactDamage, TheEnergyOfTheChangeOfVelocityAtMass100) {
  const struct {
    hover::RawVelocity before, after;
    std::uint32_t energy;
    std::int32_t damage;
  } cases[] = {
      {{0, 0, 0}, {8, 0, 0}, 0, 0},          // 64 >> 7 = 0
      {{0, 0, 0}, {32, 0, 0}, 800, 0},       // 8 × 100, below 1024
      {{0, 0, 0}, {40, 0, 0}, 1200, 1},      // 12 × 100
      {{40, 0, 0}, {0, 0, 0}, 1200, 1},      // the sign of the change does not count
      {{0, 100, 0}, {0, 0, 100}, 15600, 15}, // (10,000 + 10,000) >> 7 = 156
      {{32767, 0, 0}, {-32768, 0, 0}, 0, 0},  // the lane difference wraps to 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cd::type17_impact_damage(c.before, c.after, 100), (cd::Type17ImpactDamage{c.energy, c.damage}))
        << c.after[0] << "," << c.after[1] << "," << c.after[2];
  }
  // The largest push at the largest mass is saturated, not wrapped.
  const auto hardest = cd::type17_impact_damage({-16384, -16384, -16384}, {16383, 16383, 16383}, 0xFFFF);
  EXPECT_EQ(hardest.energy, 0xFFFFFFFFu);
  EXPECT_EQ(hardest.damage, 1'610'489'857);  // ((3 × 32767²) >> 7) × 65535 >> 10
}

TEST(Type17CollisionDamage, TheBufferTakesTheDamageBeforeTheHealth) {
  const struct {
    std::int32_t buffer;
    std::int32_t buffer_after, health_after, to_health;
  } cases[] = {
      {20, 0, 4990, 10},
      {50, 20, 5000, 0},
      {0, 0, 4970, 30},
  };
  for (const auto& c : cases) {
    CollisionWorld w;
    w.set_health(5000, c.buffer);
    const auto hurt = w.collide(30);
    ASSERT_TRUE(hurt) << c.buffer << ": " << cd::debug_text(hurt.error());
    EXPECT_EQ(hurt->filtered_damage, 30) << c.buffer;
    EXPECT_EQ(hurt->health_damage, c.to_health) << c.buffer;
    EXPECT_FALSE(hurt->death) << c.buffer;
    EXPECT_EQ(w.buffer(), c.buffer_after) << c.buffer;
    EXPECT_EQ(w.health(), c.health_after) << c.buffer;
  }
}

// A follower built as the shipped level builds it, from the type's record.
entity::Entity shipped_follower(const entity::EntityTypeRuntimeMetadata& shipped) {
  entity::Entity body;
  entity::spawn_instance_body(body, FOLLOWER, std::nullopt, &shipped, nullptr, CollisionWorld::TYPE17, {0x0A80, 0, 0x1480}, 0,
                              shipped.model_slots);
  entity::ground_family_births::prepare_fresh_type17_follower(body, shipped);
  return body;
}

// The follower as the shipped level builds it, from the type's record: the
// body carries the sound the record names for a generic hit (none), so the
// collision hurts it instead of stopping at the sound.
TEST(Type17CollisionDamage, TheShippedRecordsFollowerTakesTheCollisionWithoutAHitSound) {
  const entity::EntityTypeRuntimeMetadata shipped = testkit::intro2_type17_metadata();
  const entity::Entity body = shipped_follower(shipped);
  CollisionWorld w;
  w.store.type_metadata[CollisionWorld::TYPE17] = shipped;
  w.follower().checked_hit = body.checked_hit;
  w.follower().damage_profile = body.damage_profile;
  w.set_health(5000, 0);
  const std::size_t events = w.fx.events.size();
  const auto hurt = w.collide(30);
  ASSERT_TRUE(hurt) << cd::debug_text(hurt.error());
  EXPECT_EQ(hurt->health_damage, 30);
  EXPECT_EQ(w.health(), 4970);
  EXPECT_EQ(w.fx.events.size(), events) << "no hit sound queued";
}

// The same follower carries the default flags its type's record gives, which
// its standard death and its static contact read: with them unknown the Main
// Base's abort could not kill it.
TEST(Type17CollisionDamage, TheShippedRecordsFollowerCarriesItsRecordsDefaultFlags) {
  const entity::EntityTypeRuntimeMetadata shipped = testkit::intro2_type17_metadata();
  const entity::Entity body = shipped_follower(shipped);
  ASSERT_NE(body.effective_flags.known_value(), nullptr);
  EXPECT_EQ(*body.effective_flags.known_value(), actor_standard_death_live::TYPE17_STATE_POLICY);
}

TEST(Type17CollisionDamage, ALethalCollisionKillsEvenPastZero) {
  for (const std::int32_t health : {30, 10}) {  // exactly spent, and overkill
    CollisionWorld w;
    w.set_health(health, 0);
    const auto hurt = w.collide(30);
    ASSERT_TRUE(hurt) << health << ": " << cd::debug_text(hurt.error());
    ASSERT_TRUE(hurt->death) << health;
    EXPECT_EQ(hurt->death->entity_id, FOLLOWER);
    EXPECT_EQ(w.health(), 0) << health;
    EXPECT_EQ(w.follower().state_flags.value & 0x4000, 0x4000u) << health;
    EXPECT_FLOAT_EQ(w.follower().velocity[1], 1.953125f) << health;
  }
  // Health at the bottom of its range: the subtraction saturates and kills.
  CollisionWorld w;
  w.set_health(std::numeric_limits<std::int32_t>::min() + 5, 0);
  const auto hurt = w.collide(30);
  ASSERT_TRUE(hurt) << cd::debug_text(hurt.error());
  EXPECT_TRUE(hurt->death);
}

TEST(Type17CollisionDamage, AnActorAlreadyDyingLosesOnlyItsBuffer) {
  CollisionWorld w;
  w.set_health(700, 20);
  w.follower().state_flags.value |= 0x4000;
  const auto hurt = w.collide(30);
  ASSERT_TRUE(hurt) << cd::debug_text(hurt.error());
  EXPECT_EQ(*hurt, (cd::Type17CollisionDamageResult{std::nullopt, 30, 10}));
  EXPECT_EQ(w.buffer(), 0);
  EXPECT_EQ(w.health(), 700);
}

TEST(Type17CollisionDamage, ALethalCollisionThatCannotDieChangesNothing) {
  // A death attachment refuses the death: the collision is refused before it
  // hurts, instead of leaving the actor alive with no health.
  CollisionWorld w;
  w.set_health(10, 5);
  w.follower().checked_hit.sound_attachment_state = 2;
  const entity::Entity before = w.follower();
  const auto hurt = w.collide(30);
  ASSERT_FALSE(hurt);
  EXPECT_EQ(hurt.error().block.kind, BK::RuntimeMismatch);
  EXPECT_EQ(hurt.error().block.name, "death attachment");
  EXPECT_EQ(hurt.error().phase, Phase::Death);
  EXPECT_FALSE(hurt.error().committed_prefix);
  EXPECT_EQ(w.follower(), before);
  EXPECT_TRUE(w.fx.emitted_sounds.empty());
  // The same attachment does not stop a collision it survives.
  w.set_health(5000, 0);
  const auto survived = w.collide(30);
  ASSERT_TRUE(survived) << cd::debug_text(survived.error());
  EXPECT_EQ(w.health(), 4970);
}

TEST(Type17CollisionDamage, RefusalsChangeNothing) {
  const struct {
    const char* what;
    void (*change)(CollisionWorld&);
    checked_damage::DamageDeliveryRecord (*delivery)();
    BK kind;
    Phase phase;
    std::uint32_t address;
  } cases[] = {
      {"channel 2", [](CollisionWorld&) {},
       [] { return checked_damage::DamageDeliveryRecord{{{2, 0}, {30, 0}}, 17, FOLLOWER}; }, BK::UnexpectedDelivery,
       Phase::Admission, 0},
      {"another source type", [](CollisionWorld&) {},
       [] { return checked_damage::DamageDeliveryRecord{{{1, 0}, {30, 0}}, 46, FOLLOWER}; }, BK::UnexpectedDelivery,
       Phase::Admission, 0},
      {"a later world", [](CollisionWorld& w) { w.store.fresh_level_one_construction = false; },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::UnauthenticatedEntity, Phase::Admission, 0},
      {"spawn 21", [](CollisionWorld& w) { w.follower().authored_spawn_index = 21; },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::UnauthenticatedEntity, Phase::Admission, 0},
      {"bit 15 clear", [](CollisionWorld& w) { w.follower().state_flags.value &= ~0x8000u; },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RuntimeUnresolved, Phase::Admission, 0},
      {"another profile", [](CollisionWorld& w) { (*w.follower().damage_profile)[7] = 128; },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RuntimeMismatch, Phase::Filter, 0},
      {"a damage modifier",
       [](CollisionWorld& w) { w.follower().checked_hit.damage_modifier = ecs::RetailOptional<std::uint32_t>::known(0x421910); },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::UnsupportedCallback, Phase::Modifier, 0x421910},
      {"a peer's actor", [](CollisionWorld& w) { w.follower().state_flags.value |= 0x80000000u; },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RemoteOwned, Phase::RemoteOwner, 0},
      {"a buffer not known",
       [](CollisionWorld& w) { w.follower().shield_state = ecs::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RuntimeUnresolved, Phase::Buffer, 0},
      {"a hit sound the record does not have",
       [](CollisionWorld& w) { w.follower().checked_hit.generic_hit_sound = ecs::RetailOptional<std::uint16_t>::known(95); },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RuntimeMismatch, Phase::HitSound, 0},
      {"a hit callback",
       [](CollisionWorld& w) { w.follower().checked_hit.generic_hit_callback = ecs::RetailOptional<std::uint32_t>::known(0x4C7B28); },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::UnsupportedCallback, Phase::HitCallback, 0x4C7B28},
      {"a health not known",
       [](CollisionWorld& w) { w.follower().health_state = ecs::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       [] { return cd::type17_collision_delivery(30, FOLLOWER); }, BK::RuntimeUnresolved, Phase::Health, 0},
  };
  for (const auto& c : cases) {
    CollisionWorld w;
    w.set_health(5000, 20);
    c.change(w);
    const entity::Entity before = w.follower();
    const auto hurt = cd::apply_type17_collision_damage(w.store, w.store.type_metadata[testkit::Type17World::TYPE17],
                                                        w.fx, c.delivery());
    ASSERT_FALSE(hurt) << c.what;
    EXPECT_EQ(hurt.error().block.kind, c.kind) << c.what << ": " << cd::debug_text(hurt.error());
    EXPECT_EQ(hurt.error().phase, c.phase) << c.what;
    EXPECT_EQ(hurt.error().block.address, c.address) << c.what;
    EXPECT_FALSE(hurt.error().committed_prefix) << c.what;
    EXPECT_EQ(w.follower(), before) << c.what;
  }
  // A target that is gone, and a push too soft to hurt, take nothing.
  CollisionWorld w;
  const entity::Entity before = w.follower();
  EXPECT_EQ(w.collide(0).value(), cd::Type17CollisionDamageResult{});
  EXPECT_EQ(cd::apply_type17_collision_damage(w.store, w.store.type_metadata[testkit::Type17World::TYPE17], w.fx,
                                              cd::type17_collision_delivery(30, 99))
                .value(),
            cd::Type17CollisionDamageResult{});
  EXPECT_EQ(w.follower(), before);
}

}  // namespace
}  // namespace qel_game::intro2_type17::type17_collision_damage_test
