/*
 * Sends single particle impacts through deliver_intro2_impact and checks which steps each one ends
 * in and what outcome a step carries. DeliveryWorld adds an actor task scheduler to the meteor
 * world and fills in the delivery's arguments; hit and spore build the impacts, and kinds reduces
 * a delivery to its step kinds for comparison. The table tests build a new world for each row, so
 * no row sees the changes of the one before. Meteor tests call held_meteor first, because the
 * delivery needs the meteor's owner in the scheduler.
 */
#include "qel_game/families/common/intro2_hit_delivery.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/meteor_world.hpp"

namespace qel_game::intro2_hit_delivery::intro2_hit_delivery_test {

namespace sched = specialized_actor_task_production;
using entity::Entity;
using K = Intro2ImpactStepKind;
using world_fx::ParticleEntityImpact;

constexpr std::uint8_t SPORE_CLASS = 5;  // the infecting routine
constexpr std::uint8_t CURE_CLASS = 6;   // the cleansing routine
constexpr std::uint8_t BLOB_CLASS = 85;  // a static-route class
constexpr std::uint8_t SHELL_CLASS = 4;
constexpr std::uint32_t TARGET = 20;
constexpr std::uint32_t SHOOTER = 3;
// Bit 13 of the meteor's state flags, 0x2000. The refusal test compares it before and after a
// delivery to see whether the model switch took place.
constexpr std::uint32_t INFECTED_MODEL_BIT = 1u << 13;

// Two schedulers meet here: the inherited one goes to the delivery as static_damage, while tasks
// holds the actor owners. A meteor hit is refused with Owner when tasks has no entry for it.
struct DeliveryWorld : testkit::MeteorWorld {
  sched::SpecializedActorTaskScheduler tasks;

  Entity& add(std::uint32_t id, std::uint32_t type) { return plain_actor(id, type, 0x8000); }
  // A meteor held by the scheduler, rolling.
  Intro2MeteorOwner held_meteor() {
    const Intro2MeteorOwner owner = publish(intro2_meteors::meteor_bit::BEHAVIOR_ENABLE);
    meteor().damage_profile = intro2_meteors::METEOR_DAMAGE_PROFILE.words();
    // The scheduler gets the same owner value that is returned, so a test can compare it with the
    // owner in the applied report.
    tasks.owners.push_back(
        sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::Intro2Meteor>(owner));
    return owner;
  }
  Intro2EntityImpactDelivery deliver(const ParticleEntityImpact& impact) {
    return deliver_intro2_impact({.store = store,
                                  .cache = cache,
                                  .fx = fx,
                                  .static_damage = scheduler,
                                  .scheduler = tasks,
                                  .tick = 9,
                                  .publishers = testkit::refusing_death_publishers()},
                                 impact, shipped_intro2_hit_families());
  }
};

// A hit of `particle_class` on `target` carrying `packet`, on behalf of the
// shooter when `owned`.
ParticleEntityImpact hit(std::uint8_t particle_class, std::uint32_t target, const damage::DamagePacket& packet,
                         bool owned = true) {
  ParticleEntityImpact impact;
  // An owned hit has tag 1, owner 3 and flags 1 | 9 << 8, which is 0x901; an unowned one has tag
  // 0, owner 0 and flags 1. That difference alone turns a shell on type 200 from FixedActorDamage
  // into BirthProvenanceUnavailable.
  impact.damage_tag = owned ? 1 : 0;
  impact.owner_id = owned ? SHOOTER : 0;
  impact.target = target;
  impact.source_class = particle_class;
  impact.set_packet(packet);
  impact.flags = owned ? 1u | 9u << 8 : 1u;
  return impact;
}
// The default of 2000 is an amount the meteor route takes, while 1999 is refused as a packet
// mismatch. Spores are unowned, so the infection route has to work without a shooter.
ParticleEntityImpact spore(std::uint32_t target, std::int32_t amount = 2000) {
  return hit(SPORE_CLASS, target, {{6, 0}, {amount, 0}}, false);
}

std::vector<K> kinds(const Intro2EntityImpactDelivery& d) {
  std::vector<K> out;
  // Keeps the order of the steps, which matters for a spore on a base: InfectedModel has to come
  // before FixedActorDamage.
  for (const auto& s : d.steps) out.push_back(s.kind);
  return out;
}

TEST(Intro2HitDelivery, EachHitEndsInItsSteps) {
  struct Case {
    const char* what;
    std::uint32_t target_type;
    ParticleEntityImpact impact;
    std::vector<K> steps;
  };
  // An ordinary owned shell with only its damage tag replaced. Its target is type 16, which would
  // otherwise end in Type16Damage, so Suppressed shows that the tag overrules the family.
  ParticleEntityImpact no_damage = hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}});
  no_damage.damage_tag = ParticleEntityImpact::NO_DAMAGE;
  const Case cases[] = {
      {"a hit without damage", 16, no_damage, {K::Suppressed}},
      {"a static-route blob on a type-122 actor",
       122,
       hit(BLOB_CLASS, TARGET, {{2, 0}, {500, 0}}),
       {K::Type13StaticDamage}},
      {"a cure no family takes", 200, hit(CURE_CLASS, TARGET, {{2, 0}, {1000, 0}}, false), {K::UnsupportedCuredTarget}},
      {"damage of no known source",
       200,
       hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}}, false),
       {K::BirthProvenanceUnavailable}},
      {"an owned shell no family takes", 200, hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}}), {K::FixedActorDamage}},
      {"a spore on a base", 69, spore(TARGET), {K::InfectedModel, K::FixedActorDamage}},
      {"anything on a type-57 flyer", 57, hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}}), {K::Type57Damage}},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    w.add(TARGET, c.target_type);
    EXPECT_EQ(kinds(w.deliver(c.impact)), c.steps) << c.what;
  }
}

