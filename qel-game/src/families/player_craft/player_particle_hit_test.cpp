#include "qel_game/families/player_craft/player_particle_hit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/attached_damage_paths.hpp"
#include "testkit/doubles/family_hit_rules.hpp"
#include "testkit/doubles/player_hit.hpp"

namespace qel_game::player_particle_hit::player_particle_hit_test {

using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using SwitchKind = PlayerModelSwitchHitOutcome::Kind;
using RouteKind = PlayerStaticRouteHitOutcome::Kind;
using BlockKind = PlayerParticleHitBlock::Kind;
using CheckedKind = player_hit::PlayerCheckedDamageOutcome::Kind;

constexpr std::uint32_t CRAFT = 7;
constexpr std::uint32_t OTHER = 9;
constexpr std::uint32_t CHECKED_BIT = 1u << 15;
constexpr std::uint32_t INFECTED_BIT = 1u << 13;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t REACTS = impact_reaction::IMPACT_REACTS_BIT;
constexpr std::uint32_t SUPPRESSED = impact_reaction::IMPACT_SUPPRESSED_BIT;
constexpr std::uint32_t REMOTE = 1u << 31;
constexpr std::uint16_t INFECT_CUE = 501;
constexpr std::uint16_t CURE_CUE = 502;
constexpr std::uint16_t ACCEPTED_HIT = 503;
constexpr std::uint8_t INFECTING_KIND = 5;
constexpr std::uint8_t CURING_KIND = 6;

// A Player Control craft whose profile passes every channel whole, that
// reacts to impacts with mass 64, with its four models, the player type's
// cues and a second, plain entity beside it.
struct HitWorld {
  entity::EntityManager store;
  player_hit::PlayerHullState hull;
  world_fx::WorldFx fx;
  player_hit::PlayerScreenState screen;
  testkit::FixedDyingModels models;
  testkit::RecordingHoldBodies holds;
  player_hit::PlayerHitContext hit{hull, fx, screen, 500, false, std::nullopt};
  PlayerParticleHitContext context{hit, models, holds};

