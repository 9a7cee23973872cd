/*
 * Checks the hive rules on small stores built by hand, without running the game. Most tests build
 * a `MouthWorld` of one hive and one body, change the field under test, run one rule, then read
 * what it returned and what it did to the store. A marked body shows both in the removal bit of
 * its state word and in the queue of deferred destroys. The suction tests need no store and pass
 * raw positions straight to the pull. Where a rule asks about the hive's type, `ImpactRules` or
 * `ShippedHiveTypeRules` answers.
 */
#include "qel_game/families/common/hive_runtime.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::hive_runtime::hive_runtime_test {

constexpr std::uint32_t HIVE = 1;
constexpr std::uint32_t BODY = 2;
constexpr std::uint32_t CRAFT = 3;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t PRESENT = 1u << 15;
constexpr std::uint32_t REMOVAL = 1u << 20;

// Builds a raw position word with x in bits 0-15, y in 16-31 and z in 32-47. The signed y goes
// through `std::uint16_t` first: -1 must become 0xFFFF, because a sign-extended 64-bit value would
// also set the bits of z.
std::uint64_t packed(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

// A hive of state `hive_state` whose mouth opens at raw (2560, 1000, 2560),
// with its component, and a body `below` raw units under the mouth.
struct MouthWorld {
  EntityManager store;
  // `below` counts down from the mouth's y of 1000, so 100 puts the body at raw y 900 and a
  // negative value puts it above the mouth. `body_mask` says which of the body's state bits are
  // known, and `hive_state` replaces the dying flag in tests that need another state.
  explicit MouthWorld(std::int32_t below, std::uint32_t body_mask = 0xFFFF'FFFFu, std::uint32_t hive_state = DYING) {
    Entity hive;
    hive.id = HIVE;
    hive.entity_type = HIVE_TYPE;
    hive.state_flags = {hive_state, 0xFFFF'FFFFu};
    // The mouth starts present (word 0) and known to be open, so unless a test changes it, the
    // hive's state and the body's own data decide the result. The exclusion pair exists but is
    // empty, ready for a test to fill in place.
    hive.hive = HiveRecord{.mouth_word = 0,
                           .mouth_active = RetailRuntimeValue<bool>::known(true),
                           .mouth_raw = {2560, 1000, 2560},
                           .mouth_triggered = false,
                           .component = HiveComponent{.exclusions = std::array<HivePairExclusion, 2>{}, .anchor = std::nullopt}};
    store.append_live_entity(hive);
    Entity body;
    body.id = BODY;
    body.entity_type = 9;
    // One world unit is 256 raw units, so 10.0 is raw 2560: the body hangs straight under the
    // mouth and only its height varies.
    body.position = {10.0f, static_cast<float>(1000 - below) / 256.0f, 10.0f};
    body.state_flags = {PRESENT, body_mask};
    store.append_live_entity(body);
  }
  // The accessors look the entity up again on each call, so a test may append entities in between.
  // They dereference without a check and need the hive, the body and the hive's component to be in
  // the store.
  Entity& hive() { return *store.find_entity(HIVE); }
  const Entity& body() { return *store.find_entity(BODY); }
  HiveComponent& component() { return *hive().hive->component; }
};

TEST(HiveRuntime, SwallowNeedsMoreThan32UnitsBelowTheMouth) {
  struct Case {
    std::int32_t below;
    bool swallowed;
  };
  // The limit is strict: 32 below (raw y 968) is refused and 33 (raw y 967) is taken. -40 puts the
  // body above the mouth, which does not swallow upwards.
  constexpr Case cases[] = {{32, false}, {33, true}, {200, true}, {-40, false}};
  for (const Case& c : cases) {
    MouthWorld w(c.below);
    const auto entries = apply_hive_mouth_swallows(w.store, false, 0);
    EXPECT_EQ(entries.size(), c.swallowed ? 1u : 0u) << c.below;
    EXPECT_EQ((w.body().state_flags.value & REMOVAL) != 0, c.swallowed) << c.below;
    EXPECT_EQ(w.store.cleanup_pending_actor_deferred_destroys().size(), c.swallowed ? 1u : 0u) << c.below;
  }
}

// Only a dying hive's mouth that is there and open swallows.
TEST(HiveRuntime, OnlyAnOpenMouthOfADyingHiveSwallows) {
  struct Case {
    const char* name;
    std::uint32_t hive_state;
    std::uint16_t mouth_word;
    RetailRuntimeValue<bool> open;
    bool swallows;
  };
  // Each case after the first changes one condition of it. The last leaves the open flag unknown,
  // which must count as not open.
  const Case cases[] = {{"dying, open", DYING, 0, RetailRuntimeValue<bool>::known(true), true},
                        {"alive", 0, 0, RetailRuntimeValue<bool>::known(true), false},
                        {"no mouth", DYING, 1, RetailRuntimeValue<bool>::known(true), false},
                        {"closed", DYING, 0, RetailRuntimeValue<bool>::known(false), false},
                        {"open not known", DYING, 0, {}, false}};
  for (const Case& c : cases) {
    // A fresh world for each case keeps a removal mark from one case out of the next.
    MouthWorld w(100, 0xFFFF'FFFFu, c.hive_state);
    w.hive().hive->mouth_word = c.mouth_word;
    w.hive().hive->mouth_active = c.open;
    EXPECT_EQ(apply_hive_mouth_swallows(w.store, false, 0).size(), c.swallows ? 1u : 0u) << c.name;
  }
}

TEST(HiveRuntime, PossessedBodyIsReportedNotMarked) {
  MouthWorld w(100);
  // The possessed body is named by id, with the possession flag on. It still yields an entry, so
  // the caller learns of it, but `swallowed` is false and the body keeps its state.
  const auto entries = apply_hive_mouth_swallows(w.store, true, BODY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].swallowed);
  EXPECT_EQ(w.body().state_flags.value & REMOVAL, 0u);
}

TEST(HiveRuntime, BodyWithoutAKnownRemovalBitIsNotRetired) {
  // Every state bit of the body is known except the removal bit. The swallow is still reported,
  // but the mark cannot be written, so the body must not reach the destroy queue either.
  MouthWorld w(100, 0xFFFF'FFFFu & ~REMOVAL);
  const auto entries = apply_hive_mouth_swallows(w.store, false, 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].swallowed);
  EXPECT_FALSE(entries[0].marked);  // the main loop leaves its owner alone
  EXPECT_TRUE(w.store.cleanup_pending_actor_deferred_destroys().empty());
}

TEST(HiveRuntime, ABodyUnderTwoMouthsIsMarkedOnce) {
  MouthWorld w(100);
  // The copy keeps the first hive's mouth and dying state, so two mouths open at the same point
  // and both reach the body.
  Entity second = w.hive();
  second.id = 5;
  w.store.append_live_entity(second);
  const auto entries = apply_hive_mouth_swallows(w.store, false, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].marked && entries[1].marked);
  // Both entries report the body as marked, yet its id is queued once: a second mouth must not
  // queue a second destroy.
  EXPECT_EQ(w.store.cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{BODY});
}

TEST(HiveRuntime, PairExclusionsLastOnePass) {
  MouthWorld w(100);
  (*w.component().exclusions)[0] = {true, BODY};
  // The excluded body is skipped, and the same pass clears the exclusion. The second pass, with
  // nothing else changed, therefore swallows it.
  EXPECT_TRUE(apply_hive_mouth_swallows(w.store, false, 0).empty());
  EXPECT_FALSE((*w.component().exclusions)[0].set);
  EXPECT_EQ(apply_hive_mouth_swallows(w.store, false, 0).size(), 1u);
}

TEST(HiveRuntime, SuctionTowardsMinus1000NeverCrossesIt) {
  const MouthPoint mouth{0, {2560, 1000, 2560}};
  const std::uint64_t at = packed(2560, 900, 2560);
  const std::uint32_t t = 20000;
  // The vertical step for 20,000 µs: 20000 × 2048 × 1500 >> 31 = 28. The product is about 61
  // billion, so it needs 64 bits.
  const std::int64_t k = ((std::int64_t{t} << 11) * 1500) >> 31;
  struct Case {
    std::int16_t vy, expected;
  };
  // With a step of 28, -1500 slows to -1472, 0 becomes -28, and -1000 stays put because -1028
  // would pass the limit.
  const Case cases[] = {{-1500, static_cast<std::int16_t>(std::min<std::int64_t>(-1500 + k, -1000))},
                        {0, static_cast<std::int16_t>(std::max<std::int64_t>(-k, -1000))},
                        {-1000, static_cast<std::int16_t>(std::max<std::int64_t>(-1000 - k, -1000))}};
  for (const Case& c : cases) {
    const auto v = apply_fun_0041beb0_wreck_suction(t, mouth, at, {0, c.vy, 0});
    ASSERT_TRUE(v) << c.vy;
    EXPECT_EQ((*v)[1], c.expected) << c.vy;
  }
  // Out of reach: no pull.
  EXPECT_FALSE(apply_fun_0041beb0_wreck_suction(t, mouth, packed(20000, 900, 2560), {0, 0, 0}));
  // This body has no horizontal offset and is 3000 raw units above the mouth, so its height alone
  // puts it out of reach.
  EXPECT_FALSE(apply_fun_0041beb0_wreck_suction(t, mouth, packed(2560, 4000, 2560), {0, 0, 0}));
}

// Beyond the 0x40000 ring the horizontal offset is normalised: a craft four
// world units east of the mouth is drawn back west, a little faster when it
// moves away than when it already comes closer.
TEST(HiveRuntime, SuctionDrawsAFarBodyBackTowardsTheMouth) {
  const MouthPoint mouth{0, {2560, 1000, 2560}};
  // 1024 raw units are four world units. The squared offset is 0x100000, well past the 0x40000
  // ring.
  const std::uint64_t east = packed(2560 + 1024, 900, 2560);
  const auto away = apply_fun_0041beb0_wreck_suction(100000, mouth, east, {100, 0, 0});
  const auto closer = apply_fun_0041beb0_wreck_suction(100000, mouth, east, {-100, 0, 0});
  ASSERT_TRUE(away && closer);
  // offset (1024 << 18) / 0x100000 = 256; shift 14 moving away, 12 coming closer.
  EXPECT_EQ((*away)[0], 100 - static_cast<std::int16_t>((256 * (std::int64_t{100000} << 14)) >> 31));
  // The pull is 195 moving away and 48 coming closer, so the x velocities end at -95 and -148.
  EXPECT_EQ((*closer)[0], -100 - static_cast<std::int16_t>((256 * (std::int64_t{100000} << 12)) >> 31));
  EXPECT_EQ((*away)[1], 0);  // outside one unit of the mouth: no vertical pull
  EXPECT_EQ((*away)[2], 0);
}

// A wrecked hive pulls the craft; it touches the mouth only when contacts are
// tested, more than 128 units below the mouth and within one unit of it.
TEST(HiveRuntime, AWreckPullsTheCraftAndItsMouthIsTouched) {
  struct Case {
    const char* name;
    std::uint8_t wreck_armed;
    std::int32_t strength;
    std::int16_t craft_y;
    bool contacts_tested;
    bool pulled, touched;
  };
  // The craft's y sets its depth under the mouth at 1000: 800 is 200 below and touches, while 872
  // is exactly 128 below and does not. Pull and touch are separate results, so an untested contact
  // or a craft too high still gets the pull. A hive that is not armed as a wreck, or has no
  // strength, gives neither.
  const Case cases[] = {{"wreck, below", 1, 5, 800, true, true, true},
                        {"wreck, not tested", 1, 5, 800, false, true, false},
                        {"wreck, 128 below", 1, 5, 872, true, true, false},
                        {"not wrecked", 0, 5, 800, true, false, false},
                        {"no strength", 1, 0, 800, true, false, false}};
  for (const Case& c : cases) {
    MouthWorld w(100);
    w.component().cue_enabled = 1;
    w.component().growth_armed = 1;
    w.component().wreck_armed = c.wreck_armed;
    w.component().strength = c.strength;
    Entity craft;
    craft.id = CRAFT;
    craft.capability_flags = 1;
    craft.state_flags = {PRESENT, 0xFFFF'FFFFu};
    // An x offset of 100 raw units keeps the craft within one world unit (256) of the mouth, yet
    // gives the pull a horizontal direction.
    craft.set_position_raw(packed(2560 + 100, c.craft_y, 2560));
    w.store.append_live_entity(craft);
    w.store.player_id = CRAFT;
    EXPECT_EQ(apply_authored_hive_wreck_player_contacts(w.store, 20000, c.contacts_tested), c.touched) << c.name;
    EXPECT_EQ(w.store.find_entity(CRAFT)->velocity != (std::array<float, 3>{}), c.pulled) << c.name;
  }
}

// Hive type rules whose hives take impacts, answering with `impact`.
struct ImpactRules final : HiveTypeRules {
  bool authenticates = true;
  bool impactable = true;
  HiveImpactOutcome impact{HiveImpactOutcome::ACCEPTED, {1, 2, 3}, true};
  // Holds the inputs of the last impact weighed, and stays empty if none was. It is mutable
  // because the interface's evaluation method is const.
  mutable std::optional<HiveImpactInputs> weighed;
  std::optional<CuePolicy> policy;
  std::optional<CuePolicy> cue_policy(std::uint32_t) const override { return policy; }
  std::optional<HiveImpactRow> impact_row(std::uint32_t) const override {
    return HiveImpactRow{impactable, {1, 2, 3, 4, 5, 6}};
  }
  bool live_component_authenticates(const Entity&, const EntityTypeRuntimeMetadata*) const override {
    return authenticates;
  }
  HiveImpactOutcome evaluate_hive_impact(const HiveImpactInputs& inputs) const override {
    weighed = inputs;
    return impact;
  }
};

TEST(HiveRuntime, ALiveHiveConsumesACarriableBody) {
  using K = LiveHivePairOutcome;
  struct Case {
    const char* name;
    std::uint32_t hive_id;
    std::uint32_t body_capabilities;
    bool authenticates;
    LiveHivePairOutcome expected;
  };
  // A body that is there but not carriable is answered with `BodyMissing` and its own id, just as
  // if it were absent. Accepted outcomes name no entity and carry the body's raw position instead.
  const Case cases[] = {{"person", HIVE, 1u << 10, true, {K::Accepted, 0, packed(2560, 0, 2560), {}}},
                        {"other carriable", HIVE, 1u << 11, true, {K::Accepted, 0, packed(2560, 0, 2560), {}}},
                        {"not carriable", HIVE, 1u << 13, true, {K::BodyMissing, BODY, {}, {}}},
                        {"no hive", 9, 1u << 10, true, {K::HiveMissing, 9, {}, {}}},
                        {"component moved on", HIVE, 1u << 10, false, {K::HiveComponentUnauthenticated, HIVE, {}, {}}}};
  for (const Case& c : cases) {
    MouthWorld w(0);
    Entity& body = *w.store.find_entity(BODY);
    body.capability_flags = c.body_capabilities;
    // The y of 0 differs from the mouth's 1000, so the position returned can only have come from
    // the body.
    body.set_position_raw(packed(2560, 0, 2560));
    ImpactRules rules;
    rules.authenticates = c.authenticates;
    EXPECT_EQ(consume_live_hive_pair_body(w.store, rules, c.hive_id, BODY), c.expected) << c.name;
    const bool consumed = c.expected.kind == K::Accepted;
    // The mark and the queued destroy come only with acceptance; a refusal leaves the body as it
    // was.
    EXPECT_EQ((w.body().state_flags.value & REMOVAL) != 0, consumed) << c.name;
    EXPECT_EQ(w.store.cleanup_pending_actor_deferred_destroys().size(), consumed ? 1u : 0u) << c.name;
  }
}

TEST(HiveRuntime, AHiveCounterpartsImpactIsWeighedAndMayTriggerTheMouth) {
  using K = LiveHivePairOutcome;
  const HiveImpactOutcome accepted{HiveImpactOutcome::ACCEPTED, {1, 2, 3}, true};
  const HiveImpactOutcome refused{9, {}, false};
  struct Case {
    const char* name;
    std::uint32_t body_capabilities;
    bool impactable;
    std::uint16_t mouth_word;
    HiveImpactOutcome impact;
    LiveHivePairOutcome expected;
    bool triggered;
  };
  // A refusal keeps its own kind, here 9, and names the hive. With mouth word 2 the impact is
  // still weighed, but its result is dropped and the mouth is not triggered. A body that is both
  // counterpart and carriable gives the default outcome: accepted, with no impact.
  const Case cases[] = {
      {"impact triggers the mouth", 1u << 13, true, 0, accepted, {K::Accepted, 0, {}, accepted}, true},
      {"refused impact passes through", 1u << 13, true, 0, refused, {9, HIVE, {}, refused}, false},
      {"mouth state not known", 1u << 13, true, 2, accepted, {K::MouthStateUnresolved, HIVE, {}, {}}, false},
      {"not impactable", 1u << 13, false, 0, accepted, {K::HiveNotImpactable, HIVE, {}, {}}, false},
      {"carriable body: no impact", (1u << 13) | (1u << 10), true, 0, accepted, {}, false},
  };
  for (const Case& c : cases) {
    MouthWorld w(0, 0xFFFF'FFFFu, 0);
    Entity& body = *w.store.find_entity(BODY);
    body.capability_flags = c.body_capabilities;
    body.mass = 40;
    w.hive().hive->mouth_word = c.mouth_word;
    ImpactRules rules;
    rules.impactable = c.impactable;
    rules.impact = c.impact;
    EXPECT_EQ(apply_live_hive_pair_impact(w.store, rules, HIVE, BODY), c.expected) << c.name;
    EXPECT_EQ(w.hive().hive->mouth_triggered, c.triggered) << c.name;
    // Only an impactable hive struck by a body that is not carriable is required to have reached
    // the weighing. The row's six bytes and the body's mass must arrive there unchanged.
    if (c.impactable && (c.body_capabilities & (1u << 10)) == 0) {
      ASSERT_TRUE(rules.weighed) << c.name;
      EXPECT_EQ(rules.weighed->impact, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(rules.weighed->body_mass, 40);
    }
  }
  MouthWorld w(0);
  ImpactRules rules;
  EXPECT_EQ(apply_live_hive_pair_impact(w.store, rules, HIVE, 9), (LiveHivePairOutcome{K::BodyMissing, 9, {}, {}}));
}

TEST(HiveRuntime, GrowthStopsAtD000AndUnresolvedCueIsReportedOnce) {
  MouthWorld w(0);
  HiveComponent& c = w.component();
  c.growth_armed = 1;
  c.growth_enabled = 1;
  // Growth starts 0x100 short of its ceiling, so the two steps of 125,000 µs must end exactly on
  // 0xD000.
  c.growth = 0xCF00;
  c.cue_enabled = 1;
  world_fx::WorldFx fx;
  const ShippedHiveTypeRules rules;
  std::set<std::string> reported;
  testing::internal::CaptureStderr();
  finish_authored_hive_component(w.store, rules, HIVE, 125000, false, fx, reported);
  // The second call passes the same `reported` set, which is what keeps the message from being
  // printed again.
  finish_authored_hive_component(w.store, rules, HIVE, 125000, false, fx, reported);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.growth, 0xD000);
  EXPECT_EQ(err, "Hive entity1: unresolved DCA0 sound policy/state; cue skipped\n");
}

// A healthy hive's cue plays when the frame's share of the period beats the
// generator's draw; a damaged one plays its own sound.
TEST(HiveRuntime, TheAmbientCueFollowsTheHivesHealth) {
  struct Case {
    const char* name;
    std::uint32_t health;
    std::uint16_t sound;
  };
  constexpr Case cases[] = {{"healthy", 1000, 11}, {"damaged", 400, 33}};
  for (const Case& c : cases) {
    MouthWorld w(0, 0xFFFF'FFFFu, 1u << 11);
    w.component().cue_enabled = 1;
    w.hive().health_state = RetailRuntimeValue<std::uint32_t>::known(c.health);
    ImpactRules rules;
    // Half of the policy's health of 1000 is the damage threshold, 500. A hive at 1000 is healthy
    // and plays sound 11; one at 400 is damaged and plays 33.
    rules.policy = CuePolicy{.tag = 0, .periods_us = {0x400, 0x400}, .sounds = {11, 0, 33}, .health = 1000};
    world_fx::WorldFx fx;
    std::set<std::string> reported;
    // 125,000 × 64 ÷ (0x400 >> 10) is above every draw.
    finish_authored_hive_component(w.store, rules, HIVE, 125000, false, fx, reported);
    // The test stops here if no event was queued, since the next line reads the first one.
    ASSERT_EQ(fx.events.size(), 1u) << c.name;
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&fx.events[0]);
    ASSERT_NE(sound, nullptr) << c.name;
    EXPECT_EQ(sound->sound_id, c.sound) << c.name;
    EXPECT_EQ(sound->rate, 0x10000u) << c.name;
  }
}

}  // namespace qel_game::entity::hive_runtime::hive_runtime_test
