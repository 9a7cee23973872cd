#include "qel_game/families/ordinary_type47/hit_rules.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/family_hit_rules.hpp"

namespace qel_game::ordinary_type47::hit_rules_test {
namespace {

namespace sched = specialized_actor_task_production;
using entity::Entity;
using playing_hits::HitAnswer;
using playing_hits::HitStep;

constexpr std::uint32_t GUNNER = 7;

// The first world's gunner at spawn 12 with 60 health behind a buffer of 30,
// and the scheduler that holds its owners.
struct HitWorld : test_gunner::LevelOneGunnerWorld {
  sched::SpecializedActorTaskScheduler scheduler;
  testkit::NoFamilyHitRules inner;
  Type47HitRules rules{inner, {.store = store, .fx = fx, .scheduler = scheduler, .tick = 77, .verbose = false}};

  HitWorld() : LevelOneGunnerWorld(GUNNER) {
    Entity& e = *store.find_entity(GUNNER);
    e.damage_profile = std::array<std::uint32_t, 14>{0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 256, 256};
    e.shield_state = decltype(e.shield_state)::known(30);
    e.health_state = decltype(e.health_state)::known(60);
    e.state_flags.value |= 0x8000;
    e.checked_hit.accepted_hit_sound = decltype(e.checked_hit.accepted_hit_sound)::known(std::nullopt);
  }
  static world_fx::ParticleEntityImpact impact_on(std::uint32_t target, std::int32_t amount) {
    world_fx::ParticleEntityImpact hit;
    hit.damage_tag = 1;
    hit.target = target;
    hit.flags = 1 | 46u << 8;
    hit.source_class = 0;
    hit.set_packet({{1, 1}, {amount, 0}});
    hit.velocity_raw = {0x100, 0, 0};
    return hit;
  }
  HitAnswer offer(HitStep step, std::uint32_t target, std::int32_t amount) {
    const world_fx::ParticleEntityImpact hit = impact_on(target, amount);
    return rules.offer(step, hit, hit.damage_delivery_record());
  }
};

TEST(Type47HitRules, ALethalHitHandsTheDyingOwnerToTheScheduler) {
  HitWorld w;
  EXPECT_EQ(w.offer(HitStep::Type47Impact, GUNNER, 100).kind, HitAnswer::Kind::Taken);
  EXPECT_EQ(w.store.find_entity(GUNNER)->checked_hit.last_hit_tick, 77u) << "the frame's tick stamps the hit";
  EXPECT_NE(w.offer(HitStep::Type47Reaction, GUNNER, 100).kind, HitAnswer::Kind::Declined);
  const HitAnswer damage = w.offer(HitStep::Type47CheckedDamage, GUNNER, 100);
  ASSERT_EQ(damage.kind, HitAnswer::Kind::Taken) << damage.text;
  EXPECT_EQ(damage.text, "Lethal(registered)");
  ASSERT_EQ(w.scheduler.owners.size(), 1u);
  EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), sched::SpecializedActorTaskFamily::Type47CommonDying);
  EXPECT_EQ(w.scheduler.owners.begin()->entity_id(), GUNNER);
  EXPECT_EQ(w.inner.offers, 0);
}

TEST(Type47HitRules, ASurvivorStaysAndOtherTargetsAndStepsGoToTheWrappedRules) {
  HitWorld w;
  const HitAnswer damage = w.offer(HitStep::Type47CheckedDamage, GUNNER, 20);
  EXPECT_EQ(damage.kind, HitAnswer::Kind::Taken) << damage.text;
  EXPECT_TRUE(w.scheduler.owners.empty());
  EXPECT_EQ(w.offer(HitStep::Type47Impact, 99, 20).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(w.offer(HitStep::Type47CheckedDamage, 99, 20).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(w.offer(HitStep::PlayerReaction, GUNNER, 20).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(w.inner.offers, 3);
}

TEST(Type47HitRules, TheImpactStrengthSumsTheFirstTwoDamageChannels) {
  struct Case {
    damage::DamagePacket packet;
    std::int32_t strength;
  };
  for (const Case& c : {Case{{{1, 2}, {100, 30}}, 130}, Case{{{1, 6}, {100, 30}}, 100}, Case{{{0, 3}, {5, 5}}, 0}}) {
    EXPECT_EQ(type47_impact_strength(c.packet), c.strength) << c.packet.channels[0] << " " << c.packet.channels[1];
  }
}

}  // namespace
}  // namespace qel_game::ordinary_type47::hit_rules_test
