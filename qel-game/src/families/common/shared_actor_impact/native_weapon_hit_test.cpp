/*
 * Exercises the particle hit on entity weapons against two sets of answers. Most tests build a
 * one-weapon world whose services return scripted fields, fire a prepared impact at it, and
 * compare the refusal text, the stamp, the velocity or the queued sound with what the sequence
 * must leave behind. The last test uses the shipped services on a grenade made by the real
 * construction code, so health, scheduler ownership and damage filtering take part. Fields that
 * steer an answer must be set before the hit, because the sequence reads them while it runs.
 */
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::shared_actor_impact::native_weapon_hit_test {

namespace {

namespace ngi = native_ground_actor::impact;

constexpr std::uint32_t WEAPON = 21;
// Compared with the struck weapon's last-hit tick, so a match proves that the hit reached the
// stamping step.
constexpr std::uint32_t STAMP = 0x99;

// The public fields are the script: a test writes the answers it wants, then reads the two
// recorders, damage_calls and metadata_asked, to learn how far the hit got.
class ScriptedWeaponServices final : public EntityWeaponHitServices {
 public:
  std::optional<EntityWeaponKind> weapon_kind;
  bool terminal = false;
  bool custody = true;
  std::optional<std::uint8_t> policy;
  ngi::GroundMetadata row{};
  unsigned damage_calls = 0;
  std::optional<EntityWeaponKind> metadata_asked;

  std::optional<EntityWeaponKind> kind(const entity::Entity&) const override { return weapon_kind; }
  bool allocation_authenticates(const PlayingActorHitContext&, std::uint32_t) const override { return true; }
  ngi::GroundMetadata metadata(const PlayingActorHitContext&, EntityWeaponKind k) const override {
    // The interface makes this query const, yet the double must record the kind it was asked for.
    // The cast is defined behaviour because the worlds here hold the services as a non-const
    // member.
    const_cast<ScriptedWeaponServices*>(this)->metadata_asked = k;
    return row;
  }
  bool finished_terminal_hit(const PlayingActorHitContext&, std::uint32_t) const override { return terminal; }
  bool unfinished_custody(const PlayingActorHitContext&, std::uint32_t) const override { return custody; }
  std::optional<std::uint8_t> explosion_policy(const PlayingActorHitContext&, std::uint32_t) const override {
    return policy;
  }
  ngi::ModelSwitchAnswer model_switch(const PlayingActorHitContext&, std::uint32_t, ModelSwitchStyle) override {
    // The switch succeeds whatever the style, so a refusal in these tests comes from another step.
    return ngi::ModelSwitchDone{};
  }
  ngi::GroundDamageResult checked_damage(const PlayingActorHitContext&,
                                         live_actor_checked_damage::LiveActorDamageRequest& r) override {
    ++damage_calls;
    // Echoes the packet's first amount as both the filtered and the after-buffer damage and
    // reports no death. The weapon's health is left alone, so tests on this double cannot judge
    // health.
    return HitReport{r.packet.amounts_raw[0], r.packet.amounts_raw[0], false};
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext&, const entity::Entity&, unsigned) const override {
    return std::string_view("accepted-hit model");
  }
};

struct WeaponWorld {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  ScriptedWeaponServices services;

  // Builds a weapon that passes the checks when kind, type and frame agree; a test then spoils one
  // condition at a time.
  WeaponWorld(EntityWeaponKind kind, std::uint32_t type, std::uint32_t frame) {
    entity::Entity e = testkit::stub_entity(WEAPON, type, entity_behavior::typed_behavior_programs()[0].class_id);
    entity_behavior::BehaviorStyle style{};
    // This frame is what the style check compares with the kind's identity, or with the explosion
    // policy's frame once the terminal hit is finished.
    style.frame_address = frame;
    (*e.behavior_context.known_value())->active_style.style = style;
    // The record must name the entity that carries it; a different owner id is refused as an
    // allocation error.
    e.entity_weapon = entity::EntityWeaponRecord{.owner_id = WEAPON};
    e.state_flags = {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
    // Any non-zero mass will do for getting past the knock-back, which refuses zero. The
    // knock-back test repeats this 40 in its own calculation, so the two must change together.
    e.mass = 40;
    store = testkit::stub_store(2, {std::move(e)});
    services.weapon_kind = kind;
  }
  // Looks the weapon up in the store on each call, since the entity built in the constructor was
  // moved from.
  entity::Entity& weapon() { return *store.find_entity(WEAPON); }
  EntityWeaponHitOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return apply_native_weapon_particle_hit({.cache = cache,
                                             .store = store,
                                             .fx = fx,
                                             .scheduler = scheduler,
                                             .publishers = testkit::refusing_death_publishers(),
                                             .stamp = STAMP},
                                            h, services);
  }
};

// The class picks the route: 10 gives the plain knock-back, 52 the static route. With this packet
// the plain strength is 60, the figure the knock-back test relies on.
world_fx::ParticleEntityImpact shot(std::uint8_t particle_class = 10) {
  world_fx::ParticleEntityImpact h;
  h.damage_tag = 1;
  h.target = WEAPON;
  h.flags = 1 | (46u << 8);
  h.owner_id = 1;
  h.source_class = particle_class;
  h.velocity_raw = {0, 120, 40};
  h.set_packet({{2, 0}, {60, 0}});
  return h;
}

// Gives an applied outcome a text of its own, so a comparison with an expected refusal fails
// readably instead of following a null block.
std::string block_text(const EntityWeaponHitOutcome& outcome) {
  return outcome.block() != nullptr ? outcome.block()->reason.text() : "(not blocked)";
}

// The rows cover both halves of the identity. A depth charge of type 42 is refused at the
// allocation check although its frame is right, while type 59 with the rocket's frame passes that
// check and fails on style. The mine is accepted in either of its two frames.
TEST(NativeWeaponHit, EachKindIsCheckedAsItsTypeAndFrame) {
  using K = EntityWeaponKind;
  struct Case {
    K kind;
    std::uint32_t type, frame;
    const char* refusal;  // null: applied
  };
  const Case cases[] = {
      {K::DepthCharge, 59, 0x4C8350, nullptr},
      {K::Grenade, 59, 0x4C8350, nullptr},
      {K::DepthCharge, 42, 0x4C8350, "native weapon allocation"},
      {K::DepthCharge, 59, 0x4C81A0, "unaudited style hit hook"},
      {K::Rocket, 42, 0x4C81A0, nullptr},
      {K::Meteor, 34, 0x4C7858, nullptr},
      {K::ProximityMine, 48, 0x4C8548, nullptr},
      {K::ProximityMine, 48, 0x4C8590, nullptr},
      {K::GuidedMissile, 45, 0x4C81E8, nullptr},
      {K::GuidedMissile, 45, 0x4C74F8, "unaudited style hit hook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " type " << c.type << " frame " << std::hex << c.frame);
    // A fresh world for each row keeps the stamp and velocity of one hit out of the next.
    WeaponWorld w(c.kind, c.type, c.frame);
    const auto outcome = w.hit(shot());
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.is_applied()) << block_text(outcome);
      EXPECT_EQ(w.services.metadata_asked, c.kind);
    } else {
      EXPECT_EQ(block_text(outcome), c.refusal);
      // Both identity refusals come before the first change, so no prefix is committed.
      EXPECT_FALSE(outcome.block()->committed_prefix);
    }
  }
}

TEST(NativeWeaponHit, ARecordOfAnotherEntityIsRefusedAndNothingChanges) {
  WeaponWorld w(EntityWeaponKind::Rocket, 42, 0x4C81A0);
  w.weapon().entity_weapon->owner_id = WEAPON + 1;
  // A full copy taken after the owner id is altered, so the comparison covers the whole entity and
  // not just its stamp.
  const entity::Entity before = w.weapon();
  EXPECT_EQ(block_text(w.hit(shot())), "native weapon allocation");
  EXPECT_EQ(w.weapon(), before);
  EXPECT_EQ(w.services.damage_calls, 0u);
}

// The frame differs from the rocket's flight frame 0x4C81A0, so being applied under policy 1 shows
// that the policy's frame is used instead. Policy 0 expects another frame and refuses the same
// weapon, and having no policy at all is refused under a separate text.
TEST(NativeWeaponHit, AFinishedWeaponIsAuditedByItsExplosionPolicy) {
  WeaponWorld w(EntityWeaponKind::Rocket, 42, 0x4C71E0);
  w.services.terminal = true;
  w.services.custody = false;  // not asked once the terminal hit is finished
  w.services.policy = 1;
  EXPECT_TRUE(w.hit(shot()).is_applied());
  w.services.policy = 0;
  EXPECT_EQ(block_text(w.hit(shot())), "unaudited style hit hook");
  w.services.policy.reset();
  EXPECT_EQ(block_text(w.hit(shot())), "terminal source");
}

// The expected velocity comes from running the shared reaction directly on a matching body. Class
// 10 must equal a strength of 60 and class 52 a strength of 8 * 60 = 480.
TEST(NativeWeaponHit, AStaticRouteKnockBackIsEightTimesThePlainOne) {
  auto knocked = [](std::uint8_t particle_class, std::int32_t strength) {
    WeaponWorld w(EntityWeaponKind::ProximityMine, 48, 0x4C8548);
    // Known to have no sound, which is different from a sound that is not known: the feedback can
    // finish without queuing anything.
    w.services.row.accepted_hit_sound = decltype(w.services.row.accepted_hit_sound)::known(std::nullopt);
    // Velocity and heading are read before the hit, which overwrites the weapon's velocity.
    impact_reaction::ImpactReactionBody body{.flags = impact_reaction::IMPACT_REACTS_BIT,
                                             .mass = 40,
                                             .velocity_raw = entity::raw_velocity(w.weapon()),
                                             .heading = hover::heading_word_from_radians(w.weapon().heading)};
    // A separate effects object keeps the events of the reference calculation out of the world
    // under test.
    world_fx::WorldFx expected_fx;
    EXPECT_TRUE(impact_reaction::apply_impact_reaction(body, WEAPON, strength,
                                                       impact_reaction::pack_impact_direction({0, 120, 40}),
                                                       expected_fx));
    EXPECT_TRUE(w.hit(shot(particle_class)).is_applied());
    EXPECT_EQ(entity::raw_velocity(w.weapon()), body.velocity_raw) << int{particle_class};
  };
  knocked(10, 60);
  knocked(52, 480);
}

TEST(NativeWeaponHit, AContactStillSwitchesAndPlaysTheStaticRouteSound) {
  WeaponWorld w(EntityWeaponKind::GuidedMissile, 45, 0x4C81E8);
  w.services.row.accepted_hit_sound = decltype(w.services.row.accepted_hit_sound)::known(std::uint16_t{31});
  auto contact = shot(52);
  // Without a packet there is no damage to apply, yet the stamp and the accepted-hit sound must
  // still happen.
  contact.no_packet = 1;
  const auto outcome = w.hit(contact);
  ASSERT_TRUE(outcome.is_applied());
  EXPECT_EQ(w.weapon().checked_hit.last_hit_tick, STAMP);
  ASSERT_EQ(w.fx.events.size(), 1u);
  EXPECT_EQ(std::get<world_fx::PositionalSoundEvent>(w.fx.events[0]).sound_id, 31u);
  EXPECT_EQ(w.services.damage_calls, 0u);

  // After the stamp a refusal is committed and parks the weapon.
  WeaponWorld parked(EntityWeaponKind::GuidedMissile, 45, 0x4C81E8);
  // Parking works on an owner the scheduler holds, so the weapon gets one with its current lease.
  parked.scheduler.owners = {testkit::stub_owner(
      specialized_actor_task_production::SpecializedActorTaskFamily::NativeWeapon, WEAPON,
      parked.store.actor_lease(WEAPON))};
  // Zero mass is discovered at the knock-back, after the stamp, which makes the refusal a
  // committed one.
  parked.weapon().mass = 0;
  const auto refused = parked.hit(shot());
  EXPECT_EQ(block_text(refused), "zero impact mass");
  EXPECT_TRUE(refused.block()->committed_prefix);
  EXPECT_TRUE(parked.scheduler.is_parked(WEAPON));
  // The scripted custody still answers true, so this refusal comes from the parked state. It also
  // precedes the mass check, which would otherwise have given the earlier text again.
  EXPECT_EQ(block_text(parked.hit(shot())), "unfinished actor custody");
}

// A shot from the craft on a grenade the game launched, as play routes it:
// the grenade is born with its type's health; once the scheduler holds its
// owner at rest the shot hurts it; before, it is refused and changes nothing.
TEST(NativeWeaponHit, AShotOnALaunchedGrenadeIsCheckedByTheWeaponsOwnSubsystem) {
  constexpr std::size_t HEALTH_AT = 20;
  for (const bool scheduled : {true, false}) {
    SCOPED_TRACE(scheduled ? "its owner in the scheduler" : "no owner of it yet");
    testkit::CollisionSpec grenade_type = testkit::in_play_weapon_types(0, 0).at(59);
    // Must be written before the world is built from this type, because the grenade takes its
    // health at birth.
    grenade_type.u32_at(HEALTH_AT, 500);
    testkit::InPlayWorld w(70, {{59, grenade_type}}, testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
    entity::entity_weapon_construction::EntityWeaponLaunch launch;
    launch.position_raw = {0x1000, 0x0400, 0x2000};
    const auto born = entity::entity_weapon_construction::construct_entity_weapon(w.manager, launch, w.cache,
                                                                                 w.world_fx, 0);
    ASSERT_TRUE(born);
    const std::uint32_t id = born->entity_id;
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    // The sole difference between the two passes: without registration the shipped custody check
    // finds no owner.
    if (scheduled) {
      w.manager.pending_entity_weapon_births.push_back(*born);
      ASSERT_TRUE(scheduler.register_pending_entity_weapon_births(w.manager).empty());
    }
    entity::Entity& grenade = *w.manager.find_entity(id);
    ASSERT_NE(grenade.health_state.known_value(), nullptr) << "born without its type's health";
    EXPECT_EQ(*grenade.health_state.known_value(), 500u);
    // A mass and a damage profile that lets every channel through whole.
    grenade.mass = 60;
    std::array<std::uint32_t, 14> profile{};
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    grenade.damage_profile = profile;
    // Kept for the unscheduled pass, where the stamp must remain as it was at birth.
    const std::uint32_t stamp_before = grenade.checked_hit.last_hit_tick;
    const PlayingActorHitContext context{.cache = w.cache,
                                         .store = w.manager,
                                         .fx = w.world_fx,
                                         .scheduler = scheduler,
                                         .publishers = testkit::refusing_death_publishers(),
                                         .stamp = STAMP};
    ShippedEntityWeaponHitServices services(id);
    const auto outcome = apply_native_weapon_particle_hit(
        context, testkit::ground_hit_shot(id, testkit::particle_class_of(std::nullopt)), services);
    const entity::Entity& after = *w.manager.find_entity(id);
    if (scheduled) {
      const auto* applied = std::get_if<EntityWeaponHitOutcome::Applied>(&outcome.end);
      ASSERT_NE(applied, nullptr) << block_text(outcome);
      EXPECT_EQ(applied->report.filtered_damage_raw, 100);
      // The profile lets the shot's 100 through whole, so 500 - 100 = 400; the routed second shot
      // below brings it to 300.
      EXPECT_EQ(*after.health_state.known_value(), 400u);
      EXPECT_EQ(after.checked_hit.last_hit_tick, STAMP);
      EXPECT_FALSE(scheduler.is_parked(id));
      // Play hands a weapon's hit to the same answers.
      PlayingActorHitContext later = context;
      later.stamp = STAMP + 1;
      // No services are handed over here, so the routing must supply its own, and equal damage
      // shows that they answer alike.
      const FamilyHitOutcome routed = shipped_actor_hit_families().apply(
          HitVariant::NativeWeapon, later, testkit::ground_hit_shot(id, testkit::particle_class_of(std::nullopt)));
      EXPECT_TRUE(routed.is_applied());
      EXPECT_EQ(*w.manager.find_entity(id)->health_state.known_value(), 300u);
      EXPECT_FALSE(scheduler.is_parked(id));
    } else {
      EXPECT_EQ(block_text(outcome), "unfinished actor custody");
      ASSERT_NE(outcome.block(), nullptr);
      EXPECT_FALSE(outcome.block()->committed_prefix);
      EXPECT_EQ(after.checked_hit.last_hit_tick, stamp_before);
      EXPECT_EQ(*after.health_state.known_value(), 500u);
    }
  }
}

}  // namespace

}  // namespace qel_game::shared_actor_impact::native_weapon_hit_test