// A shell on an actor of a family the scene holds is that family's hit,
// whatever the family answers (here the actors are bare, and most handlers
// refuse them before any change); an actor none of them takes gets the base
// and factory damage, which cannot read a type the store has no record of.
TEST(Intro2HitDelivery, AShellOnAFamilysActorIsThatFamilysHit) {
  struct Case {
    std::uint32_t target_type;
    K step;
  };
  const Case cases[] = {
      {102, K::GunTurretDamage}, {10, K::Type10Damage},  {26, K::Type26Damage},    {16, K::Type16Damage},
      {58, K::Type58Damage},     {66, K::Type66Damage},  {94, K::Type94Damage},    {200, K::FixedActorDamage},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    w.add(TARGET, c.target_type);
    const Intro2EntityImpactDelivery d = w.deliver(hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}}));
    EXPECT_EQ(kinds(d), std::vector<K>{c.step}) << c.target_type << ": " << debug_text(d);
    // Type 200 is the row no family takes. Its full text is pinned so that the step is known to
    // have ended as Unresolved and not as applied damage.
    if (c.step == K::FixedActorDamage) {
      EXPECT_EQ(debug_text(d), "target 20: FixedActorDamage(Unresolved { target_id: 20, reason: target type 200 })");
    }
  }
}

TEST(Intro2HitDelivery, AStaticRouteHitOnAnotherFamilyIsUnsupported) {
  DeliveryWorld w;
  w.add(TARGET, 122);
  const Intro2EntityImpactDelivery d = w.deliver(hit(BLOB_CLASS, TARGET, {{2, 0}, {500, 0}}));
  // at throws when there is no step, and std::get throws when the step holds another outcome type,
  // so a wrong route fails here before the block is read.
  const auto& outcome = std::get<Intro2Type13StaticOutcome>(d.steps.at(0).outcome);
  ASSERT_NE(outcome.block(), nullptr);
  EXPECT_EQ(outcome.block()->reason.kind, Intro2Type13StaticBlock::Kind::UnsupportedStaticRouteTarget);
  EXPECT_EQ(outcome.block()->reason.entity_type, 122u);
  EXPECT_FALSE(outcome.block()->committed_prefix);
  EXPECT_EQ(debug_text(d),
            "target 20: Type13StaticDamage(Blocked(UnsupportedStaticRouteTarget type 122, committed false))");
}

