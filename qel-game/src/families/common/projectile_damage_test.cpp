/*
 * Drives projectile damage through two entry points, one for people and one for bases, factories
 * and the hive, and checks both the returned outcome and the entity left in the store. Builder
 * functions make a target with known health, buffer, sounds and damage profile; a test changes one
 * thing about it, puts it in a small world struct and fires one hit. People also need a scripted
 * death publisher, since a lethal hit's outcome depends on its answers. Refused hits are compared
 * with the state before the hit, because a refusal must write no damage. The last tests cover the
 * hive, whose death also depends on other entities in the store.
 */
#include "qel_game/families/common/projectile_damage.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/hive_entity.hpp"

namespace qel_game::projectile_damage::projectile_damage_test {
namespace {

constexpr std::uint32_t TARGET = 7;
// Used as a known mask: a flag bit counts as known only if it is set here, whatever the value word
// says. Tests clear single bits of it to make a flag unknown rather than false.
constexpr std::uint32_t KNOWN_ALL = 0xFFFFFFFFu;
// Clear but known, this bit makes a hit Ineligible; unknown, it makes the hit Unresolved on a
// person.
constexpr std::uint32_t CHECKED = 1u << 15;
constexpr std::uint32_t DYING_BIT = 1u << 14;

// Channel 1 passes its amount whole; channel 2 halves it above 10.
std::array<std::uint32_t, 14> profile_words() {
  damage::DamageProfile p;
  // The multipliers are in 256ths, so 256 is the whole amount and 128 is half. The index is the
  // packet's channel.
  p.multipliers_q8 = {256, 256, 128, 256, 256, 256, 256};
  // An amount equal to the threshold does not get through: 10 on channel 2 is filtered to nothing,
  // and so is 5.
  p.thresholds_raw[2] = 10;
  return p.words();
}

// Only the first of the packet's two channel and amount pairs carries damage; the second stays
// zero.
damage::DamagePacket hit_of(std::int32_t amount, std::int32_t channel = 1) { return {{channel, 0}, {amount, 0}}; }

// Every field the damage paths read before a survivable hit is known here, so a test that makes
// one of them unknown gets a refusal naming that field alone.
entity::Entity target(std::uint32_t type, std::int32_t health, std::int32_t buffer = 0) {
  entity::Entity e;
  e.id = TARGET;
  e.entity_type = type;
  e.state_flags = {CHECKED, KNOWN_ALL};
  e.damage_profile = profile_words();
  // Health and buffer are stored unsigned though they can go below zero, so they are cast on the
  // way in and back again by the readers below.
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
  e.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(buffer));
  // The three sounds have different ids so that an assertion shows which one an outcome carried:
  // 31 generic hit, 32 accepted hit, 33 death.
  e.checked_hit.generic_hit_sound = entity::RetailOptional<std::uint16_t>::known(std::uint16_t{31});
  e.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(std::uint16_t{32});
  e.checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(std::uint16_t{33});
  e.set_motion_raw(0x0000'0300'0200'0100, 0);
  return e;
}

// Dereferences the known value, so the health must be resolved. A stored 0xFFFFFFF1 reads back as
// -15. Tests that unresolve the health compare whole entities instead.
std::int32_t health_of(const entity::Entity& e) { return static_cast<std::int32_t>(*e.health_state.known_value()); }
std::int32_t buffer_of(const entity::Entity& e) { return static_cast<std::int32_t>(*e.shield_state.known_value()); }

// The person's standard death, answered by the test.
struct PersonDeaths final : testkit::RefusingDeathPublishers {
  // An error here stands for a refused death, and its text is expected to come back unchanged as
  // the outcome's reason.
  std::expected<bool, std::string> published = true;
  // Read after the death is published. Resetting it models a death that succeeds but has no
  // exploding task to hand on.
  std::optional<Class14ExplodingTaskLease> lease = Class14ExplodingTaskLease{.entity_id = TARGET, .exploding_task_id = 5};
  std::vector<std::uint32_t> died;
  std::expected<bool, std::string> publish_ordinary_type9_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                         std::uint32_t id,
                                                                         player_feedback::PlayerFeedbackRecord*,
                                                                         std::uint32_t) override {
    // The id is recorded before the answer is given, so refused deaths are listed as well; an
    // empty list proves that no death was asked for.
    died.push_back(id);
    return published;
  }
  std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(const entity::EntityManager&,
                                                                                   std::uint32_t) override {
    return lease;
  }
};

struct PersonHit {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  PersonDeaths deaths;
  // The entity is moved into the store, so later checks must go through person() and not through
  // the object the test built.
  explicit PersonHit(entity::Entity e) { store.append_live_entity(std::move(e)); }
  // Looks the entity up afresh on each call, which keeps assertions on the stored state and not on
  // an earlier copy.
  entity::Entity& person() { return *store.find_entity(TARGET); }
  Type9CheckedDamageOutcome hit(const damage::DamagePacket& packet) {
    return apply_fun_00411250_type9_checked_damage(store, TARGET, packet, fx, 900, deaths);
  }
};

using T9 = Type9CheckedDamageOutcome::Kind;

TEST(Type9CheckedDamage, TheBufferTakesTheHitFirstAndTheRestComesOffTheHealth) {
  struct Case {
    const char* name;
    std::int32_t health, buffer, amount;
    std::int32_t health_after, buffer_after;
    T9 kind;
  };
  // In the third row a buffer of 20 absorbs 20 of the 30, and the other 10 take health from 100 to
  // 90. Health of exactly 0 is already lethal. In the last row 25 get past the buffer and health
  // ends at -15, since a person's health is not clamped at zero.
  const Case cases[] = {
      {"no buffer", 100, 0, 30, 70, 0, T9::Survived},
      {"the buffer takes it all", 100, 50, 30, 100, 20, T9::Survived},
      {"the buffer takes part", 100, 20, 30, 90, 0, T9::Survived},
      {"the last point", 30, 0, 30, 0, 0, T9::Lethal},
      {"beyond the health", 10, 5, 30, -15, 0, T9::Lethal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonHit w(target(PERSON_TYPE, c.health, c.buffer));
    const Type9CheckedDamageOutcome out = w.hit(hit_of(c.amount));
    EXPECT_EQ(out.kind, c.kind) << out.debug();
    EXPECT_EQ(health_of(w.person()), c.health_after);
    EXPECT_EQ(buffer_of(w.person()), c.buffer_after);
    EXPECT_EQ(out.position_raw, w.person().position_raw());
    if (c.kind == T9::Survived) {
      EXPECT_EQ(out.generic_hit_sound_id, std::optional<std::uint16_t>(31));
      EXPECT_TRUE(w.deaths.died.empty());
    } else {
      EXPECT_EQ(w.deaths.died, std::vector<std::uint32_t>{TARGET});
      // Asserted, not merely expected, because the next line dereferences the lease.
      ASSERT_TRUE(out.task_lease.has_value()) << "the exploding task is handed on";
      EXPECT_EQ(out.task_lease->exploding_task_id, 5u);
    }
  }
}

TEST(Type9CheckedDamage, ADeathThatHandsNoTaskOnOrIsRefusedIsSaidSo) {
  PersonHit quiet(target(PERSON_TYPE, 10));
  // With the publish answer still true, the empty lease alone turns a lethal hit into
  // AlreadyDying.
  quiet.deaths.lease.reset();
  EXPECT_EQ(quiet.hit(hit_of(20)).kind, T9::AlreadyDying);
  PersonHit refused(target(PERSON_TYPE, 10));
  refused.deaths.published = std::unexpected(std::string("no exploding task"));
  const auto out = refused.hit(hit_of(20));
  EXPECT_EQ(out.kind, T9::StandardDeathBlocked);
  EXPECT_EQ(out.reason, "no exploding task");
}

TEST(Type9CheckedDamage, WhatTheHitCannotTakeChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    damage::DamagePacket packet;
    T9 kind;
    std::string reason;
  };
  // Clears bits of the known mask and leaves the value word alone, so the flag keeps its value but
  // may no longer be relied on.
  const auto unknown = [](std::uint32_t bits) {
    return [bits](entity::Entity& e) { e.state_flags.known_mask &= ~bits; };
  };
  const Case cases[] = {
      {"not a person", [](entity::Entity& e) { e.entity_type = 10; }, hit_of(20), T9::NotType9, ""},
      {"takes no checked damage", [](entity::Entity& e) { e.state_flags.value &= ~CHECKED; }, hit_of(20),
       T9::Ineligible, ""},
      {"filtered to nothing", [](entity::Entity&) {}, hit_of(10, 2), T9::FilteredOut, ""},
      {"the checked-damage bit unknown", unknown(CHECKED), hit_of(20), T9::Unresolved, "checked-damage bit"},
      {"remotely owned", [](entity::Entity& e) { e.state_flags.value |= 1u << 31; }, hit_of(20), T9::Unresolved,
       "remote ownership"},
      {"no profile", [](entity::Entity& e) { e.damage_profile.reset(); }, hit_of(20), T9::Unresolved,
       "damage profile"},
      {"a damage modifier",
       [](entity::Entity& e) { e.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(0x1234u); },
       hit_of(20), T9::Unresolved, "damage modifier"},
      {"a generic-hit routine",
       [](entity::Entity& e) {
         e.checked_hit.generic_hit_callback = entity::RetailOptional<std::uint32_t>::known(0x1234u);
       },
       hit_of(20), T9::Unresolved, "generic-hit callback"},
      {"the health unresolved", [](entity::Entity& e) { e.health_state = {}; }, hit_of(20), T9::Unresolved, "health"},
      {"the dying bit unknown", unknown(DYING_BIT), hit_of(20), T9::Unresolved, "dying bit"},
      {"the generic-hit sound unresolved", [](entity::Entity& e) { e.checked_hit.generic_hit_sound = {}; },
       hit_of(20), T9::Unresolved, "generic-hit sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 5 points of buffer matter: a hit of 20 would change both buffer and health, so a write
    // made before a late refusal would show in either field.
    entity::Entity e = target(PERSON_TYPE, 100, 5);
    c.change(e);
    PersonHit w(e);
    // Copied from the store after insertion, so anything the store sets when taking the entity in
    // is not counted as a change made by the hit.
    const entity::Entity before = w.person();
    const Type9CheckedDamageOutcome out = w.hit(c.packet);
    EXPECT_EQ(out.kind, c.kind) << out.debug();
    EXPECT_EQ(out.reason, c.reason);
    // Whole-entity equality also covers fields that the damage path has no reason to touch.
    EXPECT_EQ(w.person(), before);
    EXPECT_TRUE(w.deaths.died.empty());
  }
}

// AlreadyDying does not mean that nothing was written: the buffer falls from 50 to 20, while
// health stays put and no second death is published.
TEST(Type9CheckedDamage, ADyingPersonsBufferStillTakesTheHit) {
  entity::Entity e = target(PERSON_TYPE, 100, 50);
  e.state_flags.value |= DYING_BIT;
  PersonHit w(e);
  EXPECT_EQ(w.hit(hit_of(30)).kind, T9::AlreadyDying);
  EXPECT_EQ(buffer_of(w.person()), 20);
  EXPECT_EQ(health_of(w.person()), 100);
  EXPECT_TRUE(w.deaths.died.empty());
}

using BK = CheckedProjectileDamageOutcome::Kind;
constexpr std::uint32_t FACTORY = 66;

// A base or factory whose death is the progressive one.
entity::Entity dying_kind(std::uint32_t type, std::int32_t health) {
  entity::Entity e = target(type, health);
  entity_behavior::BehaviorContextRuntime context;
  entity_behavior::BehaviorStyle style;
  // A lethal hit looks at this address to choose the kind of death. Any other routine is refused
  // by its address, as the refusal table shows.
  style.death_callback_address = base_factory_progression::PROGRESSIVE_DEATH_ROUTINE;
  context.active_style.style = style;
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  return e;
}

struct BaseHit {
  entity::EntityManager store;
  explicit BaseHit(entity::Entity e) { store.append_live_entity(std::move(e)); }
  entity::Entity& base() { return *store.find_entity(TARGET); }
  // The defaults give an unsuppressed hit on the channel that passes its amount whole, so most
  // tests state only the amount. The time 1234 is what the last-hit and presentation checks look
  // for.
  CheckedProjectileDamageOutcome hit(std::int32_t amount, bool suppress = false, std::int32_t channel = 1) {
    return apply_audited_base_factory_projectile_damage(
        store, TARGET,
        {.packet = hit_of(amount, channel), .source_type = 46, .now = 1234, .suppress_feedback = suppress});
  }
};

TEST(BaseFactoryDamage, AFactoryAtOneHealthHitForOneStartsItsProgressiveDeath) {
  for (const std::uint32_t type : {6u, 66u, 82u, 125u}) {
    SCOPED_TRACE(type);
    entity::Entity e = dying_kind(type, 1);
    // Value and mask disagree on purpose, so the test can tell whether an unknown bit's stale
    // value survives the state change.
    e.state_flags = {CHECKED | (1u << 20), KNOWN_ALL & ~(1u << 20)};  // bit 20 set but not known
    BaseHit w(e);
    const CheckedProjectileDamageOutcome out = w.hit(1);
    ASSERT_EQ(out.kind, BK::ProgressiveDeathStarted) << out.debug();
    // The hit takes health from 1 to 0, which is lethal, and the stored health is then replaced by
    // the progressive-death amount instead of staying at 0.
    EXPECT_EQ(health_of(w.base()), 10'000'000);
    EXPECT_EQ(w.base().base_factory_progression.clock_micros, 1) << "the progressive death's clock starts";
    EXPECT_EQ(out.progress, 1);
    EXPECT_EQ(w.base().state_flags.value & (1u << 20), 0u) << "only known bits are kept";
    // The dying bit stays known and clear: a base in its progressive death is not marked as dying,
    // unlike the hive, which sets the bit at once.
    EXPECT_NE(w.base().state_flags.known_mask & DYING_BIT, 0u);
    EXPECT_EQ(w.base().state_flags.value & DYING_BIT, 0u);
    EXPECT_EQ(out.death_sound, std::optional<std::uint16_t>(33));
    EXPECT_EQ(w.base().checked_hit.last_hit_tick, 1234u);
  }
}

TEST(BaseFactoryDamage, ASurvivedHitIsAppliedAndPlaysItsSounds) {
  BaseHit w(dying_kind(FACTORY, 100));
  const CheckedProjectileDamageOutcome out = w.hit(30);
  ASSERT_EQ(out.kind, BK::Applied) << out.debug();
  EXPECT_EQ(health_of(w.base()), 70);
  // Packs three fields: tag 1 in the low bits, sound 32 from bit 16 and time 1234 from bit 32. The
  // time is widened to 64 bits first, because shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(out.presentation, 1u | 32u << 16 | std::uint64_t{1234} << 32);
  world_fx::WorldFx fx;
  // The outcome alone decides what is queued, so a fresh WorldFx is enough and its counts come
  // from this one hit.
  queue_checked_projectile_damage_audio(fx, out);
  EXPECT_EQ(fx.take_emitted_sounds().size(), 1u) << "the generic hit's, heard by the peers too";
  EXPECT_EQ(fx.events.size(), 1u) << "the accepted hit's, here only";
}

TEST(BaseFactoryDamage, ASuppressedHitLeavesTheLastHitAndPlaysNoAcceptedSound) {
  entity::Entity e = dying_kind(FACTORY, 100);
  e.checked_hit.last_hit_tick = 77;
  e.checked_hit.accepted_hit_sound = {};  // not read when suppressed
  // Known to have no sound, which is different from the empty value one line up, meaning
  // unresolved. An unresolved generic-hit sound would refuse the hit; a known absence lets it
  // through silently.
  e.checked_hit.generic_hit_sound = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
  BaseHit w(e);
  const CheckedProjectileDamageOutcome out = w.hit(30, true);
  ASSERT_EQ(out.kind, BK::Applied) << out.debug();
  EXPECT_EQ(w.base().checked_hit.last_hit_tick, 77u);
  EXPECT_EQ(out.presentation, SUPPRESSED_PRESENTATION);
  world_fx::WorldFx fx;
  queue_checked_projectile_damage_audio(fx, out);
  EXPECT_TRUE(fx.events.empty());
  EXPECT_TRUE(fx.take_emitted_sounds().empty());
}

TEST(BaseFactoryDamage, RefusalsNameWhatWasNotKnownAndDealNoDamage) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    std::int32_t amount;
    BK kind;
    std::string reason;
    std::int32_t channel = 1;
  };
  // Amounts are chosen against 100 health: 30 would be survived, while 500 is lethal and so
  // reaches the checks on the death routine and the progressive death. On channel 2 an amount of 5
  // filters to zero, which is refused on a feedback target but is plain FilteredOut otherwise.
  const Case cases[] = {
      {"another type", [](entity::Entity& e) { e.entity_type = 10; }, 30, BK::Unresolved, "target type 10"},
      {"a hive not in its state", [](entity::Entity& e) { e.entity_type = HIVE_TYPE; }, 30, BK::Unresolved,
       "hive state"},
      {"a damage modifier",
       [](entity::Entity& e) { e.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(0x99u); },
       30, BK::Unresolved, "damage modifier"},
      {"takes no checked damage", [](entity::Entity& e) { e.state_flags.value &= ~CHECKED; }, 30, BK::Ineligible, ""},
      {"the craft's zero hit on a feedback target", [](entity::Entity& e) { e.capability_flags |= 8; }, 5,
       BK::Unresolved, "zero-damage feedback", 2},
      {"filtered to nothing", [](entity::Entity&) {}, 5, BK::FilteredOut, "", 2},
      {"a zero hit of channel 1 on a feedback target", [](entity::Entity& e) { e.capability_flags |= 8; }, 0,
       BK::FilteredOut, ""},
      {"already dying", [](entity::Entity& e) { e.state_flags.value |= DYING_BIT; }, 30, BK::Unresolved,
       "already dying"},
      {"the accepted-hit sound unresolved", [](entity::Entity& e) { e.checked_hit.accepted_hit_sound = {}; }, 30,
       BK::Unresolved, "accepted-hit sound"},
      {"another death routine",
       [](entity::Entity& e) {
         // std::get throws if the active style holds another alternative, so this change only
         // suits entities built by dying_kind.
         std::get<entity_behavior::BehaviorStyle>((*e.behavior_context.known_value())->active_style.style)
             .death_callback_address = 0x40D040;
       },
       500, BK::Unresolved, "death callback 0x40d040"},
      {"a spent progressive death", [](entity::Entity& e) { e.base_factory_progression.clock_micros = -1; }, 500,
       BK::Unresolved, "progressive death"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::Entity e = dying_kind(FACTORY, 100);
    c.change(e);
    BaseHit w(e);
    const CheckedProjectileDamageOutcome out = w.hit(c.amount, false, c.channel);
    EXPECT_EQ(out.kind, c.kind) << out.debug();
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_EQ(health_of(w.base()), 100);
    // Compared with the changed entity e, not a default one, because the last case sets the clock
    // itself before the hit.
    EXPECT_EQ(w.base().base_factory_progression, e.base_factory_progression);
  }
  // The store holds id 7 only, so asking for id 8 finds no target, and the empty hit is never
  // weighed.
  BaseHit none(dying_kind(FACTORY, 100));
  EXPECT_EQ(apply_audited_base_factory_projectile_damage(none.store, TARGET + 1, {}).kind, BK::TargetMissing);
}

// The level-one hive, live, infected and in its initial style, open to
// checked damage.
entity::Entity level_one_hive(std::int32_t health, std::int32_t buffer = 0) {
  // Starts from the hive fixture, which supplies models and style, then lays over it the damage
  // fields that target() builds for every other family.
  entity::Entity e = testkit::ready_hive_entity(TARGET);
  const entity::Entity fields = target(HIVE_TYPE, health, buffer);
  e.damage_profile = fields.damage_profile;
  e.health_state = fields.health_state;
  e.shield_state = fields.shield_state;
  e.checked_hit = fields.checked_hit;
  e.set_motion_raw(0x0000'0300'0200'0100, 0);
  // Replaces the fixture's flags entirely. The 0x2000 bit selects the infected model; clearing it
  // or making it unknown holds the hive's death back.
  e.state_flags = {0x2001 | CHECKED | (1u << 27), KNOWN_ALL};
  return e;
}

// A player-feedback target elsewhere in the world, its kill settled.
entity::Entity feedback_target(std::uint32_t value, std::uint32_t known = KNOWN_ALL) {
  entity::Entity e;
  e.id = TARGET + 5;
  e.entity_type = 12;
  // Capability bit 8 is what makes the entity a feedback target. Its type, 12, appears in the
  // refusal text.
  e.capability_flags = 8;
  e.state_flags = {value, known};
  return e;
}

TEST(HiveLethalTransition, ALethalHitStartsTheHivesDeathWithNoAcceptedSound) {
  BaseHit w(level_one_hive(50, 10));
  // Bit 24 together with the dying bit makes a settled kill, so this entity does not block the
  // hive. Bit 24 without the dying bit would.
  w.store.append_live_entity(feedback_target((1u << 24) | DYING_BIT));
  const CheckedProjectileDamageOutcome out = w.hit(70);
  ASSERT_EQ(out.kind, BK::HiveDeathStarted) << out.debug();
  // The buffer takes 10 of the 70 and the other 60 bring 50 health to -10. The record keeps that
  // overshoot, while the hive's stored health is written as 0.
  EXPECT_EQ(out.delivery, (DamageDelivery{.damage = 70, .buffer_after = 0, .damage_after_buffer = 60, .health_after = -10}));
  EXPECT_EQ(health_of(w.base()), 0);
  EXPECT_EQ(buffer_of(w.base()), 0);
  EXPECT_EQ(w.base().active_model, testkit::HIVE_DYING_MODEL) << "the hive shows its dying model";
  EXPECT_EQ(out.dying_model, testkit::HIVE_DYING_MODEL);
  EXPECT_NE(w.base().state_flags.value & DYING_BIT, 0u);
  EXPECT_EQ(out.position_raw, 0x0000'0300'0200'0100u);
  // The low half is zero, which means no sound but still a timed hit. That differs from the
  // suppressed value, 2, which carries no time.
  EXPECT_EQ(out.presentation, std::uint64_t{1234} << 32) << "the hit's time, no sound";
  world_fx::WorldFx fx;
  queue_checked_projectile_damage_audio(fx, out);
  // The hive has generic-hit and death sounds set, yet its lethal outcome queues neither, to peers
  // or locally.
  EXPECT_TRUE(fx.events.empty());
  EXPECT_TRUE(fx.take_emitted_sounds().empty());
  // Dying now, in its dying style: a later hit is not the live hive's.
  EXPECT_EQ(w.hit(70).reason, "hive state");

  BaseHit quiet(level_one_hive(50));
  EXPECT_EQ(quiet.hit(70, true).presentation, SUPPRESSED_PRESENTATION);
  BaseHit survives(level_one_hive(50));
  // One point short of lethal: health 50 less 49 leaves 1, so the live model stays.
  EXPECT_EQ(survives.hit(49).kind, BK::Applied);
  EXPECT_EQ(survives.base().active_model, testkit::HIVE_LIVE_MODEL);
}

TEST(HiveLethalTransition, AnUnsettledKillOrAHiveNotReadyToDieHoldsItsDeathBack) {
  struct Case {
    const char* name;
    // Takes the whole world rather than one entity, since some cases add a second entity and
    // others edit the stored hive.
    std::function<void(BaseHit&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"a feedback target whose kill bits are unknown",
       [](BaseHit& w) { w.store.append_live_entity(feedback_target(0, KNOWN_ALL & ~(1u << 24))); },
       "feedback target 12 unsettled"},
      {"a feedback target killed by the player but not dying",
       [](BaseHit& w) { w.store.append_live_entity(feedback_target(1u << 24)); }, "feedback target 12 unsettled"},
      {"the hive's infected-model bit unknown", [](BaseHit& w) { w.base().state_flags.known_mask &= ~0x2000u; },
       "hive model bits"},
      {"the hive showing its plain model", [](BaseHit& w) { w.base().state_flags.value &= ~0x2000u; },
       "hive model selection"},
      {"the hive's infected model not its plain one", [](BaseHit& w) { w.base().model_slots[2] = 99; },
       "hive initial style"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseHit w(level_one_hive(50));
    c.change(w);
    const CheckedProjectileDamageOutcome out = w.hit(70);
    EXPECT_EQ(out.kind, BK::Unresolved) << out.debug();
    EXPECT_EQ(out.reason, c.reason);
    // The hit of 70 would be lethal, so the refusal must come before both the health write and the
    // model change.
    EXPECT_EQ(health_of(w.base()), 50) << "nothing written";
    EXPECT_EQ(w.base().active_model, testkit::HIVE_LIVE_MODEL);
  }
  // A feedback target carried as cargo, or not live, is not asked.
  BaseHit carried(level_one_hive(50));
  // The same flags that block the hive in the table above; only the carrier differs, so the
  // carrier is what exempts it.
  entity::Entity cargo = feedback_target(1u << 24);
  cargo.carrier_id = 1;
  carried.store.append_live_entity(cargo);
  EXPECT_EQ(carried.hit(70).kind, BK::HiveDeathStarted);
}

}  // namespace
}  // namespace qel_game::projectile_damage::projectile_damage_test