  explicit HitWorld(std::int32_t health = 10000) {
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = entity::entity_type::PLAYER_CRAFT;
    craft.state_flags = {CHECKED_BIT | REACTS, 0xFFFFFFFFu};
    craft.mass = 64;
    craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    craft.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    std::array<std::uint32_t, 14> profile{};
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    craft.damage_profile = profile;
    craft.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(testkit::audited_context(24));
    craft.model_slots = {100, 101, 102, 103};
    craft.active_model = 100;
    craft.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(ACCEPTED_HIT);
    store.append_live_entity(craft);
    Entity other;
    other.id = OTHER;
    other.entity_type = 20;
    other.state_flags = {0, 0xFFFFFFFFu};
    store.append_live_entity(other);
    store.player_id = CRAFT;
    store.type_metadata.resize(47);
    store.type_metadata[46].death_alternate = {{.kind = 1, .alternate_class = 25}};
    store.type_metadata[46].infect_cue = entity::RetailOptional<std::uint16_t>::known(INFECT_CUE);
    store.type_metadata[46].cure_cue = entity::RetailOptional<std::uint16_t>::known(CURE_CUE);
    models.extents = {{101, 40}, {103, 60}};
    hull.health = health;
  }
  Entity& craft() { return *store.find_entity(CRAFT); }
  std::int32_t health() { return static_cast<std::int32_t>(*craft().health_state.known_value()); }
  std::vector<std::uint64_t> emitted() {
    std::vector<std::uint64_t> ids;
    for (const auto& sound : fx.take_emitted_sounds()) ids.push_back(sound.sound_id);
    return ids;
  }
};

world_fx::ParticleEntityImpact particle(std::uint8_t kind, damage::DamagePacket packet, std::uint32_t target = CRAFT) {
  world_fx::ParticleEntityImpact hit;
  hit.source_class = kind;
  hit.target = target;
  hit.damage_tag = 0;
  hit.set_packet(packet);
  hit.velocity_raw = {0x400, 0, 0};
  return hit;
}
world_fx::ParticleEntityImpact infecting() { return particle(INFECTING_KIND, {{6, 0}, {2000, 0}}); }
world_fx::ParticleEntityImpact curing() { return particle(CURING_KIND, {{2, 0}, {1000, 0}}); }
world_fx::ParticleEntityImpact switch_only(std::uint8_t kind) {
  world_fx::ParticleEntityImpact hit = particle(kind, {});
  hit.damage_tag = CONTACT_ONLY_HIT;
  hit.no_packet = 1;
  return hit;
}
// A blob of a static-route kind fired by entity 40 of type 12.
world_fx::ParticleEntityImpact blob(std::uint8_t kind, damage::DamagePacket packet) {
  world_fx::ParticleEntityImpact hit = particle(kind, packet);
  hit.damage_tag = 1;
  hit.owner_id = 40;
  hit.flags = 1 | 12u << 8;
  return hit;
}

TEST(ModelBits, InfectAndCure) {
  HitWorld w;
  // The craft is live: the type's infect cue, at the craft.
  const auto infected = apply_fun_00411250_infected_model_bit(w.store, CRAFT);
  ASSERT_TRUE(infected);
  EXPECT_EQ(*infected, (ModelSwitchCue{1, INFECT_CUE, w.craft().position_raw()}));
  EXPECT_TRUE(w.craft().state_flags.value & INFECTED_BIT);
  const auto cured = apply_fun_00411320_cured_model_bit(w.store, CRAFT);
  ASSERT_TRUE(cured);
  EXPECT_EQ(cured->sound_id, CURE_CUE);
  EXPECT_FALSE(w.craft().state_flags.value & INFECTED_BIT);

  // A dying entity is infected without a cue; no entity, nothing.
  w.craft().state_flags.value |= DYING_BIT;
  EXPECT_EQ(apply_fun_00411250_infected_model_bit(w.store, CRAFT)->tag, 0);
  EXPECT_EQ(apply_model_switch_particle_hit_prefix(w.store, 99, 1), std::nullopt);
  EXPECT_EQ(apply_model_switch_particle_hit_prefix(w.store, CRAFT, 0), std::nullopt);

  // A type whose cure cue is unresolved stays infected, with no cue.
  w.craft().state_flags.value |= INFECTED_BIT;
  w.store.type_metadata[46].cure_cue = entity::RetailOptional<std::uint16_t>::unresolved();
  EXPECT_EQ(apply_fun_00411320_cured_model_bit(w.store, CRAFT), std::nullopt);
  EXPECT_TRUE(w.craft().state_flags.value & INFECTED_BIT);
  // A type without metadata too.
  EXPECT_EQ(apply_fun_00411320_cured_model_bit(w.store, OTHER), std::nullopt);
}

TEST(PlayerModelSwitchHit, SwitchOnlyHitsChangeTheModelAndDealNoDamage) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint32_t state;
    std::uint8_t slot;
    std::vector<std::uint64_t> cue;
  };
  const Case cases[] = {
      {"infecting a live craft", INFECTING_KIND, 0, 2, {INFECT_CUE}},
      {"infecting a dying craft: no cue", INFECTING_KIND, DYING_BIT, 3, {}},
      {"curing an infected craft", CURING_KIND, INFECTED_BIT, 0, {CURE_CUE}},
      {"curing a dying infected craft", CURING_KIND, INFECTED_BIT | DYING_BIT, 1, {CURE_CUE}},
  };
  for (const Case& c : cases) {
    HitWorld w;
    w.craft().state_flags.value |= c.state;
    const auto out = apply_player_model_switch_particle_hit(w.store, switch_only(c.kind), w.context);
    ASSERT_EQ(out.kind, SwitchKind::NoPacket) << c.name << ": " << out.debug();
    EXPECT_EQ(out.entry, c.kind == INFECTING_KIND ? 1 : 2) << c.name;
    EXPECT_EQ(out.model_slot, c.slot) << c.name;
    EXPECT_EQ(w.craft().active_model, 100 + c.slot) << c.name;
    EXPECT_EQ(w.emitted(), c.cue) << c.name;
    EXPECT_EQ(w.health(), 10000) << c.name;
  }
}