TEST(Intro2HitDelivery, AType57HitWithoutProvenanceIsRefusedFirst) {
  DeliveryWorld w;
  w.add(TARGET, 57);
  const auto d = w.deliver(hit(SHELL_CLASS, TARGET, {{2, 0}, {500, 0}}, false));
  // On type 200 the same unowned shell ends in a BirthProvenanceUnavailable step. Here the refusal
  // is carried by the family's own outcome, with its reason as text.
  const auto& outcome = std::get<FamilyHitOutcome>(d.steps.at(0).outcome);
  ASSERT_NE(outcome.block(), nullptr);
  EXPECT_EQ(outcome.block()->reason.text, "particle provenance");
}

TEST(Intro2HitDelivery, ASporeOnAMeteorChecksItsPacketOwnerAndState) {
  using Kind = Intro2MeteorInfectedHitBlock::Kind;
  // spoil breaks one condition of an otherwise good hit, and amount covers the packet. The last
  // row is the one refused after part of the work is done, hence its committed flag.
  struct Case {
    const char* what;
    std::function<void(DeliveryWorld&)> spoil;
    std::int32_t amount;
    Kind reason;
    bool committed;
  };
  const Case cases[] = {
      {"amount 1999", [](DeliveryWorld&) {}, 1999, Kind::Packet, false},
      {"no scheduler owner", [](DeliveryWorld& w) { w.tasks.owners.clear(); }, 2000, Kind::Owner, false},
      {"no behaviour",
       [](DeliveryWorld& w) {
         // Known to be absent, which is not the same as unknown: the field has a value, and that
         // value is nullopt.
         w.meteor().behavior_context = decltype(w.meteor().behavior_context)::known(std::nullopt);
       },
       2000, Kind::Owner, false},
      {"dying", [](DeliveryWorld& w) { w.meteor().state_flags.value |= 1u << 14; }, 2000, Kind::Owner, false},
      {"a capability", [](DeliveryWorld& w) { w.meteor().capability_flags = 8; }, 2000, Kind::Metadata, false},
      {"reaction bits unknown", [](DeliveryWorld& w) { w.meteor().state_flags.known_mask &= ~(1u << 26); }, 2000,
       Kind::Runtime, true},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    w.held_meteor();
    // Has to follow held_meteor, since the spoilers edit the published meteor or its scheduler
    // entry, and has to precede the read of the model bit, since some of them change the state
    // flags.
    c.spoil(w);
    const std::uint32_t model_bit_before = w.meteor().state_flags.value & INFECTED_MODEL_BIT;
    const auto d = w.deliver(spore(testkit::METEOR_ID, c.amount));
    // An ASSERT, because it proves that there is exactly one step, and the steps[0] below relies
    // on that.
    ASSERT_EQ(kinds(d), std::vector<K>{K::MeteorInfectedDamage}) << c.what;
    const auto& outcome = std::get<Intro2MeteorInfectedOutcome>(d.steps[0].outcome);
    ASSERT_NE(outcome.block(), nullptr) << c.what;
    EXPECT_EQ(outcome.block()->reason.kind, c.reason) << c.what;
    EXPECT_EQ(outcome.block()->committed_prefix, c.committed) << c.what;
    // Only a refusal after the model switch leaves the infected model on.
    EXPECT_EQ((w.meteor().state_flags.value & INFECTED_MODEL_BIT) != model_bit_before, c.committed) << c.what;
  }
}

TEST(Intro2HitDelivery, ASporeOnARollingMeteorInfectsItHarmlessly) {
  DeliveryWorld w;
  const Intro2MeteorOwner owner = w.held_meteor();
  const auto d = w.deliver(spore(testkit::METEOR_ID));
  const auto& outcome = std::get<Intro2MeteorInfectedOutcome>(d.steps.at(0).outcome);
  ASSERT_TRUE(outcome.is_applied()) << debug_text(d);
  const auto& applied = std::get<Intro2MeteorInfectedOutcome::Applied>(outcome.end).report;
  EXPECT_EQ(applied.owner, owner);
  // The hit counts as applied although no damage gets through: a packet of 2000 goes in, the
  // filtered amount is 0 and the health stays known at 100.
  EXPECT_EQ(applied.filtered_damage_raw, 0);
  EXPECT_EQ(w.meteor().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(100));
}

}  // namespace qel_game::intro2_hit_delivery::intro2_hit_delivery_test
