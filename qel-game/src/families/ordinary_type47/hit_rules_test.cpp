#include "qel_game/families/ordinary_type47/hit_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/families/common/intro2_hit_delivery.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/ordinary_type47/state_bits.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/family_hit_rules.hpp"
#include "testkit/extent_models.hpp"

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

  HitWorld() : LevelOneGunnerWorld(GUNNER) { make_hittable(*store.find_entity(GUNNER)); }
  // 60 health behind a buffer of 30, every channel but the first seven whole.
  static void make_hittable(Entity& e) {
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

// The same gunner hit in the opening scene, whose delivery offers a hit no
// family took to the gunners' three steps.
struct OpeningHitWorld : HitWorld {
  resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
  static_damage::StaticDamageScheduler static_damage;

  intro2_hit_delivery::Intro2EntityImpactDelivery deliver(std::int32_t amount, std::uint32_t target = GUNNER) {
    return intro2_hit_delivery::deliver_intro2_impact({.store = store,
                                                       .cache = cache,
                                                       .fx = fx,
                                                       .static_damage = static_damage,
                                                       .scheduler = scheduler,
                                                       .tick = 77,
                                                       .publishers = testkit::refusing_death_publishers()},
                                                      impact_on(target, amount),
                                                      intro2_hit_delivery::shipped_intro2_hit_families());
  }
  Entity& gunner(std::uint32_t id = GUNNER) { return *store.find_entity(id); }
};

using StepKind = intro2_hit_delivery::Intro2ImpactStepKind;

std::vector<StepKind> step_kinds(const intro2_hit_delivery::Intro2EntityImpactDelivery& d) {
  std::vector<StepKind> out;
  for (const auto& s : d.steps) out.push_back(s.kind);
  return out;
}
std::string step_text(const intro2_hit_delivery::Intro2EntityImpactDelivery& d, StepKind kind) {
  for (const auto& s : d.steps) {
    if (s.kind == kind) {
      const auto* text = std::get_if<std::string>(&s.outcome);
      return text != nullptr ? *text : std::string("(not text)");
    }
  }
  return "(absent)";
}

// A killed gunner takes its own dying owner in the opening scene as in play;
// only an owner of another family standing on the gunner refuses it, and the
// refusal is recorded before the step that raised it.
TEST(Type47OpeningHits, EachStepIsRecordedAndAKilledGunnerTakesItsDyingOwner) {
  using Family = sched::SpecializedActorTaskFamily;
  struct Case {
    const char* what;
    bool dying;
    bool other_owner;
    std::int32_t amount;
    std::vector<StepKind> steps;
    std::string reselection;  // the start of its text
    std::string damage;
    std::optional<Family> owner;
  };
  const std::vector<Case> cases = {
      {"the buffer takes a light hit",
       false,
       false,
       20,
       {StepKind::Type47Reselection, StepKind::Type47Impulse, StepKind::Type47Damage},
       "GuardPublished",
       "Survived",
       std::nullopt},
      {"a heavy hit kills, and the gunner's own dying takes it",
       false,
       false,
       100,
       {StepKind::Type47Reselection, StepKind::Type47Impulse, StepKind::Type47Damage},
       "GuardPublished",
       "Lethal(7)",
       Family::Type47CommonDying},
      {"a dying gunner turns to its dying before the push",
       true,
       false,
       20,
       {StepKind::Type47Reselection, StepKind::Type47Impulse, StepKind::Type47Damage},
       "Class12Published",
       "AlreadyDying",
       Family::Type47CommonDying},
      {"another family's owner on the gunner refuses its dying",
       false,
       true,
       100,
       {StepKind::Type47Reselection, StepKind::Type47Impulse, StepKind::DeathRegistrationRejected,
        StepKind::Type47Damage},
       "GuardPublished",
       "Lethal(7)",
       Family::Intro2Meteor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpeningHitWorld w;
    if (c.dying) w.gunner().state_flags.value |= state_bits::DYING;
    if (c.other_owner) {
      w.scheduler.owners.push_back(
          sched::SpecializedActorTaskOwner::make<Family::Intro2Meteor>(Intro2MeteorOwner{.entity_id = GUNNER}));
    }
    const auto delivery = w.deliver(c.amount);
    EXPECT_EQ(step_kinds(delivery), c.steps) << intro2_hit_delivery::debug_text(delivery);
    EXPECT_EQ(step_text(delivery, StepKind::Type47Reselection).rfind(c.reselection, 0), 0u)
        << step_text(delivery, StepKind::Type47Reselection);
    EXPECT_EQ(step_text(delivery, StepKind::Type47Damage).rfind(c.damage, 0), 0u)
        << step_text(delivery, StepKind::Type47Damage);
    EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, 77u);
    ASSERT_EQ(w.scheduler.owners.size(), c.owner ? 1u : 0u);
    if (!c.owner) continue;
    EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), *c.owner);
    EXPECT_EQ(w.scheduler.owners.begin()->entity_id(), GUNNER);
    EXPECT_NE(w.gunner().state_flags.value & state_bits::DYING, 0u);
  }
}