TEST(PlayerModelSwitchHit, DamagingHitSwitchesKicksAndDamages) {
  HitWorld w;
  const auto out = apply_player_model_switch_particle_hit(w.store, curing(), w.context);
  ASSERT_EQ(out.kind, SwitchKind::Applied) << out.debug();
  EXPECT_EQ(out.entry, 2);
  EXPECT_EQ(out.model_slot, 0);
  EXPECT_EQ(out.checked.kind, CheckedKind::Applied);
  EXPECT_EQ(w.health(), 9000);
  EXPECT_EQ(w.hull.health, 9000);
  // The curing packet's 1,000 on channel 2 knocks the craft along its
  // flight: impulse (65,536 × 1,000) >> 16, 31 raw at 0x400.
  EXPECT_EQ(w.craft().velocity[0], 31.0f / 256.0f);

  // The infecting packet knocks nothing (channel 6), and a lethal one kills
  // into the infected dying model.
  HitWorld dying(2000);
  const auto lethal = apply_player_model_switch_particle_hit(dying.store, infecting(), dying.context);
  ASSERT_EQ(lethal.kind, SwitchKind::Applied) << lethal.debug();
  EXPECT_TRUE(lethal.checked.dying);
  EXPECT_EQ(lethal.model_slot, 3);
  EXPECT_EQ(dying.craft().active_model, 103);
  EXPECT_EQ(dying.craft().velocity[0], 0.0f);
}

TEST(PlayerModelSwitchHit, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    void (*arrange)(HitWorld&, world_fx::ParticleEntityImpact&);
    SwitchKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"another target", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.target = OTHER; },
       SwitchKind::NotApplicable, "NotApplicable"},
      {"a kind beyond the table", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.source_class = 200; },
       SwitchKind::NotApplicable, "NotApplicable"},
      {"contact without the switch flag",
       [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.damage_tag = CONTACT_ONLY_HIT; }, SwitchKind::Suppressed,
       "Suppressed"},
      {"a packet not its kind's", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.set_packet({{6, 0}, {2001, 0}}); },
       SwitchKind::Blocked, "Blocked(DeliveryStyle)"},
      {"no Player Control",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) {
         w.craft().behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::nullopt);
       },
       SwitchKind::Blocked, "Blocked(Style)"},
      {"model bits unknown", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().state_flags.known_mask &= ~DYING_BIT; },
       SwitchKind::Blocked, "Blocked(Runtime(model/impact bits))"},
      {"infect cue unresolved",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) {
         w.store.type_metadata[46].infect_cue = entity::RetailOptional<std::uint16_t>::unresolved();
       },
       SwitchKind::Blocked, "Blocked(Runtime(model-switch sound))"},
      {"no infected model", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().model_slots[2].reset(); },
       SwitchKind::Blocked, "Blocked(Runtime(selected model slot))"},
      {"remote ownership unknown", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().state_flags.known_mask &= ~REMOTE; },
       SwitchKind::Blocked, "Blocked(Runtime(network impact bit))"},
      {"a peer's craft", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().state_flags.value |= REMOTE; },
       SwitchKind::Blocked, "Blocked(Impact(NetworkRequest))"},
      {"no mass: refused before any damage is planned",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) {
         w.craft().mass = 0;
         w.craft().health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       SwitchKind::Blocked, "Blocked(Impact(ZeroMass))"},
      {"the hull out of step", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.hull.health = 1; },
       SwitchKind::Blocked, "Blocked(Checked(HullMismatch))"},
  };
  for (const Case& c : cases) {
    HitWorld w;
    world_fx::ParticleEntityImpact hit = infecting();
    c.arrange(w, hit);
    const Entity before = w.craft();
    const std::uint32_t draws = w.fx.random.state;
    const auto out = apply_player_model_switch_particle_hit(w.store, hit, w.context);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.debug(), c.text) << c.name;
    EXPECT_EQ(w.craft().state_flags, before.state_flags) << c.name;
    EXPECT_EQ(w.craft().active_model, before.active_model) << c.name;
    EXPECT_EQ(w.craft().health_state, before.health_state) << c.name;
    EXPECT_EQ(w.fx.random.state, draws) << c.name;
    EXPECT_TRUE(w.emitted().empty()) << c.name;
  }
}

