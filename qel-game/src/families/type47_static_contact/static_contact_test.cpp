/*
 * Checks the gunner's static contact at two depths. The `Gunner` fixture passes a contact built by
 * hand straight to `apply_contact`, so the response, the impact, the buffer and the refusals are
 * tested without a scan. `AuthoredGunner` adds what `resolve` asks for, a provable gunner with a
 * model sphere and a scheduler owner, so the eligibility checks and the scan take part as well.
 * Tables of cases build a fresh fixture for each row, because a contact changes the gunner for
 * good. The last tests follow a death to the scheduler owner that takes the gunner on.
 */
#include <gtest/gtest.h>

#include <array>

#include "qel_game/families/type47_static_contact/static_contact.hpp"

#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::type47_static_contact::test {

using ngc::StaticModelContact;
using RV = entity_collision_state::RetailRuntimeValue<std::uint32_t>;

// A local gunner on cell (10, 20) with every state bit known, an empty
// pre-health buffer and health to spare, moving along x.
struct Gunner : testkit::StaticContactWorld {
  // Lent before the constructor body places the actor; that works because `apply_contact` looks
  // the gunner up by id on each call.
  ngc::NativeContactWorld lent = world();
  bool committed = false;

  explicit Gunner(std::uint16_t mass = 100) {
    entity::Entity& e = ground_actor(GUNNER_TYPE, ngc::NO_STYLE_IDENTITY, 0);
    // Mass and speed together set the damage of a test: a mass of 8 stopped from 1280 takes 100.
    e.mass = mass;
    // Known and empty, so that the damage the profile lets through reaches the health whole unless
    // a test fills the buffer.
    e.shield_state = RV::known(0);
  }
  entity::Entity& gunner() { return the_actor(); }
  void moving(std::int16_t vx) {
    // The velocity is packed with x in the low 16 bits, and y and z are left at 0 here. Going
    // through uint16 keeps a negative speed in its own word: -1000 becomes 0xFC18, where sign
    // extension would fill the other words with ones.
    gunner().set_motion_raw(gunner().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  static StaticModelContact against_x(std::int16_t k) {
    // The normal is -1 along x in 12-bit fixed point, so a gunner with positive vx runs into the
    // object and is pushed towards lower x. `k` is the response factor, with 2048 standing for 1.
    return StaticModelContact{.kind_index = 7,
                              .penetration_raw = 64,
                              .cell = {10, 20},
                              .model_id = 20,
                              .normal_q12 = {-4096, 0, 0},
                              .response_raw = k,
                              .attribute = OBJECT};
  }
  auto apply(std::int16_t k, std::uint32_t id = ACTOR) {
    // Cleared so that the flag tells of this call alone.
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
  // Only the reflecting row moves the gunner: a depth of 64 along a normal of -1 gives -64. The
  // last row has the same k, which shows that the direction of motion decides whether the response
  // acts at all.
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
    // The difference is cut to 16 bits, so a push across the end of the raw range still compares
    // as a small signed step.
    EXPECT_EQ(static_cast<std::int16_t>(applied->position_after_raw[0] - applied->position_before_raw[0]), c.pushed);
    // The entity itself must hold the new speed, not just the report.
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
  // The first two rows lie on either side of the threshold, one unit of energy apart. The last is
  // (1638400 >> 7) × 8 = 102400, and 102400 >> 10 = 100.
  constexpr Case cases[] = {
      {65, 31, 0},    // (4225 >> 7) × 31 = 1023
      {128, 8, 1},    // (16384 >> 7) × 8 = 1024
      {1280, 8, 100},
  };
  for (const Case& c : cases) {
    // The formula is checked alone first, then through a whole contact, where k = 0 must give the
    // same change of velocity and so the same damage.
    EXPECT_EQ(impact_damage({c.vx, 0, 0}, {0, 0, 0}, c.mass), c.damage) << c.vx;
    Gunner w(c.mass);
    w.moving(c.vx);
    const auto applied = w.apply(0);
    ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
    EXPECT_EQ(applied->damage, c.damage);
    // Without damage `apply_contact` returns ahead of the delivery, which leaves NO_IMPACT and no
    // gunner damage. NO_DEATH takes a delivered damage that the gunner survives.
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
  // The filtered damage is the amount ahead of the buffer, here still the full 100; the second
  // figure is what is left for the health, 100 - 30 = 70, and 1000 - 70 = 930.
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
  // The contact handed in is the same in each row. What stands on cell (10, 20) decides the code,
  // so a contact alone does not prove that there is a target.
  const Case cases[] = {
      {false, 0, static_code::NONE},     // no object on the cell
      {true, 0, static_code::BURNED},    // a kind that burns at once
      {true, 0x08, static_code::FLAGGED},  // already burned: nothing more
  };
  for (const Case& c : cases) {
    // Mass 200 stopped from 8000 gives ((64000000 >> 7) × 200) >> 10 = 97656, a hard hit for the
    // object that still stays below the fixture's health of 1000000, so no death gets in the way.
    Gunner w(200);
    if (c.object) {
      w.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind(), c.flags);
    }
    w.moving(8000);
    const auto applied = w.apply(0);
    ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
    EXPECT_EQ(applied->static_result, c.code) << debug_text(*applied);
    // The code and the outcome travel as separate fields and must agree, also when there is no
    // outcome.
    EXPECT_EQ(applied->static_result, static_result_code(applied->static_damage));
  }
}

TEST(Type47StaticContactRefusals, WhatIsKeptWhenAStepRefuses) {
  // A peer's gunner: pushed out, no damage either way.
  {
    Gunner w(8);
    // The fixture has the bit known already, so setting its value is enough to reach the peer's
    // branch instead of the refusal for an unknown owner.
    w.gunner().state_flags.value |= 1u << 31;
    w.moving(1280);
    // A negative k, because only a reflection pushes the gunner out; with k = 0 the positions
    // would be equal and the check on them below would fail.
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
  // Only the missing gunner refuses ahead of the response. The other rows stop later, so the
  // stopped velocity stays written and `committed` is true.
  const Case cases[] = {
      {"no gunner", [](Gunner&) {}, 99, "Runtime(\"allocation\")", false},
      {"remote bit unknown", [](Gunner& w) { w.gunner().state_flags.known_mask &= ~(1u << 31); },
       testkit::StaticContactWorld::ACTOR, "Runtime(\"post-response remote state\")", true},
      {"health unresolved", [](Gunner& w) { w.gunner().health_state = RV::unresolved(); },
       testkit::StaticContactWorld::ACTOR, "phase: Health", true},
      // A body that is no gunner of the first world: its standard death refuses.
      {"lethal", [](Gunner& w) { w.gunner().health_state = RV::known(50); }, testkit::StaticContactWorld::ACTOR,
       "Death(Runtime(\"NotFreshNewGameFirstWorld\"))", true},
  };
  for (const Case& c : cases) {
    Gunner w(8);
    c.setup(w);
    w.moving(1280);
    // With k = 0 the whole speed of 1280 counts, which is 100 damage at mass 8 and more than the
    // 50 health of the lethal row.
    const auto refused = w.apply(0, c.id);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(ngc::debug_text(refused.error()).find(c.text), std::string::npos)
        << c.name << ": " << ngc::debug_text(refused.error());
    EXPECT_EQ(w.committed, c.committed) << c.name;
  }
}

// Every phase of the gunner's checked damage that a contact can stop in,
// with whether the contact's earlier changes stay.
TEST(Type47StaticContactDamage, EachPhaseOfTheCheckedDamageStopsTheContact) {
  using OU16 = entity_collision_state::RetailOptional<std::uint16_t>;
  using OU32 = entity_collision_state::RetailOptional<std::uint32_t>;
  using Phase = ngc::lacd::LiveActorDamagePhase;
  struct Case {
    const char* name;
    void (*setup)(Gunner&);
    Phase phase;
    std::string_view text;
    bool committed_prefix;  // the damage itself had already changed the gunner (buffer, health)
  };
  // Two flags are told apart here: the row's `committed_prefix` speaks of the damage,
  // `w.committed` of the response. With the fixture's empty buffer, a stop before the health is
  // lowered has changed nothing yet, hence the many false rows.
  const Case cases[] = {
      {"checked-damage bit unknown", [](Gunner& w) { w.gunner().state_flags.known_mask &= ~0x8000u; },
       Phase::Admission, "checked-damage bit", false},
      {"no damage profile", [](Gunner& w) { w.gunner().damage_profile.reset(); }, Phase::Filter, "damage profile",
       false},
      {"modifier unresolved", [](Gunner& w) { w.gunner().checked_hit.damage_modifier = OU32::unresolved(); },
       Phase::Modifier, "damage modifier", false},
      {"another modifier", [](Gunner& w) { w.gunner().checked_hit.damage_modifier = OU32::known(0x416820); },
       Phase::Modifier, "Callback(4286496)", false},
      {"buffer unresolved", [](Gunner& w) { w.gunner().shield_state = RV::unresolved(); }, Phase::Buffer,
       "pre-health buffer", false},
      {"dying bit unknown",
       [](Gunner& w) {
         // A buffer of 5 gives the damage something to take before the dying bit is asked for.
         // That is why this row expects true; with an empty buffer nothing would have been written
         // by then.
         w.gunner().shield_state = RV::known(5);
         w.gunner().state_flags.known_mask &= ~0x4000u;
       },
       Phase::Dying, "dying bit", true},
      {"hit sound unresolved", [](Gunner& w) { w.gunner().checked_hit.generic_hit_sound = OU16::unresolved(); },
       Phase::HitSound, "generic-hit sound", false},
      {"hit callback unresolved",
       [](Gunner& w) { w.gunner().checked_hit.generic_hit_callback = OU32::unresolved(); }, Phase::HitCallback,
       "generic-hit callback", false},
      {"hit callback present", [](Gunner& w) { w.gunner().checked_hit.generic_hit_callback = OU32::known(0x1234); },
       Phase::HitCallback, "Callback(4660)", false},
      {"health unresolved", [](Gunner& w) { w.gunner().health_state = RV::unresolved(); }, Phase::Health, "health",
       false},
      {"lethal, no gunner's death", [](Gunner& w) { w.gunner().health_state = RV::known(50); }, Phase::Death,
       "NotFreshNewGameFirstWorld", true},
  };
  for (const Case& c : cases) {
    Gunner w(8);
    c.setup(w);
    w.moving(1280);
    // Goes past `resolve` on purpose of the table: that function needs bits 0x8000 and 0x4000
    // known and would refuse those rows before any damage.
    const auto refused = w.apply(0);
    ASSERT_FALSE(refused) << c.name;
    const auto* damage = refused.error().get_if<ngc::contact_block::Damage>();
    // The pointer is null when the refusal is of another sort, and the assertion stops the test
    // before the reads below.
    ASSERT_NE(damage, nullptr) << c.name << ": " << ngc::debug_text(refused.error());
    EXPECT_EQ(damage->error.phase, c.phase) << c.name;
    EXPECT_EQ(damage->error.committed_prefix, c.committed_prefix) << c.name;
    // Holds in the lethal row too: a death that was refused must not be reported as published.
    EXPECT_FALSE(damage->error.death_publication) << c.name;
    EXPECT_NE(ngc::debug_text(refused.error()).find(c.text), std::string::npos)
        << c.name << ": " << ngc::debug_text(refused.error());
    EXPECT_TRUE(w.committed) << c.name << ": the response stays written";
  }
}

// An authored gunner, published in Guard Location on cell (10, 20) of the
// contact world, with its model a collision sphere and its scheduler owner
// at rest; the type's record carries the dying type.
struct AuthoredGunner : testkit::StaticContactWorld {
  static constexpr std::uint32_t ID = 9;
  // The centre of cell 10 with cells 256 raw units wide, 2688; z is 5248 in the same way.
  static constexpr std::uint16_t X = 10 * 256 + 128;
  static constexpr std::uint16_t Z = 20 * 256 + 128;
  entity::EntityTypeRuntimeMetadata metadata = ordinary_type47::test_gunner::dying_type();
  ngc::NativeContactWorld lent = world();

  AuthoredGunner() {
    // The sphere gives the model a collision radius other than 0, without which `resolve` answers
    // Ineligible before it scans.
    sphere_model(shared_type47::TYPE47_MODEL, 200);
    // The order matters: the type's record is in the store before the gunner is added, and the
    // gunner must exist before its basis is set and its owner is adopted.
    store.type_metadata[GUNNER_TYPE] = metadata;
    ordinary_type47::test_gunner::add_authored_gunner(store, metadata, terrain(), fx, ID, 4, X, Z);
    gunner().body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    const auto owner = intro2_type47::adopt_intro2_type47(store, gunner());
    // A fatal assertion cannot be used in a constructor, so the failure is only recorded and the
    // `if` keeps an empty owner from being read.
    EXPECT_TRUE(owner);
    if (owner) {
      tasks.owners.push_back(specialized_actor_task_production::SpecializedActorTaskOwner::make<
                             specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type47Scheduler>(
          *owner));
    }
  }
  entity::Entity& gunner() { return *store.find_entity(ID); }
  void moving(std::int16_t vx) {
    gunner().set_motion_raw(gunner().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  // This member hides the free function of the same name, so the call inside has to be qualified;
  // unqualified, it would look up the member itself.
  Type47StaticContactOutcome resolve(bool opening = false, std::uint32_t id = ID) {
    return type47_static_contact::resolve(lent, id, &metadata, opening);
  }
};

TEST(Type47StaticContactResolve, TheChecksBeforeTheScanWriteNothing) {
  using K = Type47StaticContactOutcome::Kind;
  struct Case {
    const char* name;
    void (*setup)(AuthoredGunner&);
    std::uint32_t id;
    K kind;
    std::string_view text;
  };
  // Rows with something unknown or missing expect Blocked, rows where a known state says no expect
  // Ineligible. The last row changes nothing and gets Miss, which proves that the fixture passes
  // the checks before the scan and the other rows stop for the reason they name.
  const Case cases[] = {
      {"no entity", [](AuthoredGunner&) {}, 99, K::Blocked, "Runtime(\"allocation\")"},
      {"another type", [](AuthoredGunner& w) { w.gunner().entity_type = 48; }, AuthoredGunner::ID, K::Ineligible, ""},
      {"construction record of another allocation",
       [](AuthoredGunner& w) { w.gunner().native_type47_construction->allocation_stamp ^= 1; }, AuthoredGunner::ID,
       K::Ineligible, ""},
      {"the first world's own gunner",
       [](AuthoredGunner& w) {
         // Without a construction record the check falls back on the cohort runtime, which turns
         // this gunner down.
         w.gunner().native_type47_construction.reset();
         w.gunner().authored_spawn_index = 12;
       },
       AuthoredGunner::ID, K::Ineligible, ""},
      {"model selector unknown", [](AuthoredGunner& w) { w.gunner().state_flags.known_mask &= ~0x2000u; },
       AuthoredGunner::ID, K::Blocked, "Runtime(\"active model selector\")"},
      {"a model without a collision extent",
       [](AuthoredGunner& w) {
         // Changes the cached model, not the gunner, as the radius is read from the cache on each
         // call.
         testkit::change_cache_model(w.cache, shared_type47::TYPE47_MODEL,
                                     [](qel_formats::models::ModelEntry& m) { m.collision_radius = 0; });
       },
       AuthoredGunner::ID, K::Ineligible, ""},
      {"scan gate unresolved",
       [](AuthoredGunner& w) { w.gunner().subject_scan_gate = RV::unresolved(); }, AuthoredGunner::ID, K::Blocked,
       "Runtime(\"static scan eligibility\")"},
      {"checked damage off", [](AuthoredGunner& w) { w.gunner().state_flags.value &= ~0x8000u; }, AuthoredGunner::ID,
       K::Ineligible, ""},
      {"carried time running", [](AuthoredGunner& w) { w.gunner().subject_scan_gate = RV::known(3); },
       AuthoredGunner::ID, K::Ineligible, ""},
      {"no body basis", [](AuthoredGunner& w) { w.gunner().body_basis.reset(); }, AuthoredGunner::ID, K::Blocked,
       "Runtime(\"physical body basis\")"},
      {"nothing in reach", [](AuthoredGunner&) {}, AuthoredGunner::ID, K::Miss, ""},
  };
  for (const Case& c : cases) {
    AuthoredGunner w;
    w.moving(1280);
    c.setup(w);
    // Read after the setup, so the comparison covers `resolve` alone. The fixture's own gunner is
    // watched even in the row that asks for id 99.
    const std::uint64_t position = w.gunner().position_raw();
    const std::uint64_t velocity = w.gunner().velocity_raw();
    const Type47StaticContactOutcome outcome = w.resolve(false, c.id);
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.debug();
    EXPECT_FALSE(outcome.committed_prefix) << c.name;
    if (!c.text.empty()) {
      EXPECT_NE(outcome.debug().find(c.text), std::string::npos) << c.name << ": " << outcome.debug();
    }
    EXPECT_EQ(w.gunner().position_raw(), position) << c.name;
    EXPECT_EQ(w.gunner().velocity_raw(), velocity) << c.name;
  }
}

TEST(Type47StaticContactResolve, AGunnerInsideAnObjectIsPushedOut) {
  AuthoredGunner w;
  // The object shares the gunner's cell, so the scan has a contact to find from the start.
  w.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  w.moving(1280);
  const std::uint64_t before = w.gunner().position_raw();
  const Type47StaticContactOutcome outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Type47StaticContactOutcome::Kind::Applied) << outcome.debug();
  EXPECT_EQ(outcome.applied->contact.cell_key(), static_terrain_burn::cell_key(10, 20));
  EXPECT_NE(outcome.applied->position_after_raw, outcome.applied->position_before_raw) << outcome.debug();
  EXPECT_NE(w.gunner().position_raw(), before);

  // The same contact is not taken while the scheduler holds no owner of the
  // gunner at rest, nor by the opening level's check, which knows only its
  // slot gunners.
  for (const bool opening : {false, true}) {
    AuthoredGunner v;
    v.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
    v.moving(1280);
    if (!opening) v.tasks.owners.clear();
    // The two answers come from different ends of `resolve`. With no owner the scan still runs and
    // the owner check turns the contact away; the opening level's check fails before the model is
    // even looked at.
    EXPECT_EQ(v.resolve(opening).kind, Type47StaticContactOutcome::Kind::Ineligible) << opening;
    // An untouched speed shows that the response was not written in either case.
    EXPECT_EQ(static_cast<std::int16_t>(v.gunner().velocity_raw() & 0xFFFF), 1280) << opening;
  }
}

TEST(Type47StaticContactDeath, ALethalContactLeavesTheGunnerToItsCommonDyingOwner) {
  AuthoredGunner w;
  w.store.fresh_level_one_construction = true;
  w.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  // One point of health, an empty buffer and a profile that lets the damage through: the smallest
  // impact damage, 1, is already lethal.
  w.gunner().health_state = RV::known(1);
  std::array<std::uint32_t, 14> profile{};  // every channel passes whole
  for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
  w.gunner().damage_profile = profile;
  w.gunner().shield_state = RV::known(0);
  w.moving(1280);
  bool committed = false;
  // The contact is given by hand, so the death does not depend on what the scan would make of the
  // object. With k = 0 the whole speed of 1280 goes into the impact.
  const auto applied = apply_contact(w.lent, AuthoredGunner::ID, false, Gunner::against_x(0), committed);
  ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
  EXPECT_EQ(applied->gunner_result, Type47DeathLease::TYPE47_COMMON_DYING) << debug_text(*applied);
  EXPECT_NE(w.gunner().state_flags.value & 0x4000, 0u) << "the standard death marks it dying";
  namespace sched = specialized_actor_task_production;
  const auto* dying = w.tasks.owners.first_of(AuthoredGunner::ID);
  // Counted by family and not by the size of the list, because the fixture's constructor has put
  // an owner of another family there. A count of 2 would mean that the death was registered again
  // after the hook had done it.
  std::size_t dying_owners = 0;
  for (const sched::SpecializedActorTaskOwner& owner : w.tasks.owners) {
    if (owner.get_if<sched::SpecializedActorTaskFamily::Type47CommonDying>() != nullptr) ++dying_owners;
  }
  EXPECT_NE(dying, nullptr);
  EXPECT_EQ(dying_owners, 1u) << "the dying owner is registered once";
}

TEST(Type47StaticContactDeath, TheLeaseNamesTheOwnerThatIsRegistered) {
  namespace sched = specialized_actor_task_production;
  using F = sched::SpecializedActorTaskFamily;
  struct Case {
    std::uint8_t kind;
    std::optional<F> registered;
  };
  // Kind 0 stands for every value other than 2 and 3, which falls to the opening level's owner.
  for (const Case c : {Case{Type47DeathLease::TYPE47_COMMON_DYING, F::Type47CommonDying},
                       Case{Type47DeathLease::NONE, std::nullopt}, Case{0, F::Intro2CommonDying}}) {
    sched::SpecializedActorTaskScheduler scheduler;
    // Both records are filled in each row, so the kind alone decides which one is registered, and
    // NONE must register neither although both are there.
    Type47DeathLease lease{.kind = c.kind};
    lease.type47.emplace();
    lease.type47->entity_id = 5;
    lease.intro2.emplace();
    lease.intro2->entity_id = 5;
    // An empty optional means that the scheduler refused nothing.
    EXPECT_FALSE(adopt_death_lease(scheduler, lease)) << int{c.kind};
    ASSERT_EQ(scheduler.owners.size(), c.registered ? 1u : 0u) << int{c.kind};
    if (c.registered) {
      // A size of 1 would also fit the wrong owner, so the family is compared as well.
      EXPECT_EQ(scheduler.owners.begin()->bare_family(), c.registered) << int{c.kind};
    }
  }
}

}  // namespace qel_game::type47_static_contact::test