// Beside the first world's gunner, an authored gunner of the opening (its
// construction record kept), its type as the level's loading states it.
struct AuthoredOpeningHitWorld : OpeningHitWorld {
  static constexpr std::uint32_t AUTHORED = 8;
  AuthoredOpeningHitWorld() {
    store.fresh_level_one_construction = false;
    store.type_metadata[47] = test_gunner::dying_type();
    entity::ground_family_births::state_ground_family_types(store.type_metadata);
    test_gunner::add_authored_gunner(store, store.type_metadata[47], terrain, fx, AUTHORED, 4, 0x6D80, 0x5A80);
    make_hittable(gunner(AUTHORED));
  }
};

// Its scheduler owner, as the level's birth adopts it.
void adopt_authored_gunner(AuthoredOpeningHitWorld& w) {
  auto owner = intro2_type47::adopt_intro2_type47(w.store, w.gunner(AuthoredOpeningHitWorld::AUTHORED));
  if (!owner) throw std::logic_error("the authored gunner is adopted");
  w.scheduler.owners.push_back(
      sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::Intro2Type47Scheduler>(
          std::move(*owner)));
}

// A hit in the opening on an authored gunner, which keeps its construction
// record, is the gunner family's own hit: with its owner at rest a light hit
// hurts it and a heavy one kills it, the dying owner taking its place (the
// test's cache holds no models, so the follow-up that shows the hit is
// refused);
// without an owner its custody refuses the hit before any change.
TEST(Type47OpeningHits, AHitOnAnAuthoredGunnerIsItsFamilysOwnHit) {
  struct Case {
    const char* what;
    bool adopted;
    std::int32_t amount;
    std::string outcome;  // how the family's step begins
    std::optional<sched::SpecializedActorTaskFamily> owner;
  };
  const std::vector<Case> cases = {
      {"the buffer takes a light hit", true, 20,
       "NativeType47Damage(Blocked(Runtime(\"accepted-hit model extent\"), committed true))",
       sched::SpecializedActorTaskFamily::Intro2Type47Scheduler},
      {"a heavy hit kills, and the gunner's dying is the common dying", true, 100,
       "NativeType47Damage(Blocked(Runtime(\"accepted-hit model extent\"), committed true))",
       sched::SpecializedActorTaskFamily::Intro2CommonDying},
      {"no owner holds the gunner", false, 100,
       "NativeType47Damage(Blocked(Runtime(\"completed native allocation/task custody\"), committed false))", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuthoredOpeningHitWorld w;
    if (c.adopted) adopt_authored_gunner(w);
    constexpr std::uint32_t ID = AuthoredOpeningHitWorld::AUTHORED;
    const std::uint32_t stamp_before = w.gunner(ID).checked_hit.last_hit_tick;
    const auto delivery = w.deliver(c.amount, ID);
    EXPECT_EQ(step_kinds(delivery), std::vector{StepKind::NativeType47Damage})
        << intro2_hit_delivery::debug_text(delivery);
    EXPECT_NE(intro2_hit_delivery::debug_text(delivery).find(c.outcome), std::string::npos)
        << intro2_hit_delivery::debug_text(delivery);
    ASSERT_EQ(w.scheduler.owners.size(), c.owner ? 1u : 0u);
    if (!c.owner) {
      EXPECT_EQ(w.gunner(ID).checked_hit.last_hit_tick, stamp_before);
      continue;
    }
    EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), *c.owner);
    EXPECT_EQ(w.scheduler.owners.begin()->entity_id(), ID);
  }
}

// The same gunner shot at in play: the actors' routing hands the shot to the
// gunner's own hit.
struct AuthoredPlayingHitWorld : AuthoredOpeningHitWorld {
  AuthoredPlayingHitWorld() { adopt_authored_gunner(*this); }
  std::optional<shared_actor_impact::SharedActorImpactOutcome> shoot(std::int32_t amount) {
    const world_fx::ParticleEntityImpact hit = impact_on(AUTHORED, amount);
    return shared_actor_impact::apply_playing_actor_particle_hit(
        {.cache = cache,
         .store = store,
         .fx = fx,
         .scheduler = scheduler,
         .publishers = testkit::refusing_death_publishers(),
         .static_damage = &static_damage,
         .stamp = 77},
        hit, shared_actor_impact::shipped_actor_hit_families());
  }
};