TEST(PlayerStaticRouteHit, StaticRouteKnock) {
  EXPECT_EQ(static_route_knock({{1, 3}, {100, 50}}), 800);
  EXPECT_EQ(static_route_knock({{2, 1}, {500, 6000}}), 52000);
  EXPECT_EQ(static_route_knock({{0, 6}, {500, 6000}}), 0);
}

TEST(PlayerStaticRouteHit, AppliesTheHitWithItsSoundAndKick) {
  // 100 on channel 2 knocks, 1,000 on channel 6 does not.
  HitWorld w;
  const auto out = apply_player_static_route_particle_hit(w.store, blob(85, {{2, 6}, {100, 1000}}), w.context);
  ASSERT_EQ(out.kind, RouteKind::Applied) << out.debug();
  EXPECT_EQ(w.health(), 10000 - 1100);
  EXPECT_EQ(w.craft().checked_hit.last_hit_tick, 500u);
  const bool accepted_queued = std::ranges::any_of(w.fx.events, [](const world_fx::WorldEvent& e) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&e);
    return sound != nullptr && sound->sound_id == ACCEPTED_HIT;
  });
  EXPECT_TRUE(accepted_queued);
  // Knock 800: impulse (4,194,304 / 64 × 800) >> 16 = 800, along +x at
  // 0x400: 25 raw.
  EXPECT_EQ(w.craft().velocity[0], 25.0f / 256.0f);

  // A dying craft needs no accepted-hit sound and plays none.
  HitWorld dying;
  dying.craft().state_flags.value |= DYING_BIT;
  dying.hull.liveness = 1;
  dying.craft().behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(testkit::audited_context(25));
  dying.craft().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
  const auto wreck = apply_player_static_route_particle_hit(dying.store, blob(68, {{2, 6}, {2000, 2000}}), dying.context);
  EXPECT_EQ(wreck.kind, RouteKind::Applied) << wreck.debug();
  EXPECT_TRUE(dying.fx.events.empty());
}

TEST(PlayerStaticRouteHit, Refusals) {
  struct Case {
    const char* name;
    void (*arrange)(HitWorld&, world_fx::ParticleEntityImpact&);
    std::string text;
  };
  const Case cases[] = {
      {"not a static-route kind", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.source_class = 53; },
       "NotApplicable"},
      {"another target", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.target = OTHER; }, "NotApplicable"},
      {"an even hit kind", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.damage_tag = 0; },
       "Blocked(DeliveryStyle)"},
      {"not damaging", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.flags &= ~1u; }, "Blocked(DeliveryStyle)"},
      {"a contact", [](HitWorld&, world_fx::ParticleEntityImpact& h) { h.damage_tag = CONTACT_ONLY_HIT; },
       "Blocked(DeliveryStyle)"},
      {"impact bits unknown",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().state_flags.known_mask &= ~SUPPRESSED; },
       "Blocked(Runtime(dying/impact bits))"},
      {"accepted-hit sound unresolved",
       [](HitWorld& w, world_fx::ParticleEntityImpact&) {
         w.craft().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
       },
       "Blocked(Runtime(accepted-hit sound))"},
      {"no mass", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().mass = 0; }, "Blocked(Impact(ZeroMass))"},
      {"not checked", [](HitWorld& w, world_fx::ParticleEntityImpact&) { w.craft().state_flags.known_mask &= ~CHECKED_BIT; },
       "Blocked(Checked(Runtime(checked-damage bit)))"},
  };
  for (const Case& c : cases) {
    HitWorld w;
    world_fx::ParticleEntityImpact hit = blob(52, {{2, 6}, {1000, 1000}});
    c.arrange(w, hit);
    const auto out = apply_player_static_route_particle_hit(w.store, hit, w.context);
    EXPECT_EQ(out.debug(), c.text) << c.name;
    EXPECT_EQ(w.health(), 10000) << c.name;
    EXPECT_EQ(w.craft().checked_hit.last_hit_tick, 0u) << c.name;
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
  }
}

// The frame's routing steps: the craft's four are answered here, the others
// and other targets go to the wrapped rules.
TEST(PlayerParticleHitRules, AnswersTheCraftsSteps) {
  using playing_hits::HitAnswer;
  using playing_hits::HitStep;
  HitWorld w;
  testkit::NoFamilyHitRules inner;
  PlayerParticleHitRules rules(inner, w.store, w.context, true);
  const world_fx::ParticleEntityImpact shot = blob(30, {{1, 0}, {300, 0}});
  const auto record = shot.damage_delivery_record();
  ASSERT_TRUE(record);

  const HitAnswer reaction = rules.offer(HitStep::PlayerReaction, shot, record);
  EXPECT_EQ(reaction.kind, HitAnswer::Kind::Taken) << reaction.text;
  EXPECT_EQ(reaction.text, "Applied { impulse: 300 }");  // (65,536 × 300) >> 16
  const HitAnswer damage = rules.offer(HitStep::PlayerCheckedDamage, shot, record);
  EXPECT_EQ(damage.kind, HitAnswer::Kind::Taken) << damage.text;
  EXPECT_EQ(w.health(), 9700);

  w.craft().state_flags.known_mask &= ~CHECKED_BIT;
  const HitAnswer refused = rules.offer(HitStep::PlayerCheckedDamage, shot, record);
  EXPECT_EQ(refused.kind, HitAnswer::Kind::Blocked);
  EXPECT_EQ(refused.text, "Runtime(checked-damage bit)");
  EXPECT_EQ(inner.offers, 0);

  // Another target, another step, a hit without its record: the wrapped rules'.
  world_fx::ParticleEntityImpact elsewhere = shot;
  elsewhere.target = OTHER;
  EXPECT_EQ(rules.offer(HitStep::PlayerCheckedDamage, elsewhere, record).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(rules.offer(HitStep::PlayerReaction, elsewhere, record).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(rules.offer(HitStep::PlayerModelSwitch, elsewhere, record).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(rules.offer(HitStep::Type9CheckedDamage, shot, record).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(rules.offer(HitStep::PlayerReaction, shot, std::nullopt).kind, HitAnswer::Kind::Declined);
  EXPECT_EQ(inner.offers, 5);

  // A refused model switch is the hit's failure, told even when not verbose.
  PlayerParticleHitRules quiet(inner, w.store, w.context, false);
  world_fx::ParticleEntityImpact contact = infecting();
  contact.damage_tag = CONTACT_ONLY_HIT;
  const HitAnswer suppressed = quiet.offer(HitStep::PlayerModelSwitch, contact, std::nullopt);
  EXPECT_EQ(suppressed.kind, HitAnswer::Kind::Blocked);
  EXPECT_EQ(suppressed.text, "Suppressed");
}

TEST(PlayerAttachedDamagePaths, ScaledDamageOnTheCraftIsItsCheckedDamage) {
  HitWorld w;
  testkit::TakenWithoutEffectAttachedDamagePaths actors;
  PlayerAttachedDamagePaths paths(actors, w.context);
  live_actor_checked_damage::LiveActorDamageRequest request{.packet = {{1, 0}, {1000, 0}},
                                                            .source_type = 12,
                                                            .target_id = CRAFT,
                                                            .ratio_numerator = 3,
                                                            .ratio_denominator = 4};
  const auto taken = paths.player_checked_damage(w.store, w.fx, request);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->path, attached_particle_damage::AttachedDamageOutcome::Path::Player);
  EXPECT_EQ(taken->value_raw, 750);
  EXPECT_EQ(w.health(), 9250);
  EXPECT_EQ(w.hull.health, 9250);

  w.hull.health = 1;  // out of step with the craft
  const auto refused = paths.player_checked_damage(w.store, w.fx, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, world_fx::AttachedParticleDamageBlock::Kind::Player);
  request.target_id = OTHER;
  EXPECT_EQ(paths.player_checked_damage(w.store, w.fx, request).error().kind,
            world_fx::AttachedParticleDamageBlock::Kind::PlayerTargetMismatch);
}

}  // namespace qel_game::player_particle_hit::player_particle_hit_test