// The shot is pushed through every step to its damage; the test's cache holds
// no models, so the follow-up that shows an accepted hit is the one refused.
TEST(Type47PlayingHits, TheCraftsShotHurtsAnAuthoredGunnerAndAHeavyOneKillsIt) {
  struct Case {
    const char* what;
    std::int32_t amount;
    std::uint32_t buffer_after;
    bool death;
    sched::SpecializedActorTaskFamily owner;
  };
  const std::vector<Case> cases = {
      {"the buffer takes a light shot", 20, 10, false, sched::SpecializedActorTaskFamily::Intro2Type47Scheduler},
      {"a heavy shot kills, and the gunner's dying is the common dying", 100, 0, true,
       sched::SpecializedActorTaskFamily::Intro2CommonDying},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuthoredPlayingHitWorld w;
    constexpr std::uint32_t ID = AuthoredOpeningHitWorld::AUTHORED;
    const auto outcome = w.shoot(c.amount);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->variant, shared_actor_impact::HitVariant::Insect);
    EXPECT_NE(outcome->diagnostic().find("accepted-hit model"), std::string::npos) << outcome->diagnostic();
    EXPECT_EQ(w.gunner(ID).checked_hit.last_hit_tick, 77u);
    ASSERT_NE(w.gunner(ID).shield_state.known_value(), nullptr);
    EXPECT_EQ(*w.gunner(ID).shield_state.known_value(), c.buffer_after);
    ASSERT_EQ(w.scheduler.owners.size(), 1u);
    EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), c.owner);
    EXPECT_EQ(w.scheduler.owners.begin()->entity_id(), ID);
    EXPECT_EQ((w.gunner(ID).state_flags.value & state_bits::DYING) != 0, c.death);
  }
}

// With the gunner's models loaded the accepted hit is shown: the shot goes
// through to its end, and the burst of the accepted-hit model rises from the
// gunner, where the model's extent puts it (each test model's extent is its
// own number).
TEST(Type47PlayingHits, WithItsModelsLoadedTheAcceptedHitIsShownAtTheGunner) {
  AuthoredPlayingHitWorld w;
  w.cache = resource_cache::ResourceCache{testkit::extent_model_overlays(shared_type47::TYPE47_MODEL + 1)};
  constexpr std::uint32_t ID = AuthoredOpeningHitWorld::AUTHORED;
  Entity& gunner = w.gunner(ID);
  ASSERT_NE(gunner.capability_flags & 8u, 0u) << "the gunner shows its accepted hits";
  const std::uint64_t particles_before = w.fx.pool.live_count;
  const auto outcome = w.shoot(20);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->variant, shared_actor_impact::HitVariant::Insect);
  EXPECT_TRUE(outcome->applied()) << outcome->diagnostic();
  EXPECT_EQ(outcome->diagnostic().find("accepted-hit"), std::string::npos) << outcome->diagnostic();
  EXPECT_EQ(*w.gunner(ID).shield_state.known_value(), 10u);
  EXPECT_GT(w.fx.pool.live_count, particles_before) << "the burst was emitted";
  ASSERT_EQ(w.scheduler.owners.size(), 1u);
  EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), sched::SpecializedActorTaskFamily::Intro2Type47Scheduler);
}

TEST(Type47PlayingHits, AShotAtAGunnerWhoseRecordNoLongerHoldsLeavesItAsItWas) {
  AuthoredPlayingHitWorld w;
  constexpr std::uint32_t ID = AuthoredOpeningHitWorld::AUTHORED;
  w.gunner(ID).native_type47_construction->entity_id = ID + 1;
  const Entity before = w.gunner(ID);
  const auto outcome = w.shoot(100);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->variant, shared_actor_impact::HitVariant::Insect);
  EXPECT_FALSE(outcome->applied());
  EXPECT_NE(outcome->diagnostic().find("completed native allocation/task custody"), std::string::npos)
      << outcome->diagnostic();
  EXPECT_EQ(w.gunner(ID), before);
  ASSERT_EQ(w.scheduler.owners.size(), 1u);
  EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), sched::SpecializedActorTaskFamily::Intro2Type47Scheduler);
}

TEST(Type47OpeningHits, AStoppedReselectionOrPushEndsTheDeliveryBeforeTheDamage) {
  struct Case {
    const char* what;
    void (*spoil)(Entity&);
    std::vector<StepKind> steps;
    std::string last;  // the start of the last step's text
  };
  const std::vector<Case> cases = {
      {"no behaviour to end",
       [](Entity& e) { e.behavior_context = decltype(e.behavior_context)::known(std::nullopt); },
       {StepKind::Type47Reselection},
       "CurrentBehaviorContextAbsent"},
      {"the push's state unknown",
       [](Entity& e) { e.state_flags.known_mask &= ~state_bits::REMOTE; },
       {StepKind::Type47Reselection, StepKind::Type47Impulse},
       "StateFlagsUnresolved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpeningHitWorld w;
    c.spoil(w.gunner());
    const auto delivery = w.deliver(100);
    EXPECT_EQ(step_kinds(delivery), c.steps) << intro2_hit_delivery::debug_text(delivery);
    ASSERT_FALSE(delivery.steps.empty());
    const auto* last = std::get_if<std::string>(&delivery.steps.back().outcome);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->rfind(c.last, 0), 0u) << *last;
    EXPECT_EQ(w.gunner().health_state.known_value() ? *w.gunner().health_state.known_value() : 0u, 60u)
        << "no damage after a stop";
  }
}

}  // namespace
}  // namespace qel_game::ordinary_type47::hit_rules_test

namespace qel_game::ordinary_type47::hit_rules_test {
namespace {

// Fire burning on a gunner reaches its checked damage outside the particle's
// hit steps. A blow it outlives only hurts it; a lethal one kills it, and the
// scheduler holds its dying owner in place of its own, which plays the death
// out and removes it: the first world's gunner dies by its standard death
// into its own dying, a gunner of a cohort into the common dying. Without
// that a burnt gunner went on below nothing.
TEST(Type47DeathOutsideAHit, AGunnerBurntToDeathTakesItsDyingOwner) {
  using Family = sched::SpecializedActorTaskFamily;
  const auto burn = [](HitWorld& w, std::uint32_t id, std::int32_t amount) {
    playing_radial_services::ShippedPlayingRadialServices services(w.scheduler, w.store, w.fx);
    native_checked_damage::NativeActorDamageRequest request{};
    request.packet = {{1, 0}, {amount, 0}};
    request.source_type = 9;
    request.target_id = id;
    return playing_radial_services::apply_scheduled_native_checked_damage(services, w.scheduler, w.store, w.fx,
                                                                          request, 40, nullptr,
                                                                          sched::shipped_family_table());
  };
  struct Case {
    const char* what;
    bool cohort;
    std::int32_t amount;
    std::optional<Family> owner;  // none: it lives on under the owner it had
  };
  const std::vector<Case> cases = {
      {"the first world's gunner outlives a blow", false, 40, std::nullopt},
      {"the first world's gunner burnt to death", false, 100'000, Family::Type47CommonDying},
      {"a cohort's gunner outlives a blow", true, 40, std::nullopt},
      {"a cohort's gunner burnt to death", true, 100'000, Family::Intro2CommonDying},
  };
  const auto check = [&](const Case& c, HitWorld& w, std::uint32_t id) {
    const std::size_t owners_before = w.scheduler.owners.size();
    const auto burnt = burn(w, id, c.amount);
    ASSERT_TRUE(burnt) << static_cast<int>(burnt.error().phase);
    const Entity& gunner = *w.store.find_entity(id);
    const auto health = static_cast<std::int32_t>(*gunner.health_state.known_value());
    const bool dying = (gunner.state_flags.value & state_bits::DYING) != 0;
    if (!c.owner) {
      EXPECT_GT(health, 0);
      EXPECT_LT(health, 60) << "hurt";
      EXPECT_FALSE(dying);
      EXPECT_EQ(w.scheduler.owners.size(), owners_before);
      return;
    }
    EXPECT_LE(health, 0);
    EXPECT_TRUE(dying);
    ASSERT_EQ(w.scheduler.owners.size(), 1u);
    EXPECT_EQ(w.scheduler.owners.begin()->bare_family(), *c.owner);
    EXPECT_EQ(w.scheduler.owners.begin()->entity_id(), id);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cohort) {
      AuthoredPlayingHitWorld w;
      check(c, w, AuthoredOpeningHitWorld::AUTHORED);
    } else {
      HitWorld w;
      check(c, w, GUNNER);
    }
  }
}

}  // namespace
}  // namespace qel_game::ordinary_type47::hit_rules_test
