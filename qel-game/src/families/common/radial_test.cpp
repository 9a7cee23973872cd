/*
 * Checks which entities a blast reaches, what damage and push they get, and when a plan must fail
 * instead of guessing. The usual path is to fill a World with entities from body(), whose defaults
 * let a plan succeed, change the one field under test, and then plan or apply the blast at ORIGIN.
 * Tests that call plan() look at the returned plan and leave the store alone, while those that
 * apply go on to the commit and read the result back from the store or the hull. The hull is
 * passed apart from the store, so a test on the craft has to look at both.
 */
#include "qel_game/families/common/radial.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::entity::radial::radial_test {

using Kind = DynamicRadialUnresolvedReason::Kind;
using Policy = DynamicRadialUnresolvedReason::Policy;

// Bit 15 together with bit 11 makes an entity a target. SilentSkipsAndEligibility shows that one
// without bit 15, or with bit 12 in place of bit 11, is passed over.
constexpr std::uint32_t ELIGIBLE = (1u << 15) | (1u << 11);
// As a known mask this marks every state bit as known, so no flag the plan reads can abort it.
// Tests clear single bits to provoke exactly that.
constexpr std::uint32_t ALL_KNOWN = 0xFFFF'FFFFu;
constexpr std::uint32_t PLAYER = 1;
constexpr std::uint32_t ACTOR = 2;

// With words 7 to 13 at 256 a hit passes at full strength: 100 damage takes 100 health. An
// all-zero profile lets nothing through, so the expected numbers in the tests depend on these
// words.
std::array<std::uint32_t, 14> pass_through_profile() {
  std::array<std::uint32_t, 14> words{};
  for (unsigned i = 7; i < 14; ++i) words[i] = 256;
  return words;
}

// A blast at (10, 0, 10) world units: inner radius 256 raw, outer 1024,
// 100 damage on channel 1, from a type-9 source.
radial_damage::RadialDamageTemplate blast(std::int32_t amount = 100, std::int32_t source = 9) {
  // The packet holds two channels and their two amounts, and the second pair stays zero. The
  // impulse is zero, so a blast pushes nothing unless a test sets it.
  radial_damage::RadialDamageTemplate t;
  t.inner_radius_raw = 256;
  t.outer_radius_raw = 1024;
  t.impulse_raw = 0;
  t.packet = {{1, 0}, {amount, 0}};
  t.trailing_raw = {source, 0};
  return t;
}
// Packed as x in bits 0-15, y in 16-31 and z in 32-47, with 256 raw units to a world unit. 10
// units are therefore 2560 raw.
constexpr std::uint64_t ORIGIN = std::uint64_t{10 * 256} | std::uint64_t{0} << 16 | std::uint64_t{10 * 256} << 32;

// The body is offset from ORIGIN along x alone, so its distance is simply dx times 256 raw. Health
// is known and the buffer is a known zero, so damage falls straight on health; leaving either
// unknown would abort the plan.
Entity body(std::uint32_t id, float dx, std::int32_t health = 1000) {
  Entity e;
  e.id = id;
  e.entity_type = 20;
  e.position = {10.0f + dx, 0.0f, 10.0f};
  e.state_flags = {ELIGIBLE, ALL_KNOWN};
  e.damage_profile = pass_through_profile();
  e.health_state = decltype(e.health_state)::known(static_cast<std::uint32_t>(health));
  e.shield_state = decltype(e.shield_state)::known(0);
  return e;
}

// The hull here is what plan() reads. Tests that apply a blast pass a hull of their own, and that
// one receives the changes.
struct World {
  EntityManager store;
  PlayerHullState hull;
  void add(const Entity& e) { store.append_live_entity(e); }
  Entity& get(std::uint32_t id) { return *store.find_entity(id); }
  // Dereferences the known value, so the entity must exist and its health must be known.
  std::int32_t health(std::uint32_t id) { return static_cast<std::int32_t>(*get(id).health_state.known_value()); }
  // Passes the whole store from index 0, so the entity indexes in the plan are store indexes, as
  // the commit needs.
  auto plan(const radial_damage::RadialDamageTemplate& t = blast()) {
    return plan_dynamic_radial_damage(store.entities(), 0, store.player_id, hold_context_state(store), hull, ORIGIN, t);
  }
};

TEST(DynamicRadialPlan, FallOffByDistance) {
  // Outer radius: untouched; inner radius: the whole packet; between: scaled.
  struct Case {
    float dx;
    std::optional<std::int32_t> health_after;
  };
  // The outer radius is exclusive and the inner one inclusive: 4.0 units are 1024 raw and miss,
  // 1.0 is 256 raw and takes all 100. At 2.5 units, 640 raw, (1024 - 640) / (1024 - 256) is one
  // half, so 50 damage leaves 950.
  const Case cases[] = {{1024.0f / 256.0f, std::nullopt}, {1.0f, 900}, {0.0f, 900}, {640.0f / 256.0f, 950}};
  for (const Case& c : cases) {
    World w;
    w.add(body(ACTOR, c.dx));
    auto plan = w.plan();
    ASSERT_TRUE(plan) << c.dx;
    if (!c.health_after) {
      EXPECT_TRUE(plan->targets.empty()) << c.dx;
      EXPECT_EQ(plan->accepted_targets, 0u);
      continue;
    }
    ASSERT_EQ(plan->targets.size(), 1u) << c.dx;
    EXPECT_EQ(*plan->targets[0].runtime.health.known_value(), static_cast<std::uint32_t>(*c.health_after)) << c.dx;
  }
}

TEST(DynamicRadialPlan, DistancesWrapAroundTheLandscape) {
  World w;
  Entity e = body(ACTOR, 0.0f);
  // x 255.9 is about 65510 raw. Against an origin at 26 the 16-bit difference wraps to about -52,
  // well inside the inner radius, though the plain difference is over 65000.
  e.position = {255.9f, 0.0f, 10.0f};
  w.add(e);
  const std::uint64_t origin = std::uint64_t{26} | std::uint64_t{10 * 256} << 32;  // x = 0.1
  // There is no player here, so the unresolved hold is not consulted and does not fail the plan.
  auto plan = plan_dynamic_radial_damage(w.store.entities(), 0, std::nullopt, HoldContextState::Unresolved, w.hull,
                                         origin, blast());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->targets.size(), 1u);
}

TEST(DynamicRadialPlan, PushOnlyForHeavyUnfixedBodiesAndNeverType35) {
  struct Case {
    std::uint32_t type;
    std::uint16_t mass;
    std::uint32_t known_mask;
    bool pushed;
  };
  // The third row also shows that bit 27, the fixed state, is not needed for a body of mass 1: it
  // is unknown there and the plan still succeeds. With mass 3 the same gap aborts, as the "fixed"
  // case further down shows.
  const Case cases[] = {{20, 5, ALL_KNOWN, true},
                        {35, 5, ALL_KNOWN, false},
                        {20, 1, ALL_KNOWN & ~(1u << 27), false}};
  for (const Case& c : cases) {
    World w;
    // One unit along x gives the push a direction; at the origin itself there would be none to
    // test.
    Entity e = body(ACTOR, 1.0f);
    e.entity_type = c.type;
    e.mass = c.mass;
    e.state_flags.known_mask = c.known_mask;
    w.add(e);
    radial_damage::RadialDamageTemplate t = blast();
    t.impulse_raw = 512;
    auto plan = w.plan(t);
    ASSERT_TRUE(plan) << c.type << " " << c.mass;
    ASSERT_EQ(plan->targets.size(), 1u);
    EXPECT_EQ(plan->targets[0].velocity_raw[0] != 0, c.pushed) << c.type << " " << c.mass;
  }
}

TEST(DynamicRadialPlan, BufferAbsorbsFirst) {
  struct Case {
    std::int32_t buffer, damage, buffer_after, health_after;
  };
  // In the first row the buffer takes 50 of the 80 and the remaining 30 reach health, leaving 970.
  // In the second the buffer covers the hit and keeps 30.
  const Case cases[] = {{50, 80, 0, 970}, {80, 50, 30, 1000}, {0, 40, 0, 960}};
  for (const Case& c : cases) {
    World w;
    Entity e = body(ACTOR, 0.0f);
    e.shield_state = decltype(e.shield_state)::known(static_cast<std::uint32_t>(c.buffer));
    w.add(e);
    PlayerHullState hull;
    auto applied = apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast(c.damage));
    ASSERT_TRUE(applied) << c.buffer;
    EXPECT_EQ(static_cast<std::int32_t>(*w.get(ACTOR).shield_state.known_value()), c.buffer_after) << c.buffer;
    EXPECT_EQ(w.health(ACTOR), c.health_after) << c.buffer;
  }
}

TEST(DynamicRadialPlan, UnknownFieldsAbortTheWholePlanAndWriteNothing) {
  struct Case {
    const char* name;
    void (*spoil)(Entity&);
    DynamicRadialUnresolvedReason reason;
  };
  // Each row spoils one field and names the reason that must come back. The last one is different:
  // health 10 makes the 100 damage lethal, and only then does the plan need the behaviour style.
  const Case cases[] = {
      {"eligibility", [](Entity& e) { e.state_flags.known_mask &= ~(1u << 15); },
       DynamicRadialUnresolvedReason::missing("EligibilityState")},
      {"fixed", [](Entity& e) { e.mass = 3, e.state_flags.known_mask &= ~(1u << 27); },
       DynamicRadialUnresolvedReason::missing("FixedState")},
      {"profile", [](Entity& e) { e.damage_profile.reset(); }, DynamicRadialUnresolvedReason::missing("DamageProfile")},
      {"modifier", [](Entity& e) { e.checked_hit.damage_modifier = {}; },
       DynamicRadialUnresolvedReason::missing("DamageModifier")},
      {"unknown modifier",
       [](Entity& e) { e.checked_hit.damage_modifier = RetailOptional<std::uint32_t>::known(0x123456u); },
       {Kind::UnknownDamageModifier, {}, 0x123456, Policy::None}},
      {"type hit", [](Entity& e) { e.checked_hit.generic_hit_callback = RetailOptional<std::uint32_t>::known(0x42u); },
       {Kind::TypeHitCallbackRequired, {}, 0x42, Policy::None}},
      {"health", [](Entity& e) { e.health_state = {}; }, DynamicRadialUnresolvedReason::missing("Health")},
      {"buffer", [](Entity& e) { e.shield_state = {}; }, DynamicRadialUnresolvedReason::missing("PreHealthDamageBuffer")},
      {"dying", [](Entity& e) { e.state_flags.known_mask &= ~(1u << 14); },
       DynamicRadialUnresolvedReason::missing("DyingState")},
      {"hit sound", [](Entity& e) { e.checked_hit.generic_hit_sound = {}; },
       DynamicRadialUnresolvedReason::missing("GenericHitSound")},
      {"death policy", [](Entity& e) { e.health_state = decltype(e.health_state)::known(10); },
       DynamicRadialUnresolvedReason::missing("CurrentBehaviorStyle")},
  };
  for (const Case& c : cases) {
    World w;
    // A sound body 128 raw from the origin comes first, so the plan has already worked out a hit
    // for it when the next entity fails. Comparing it with the copy afterwards catches a partial
    // write.
    w.add(body(PLAYER + 10, 0.5f));
    Entity e = body(ACTOR, 0.0f);
    c.spoil(e);
    w.add(e);
    const EntityManager before = w.store;
    PlayerHullState hull;
    auto applied = apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast());
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error(), (DynamicRadialUnresolved{ACTOR, c.reason})) << c.name;
    EXPECT_EQ(w.store.entities()[0], before.entities()[0]) << c.name;
  }
}

TEST(DynamicRadialPlan, SilentSkipsAndEligibility) {
  World w;
  Entity absent = body(ACTOR, 0.0f);
  absent.state_flags.value &= ~(1u << 15);
  w.add(absent);
  Entity immune = body(ACTOR + 1, 0.0f);
  // Present through bit 15 but without bit 11, so it is skipped without an error even at the
  // centre of the blast.
  immune.state_flags.value = (1u << 15) | (1u << 12);
  w.add(immune);
  auto plan = w.plan();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->targets.empty());
  EXPECT_EQ(plan->accepted_targets, 0u);
}

TEST(DynamicRadialPlan, ZeroDamageCountsButLeavesNoTarget) {
  World w;
  Entity e = body(ACTOR, 0.0f);
  e.damage_profile = std::array<std::uint32_t, 14>{};  // takes nothing
  w.add(e);
  auto plan = w.plan();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->targets.empty());
  EXPECT_EQ(plan->accepted_targets, 1u);
  // From the player craft, a feedback target within the inner radius asks for feedback.
  w.get(ACTOR).capability_flags = 8;
  // 46 is the entity type the craft has in the tests below, so this source stands for the player's
  // own blast.
  radial_damage::RadialDamageTemplate from_craft = blast(100, 46);
  EXPECT_TRUE(w.plan(from_craft));  // channels (1, 0) ask for no feedback
  from_craft.packet.channels = {2, 0};
  auto feedback = w.plan(from_craft);
  ASSERT_FALSE(feedback);
  EXPECT_EQ(feedback.error().reason.kind, Kind::FilteredZeroFeedback);
}

TEST(DynamicRadialPlan, PeerOwnedBodiesOnlyGetADamageEntry) {
  World w;
  Entity e = body(ACTOR, 0.0f);
  e.state_flags.value |= 1u << 31;
  w.add(e);
  PlayerHullState hull;
  // 40000 does not fit a signed 16-bit value. Sign-extended, it would fill the source bits 48-63
  // with ones, so the exact comparison also checks that the damage is packed unsigned.
  auto applied = apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast(40000, 9));
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->peer_damage.size(), 1u);
  EXPECT_EQ(applied->peer_damage[0], std::uint64_t{ACTOR} | std::uint64_t{40000} << 32 | std::uint64_t{9} << 48);
  EXPECT_EQ(w.health(ACTOR), 1000);
}

TEST(DynamicRadialPlan, LethalPoliciesByStyle) {
  // Without a behaviour the plan cannot decide the death.
  World w;
  Entity e = body(ACTOR, 0.0f, 10);
  // The context is known to be absent, which is not the same as unknown: an unknown one is
  // reported as a missing CurrentBehaviorStyle, this one as DeathCallbackPolicy.
  e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  w.add(e);
  auto plan = w.plan();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().reason, (DynamicRadialUnresolvedReason{Kind::DeathCallbackPolicy, {}, 0, Policy::None}));
}

TEST(DynamicRadialPlan, BaseFactoryProgressiveDeath) {
  const entity_behavior::BehaviorProgram* factory = nullptr;
  // Takes the first program whose initial style has the progression as its death callback. The
  // lookup can return null for an index, hence the check before the style is read.
  for (std::uint32_t c = 0; c < 64 && factory == nullptr; ++c) {
    const auto* p = entity_behavior::audited_behavior_program(c);
    if (p != nullptr && p->initial_style.death_callback_address == BASE_FACTORY_PROGRESSION) factory = p;
  }
  ASSERT_NE(factory, nullptr);
  auto context = entity_behavior::BehaviorContextRuntime::named_audited(
      *factory, 0, {}, {}, {}, factory->initial_style);
  ASSERT_TRUE(context);
  World w;
  Entity e = body(ACTOR, 0.0f, 10);
  e.entity_type = 66;
  e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  w.add(e);
  PlayerHullState hull;
  ASSERT_TRUE(apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast()));
  // The 100 damage would take health from 10 to -90. Instead it is set to the large progressive
  // value, the clock starts, and the dying bit 14 stays clear.
  EXPECT_EQ(w.health(ACTOR), PROGRESSIVE_DEATH_HEALTH);
  EXPECT_GE(w.get(ACTOR).base_factory_progression.clock_micros, 1);
  EXPECT_EQ(w.get(ACTOR).state_flags.value & (1u << 14), 0u);
  // A spent progressive death is not entered again.
  w.get(ACTOR).base_factory_progression.clock_micros = -1;
  // Health has to be low again, since 100 damage against 10,000,000 is not lethal and would never
  // reach the death decision.
  w.get(ACTOR).health_state = decltype(e.health_state)::known(10);
  auto again = apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().reason.kind, Kind::ProgressiveDeathTerminalReentry);
}

TEST(DynamicRadialPlan, PlayerDamageShakesThePad) {
  struct Case {
    std::optional<std::int32_t> damage;
    std::optional<std::uint8_t> strength;
  };
  // 2000 itself gives nothing, 2100 gives its excess of 100, and 3000 gives 255, the largest value
  // the byte can hold.
  const Case cases[] = {{2100, 100}, {3000, 255}, {2000, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(radial_vibration_strength(c.damage), c.strength);

  // Through a whole blast on the craft.
  World w;
  Entity craft = body(PLAYER, 0.0f, 5000);
  craft.entity_type = 46;
  w.add(craft);
  w.store.player_id = PLAYER;
  w.hull.health = 5000;
  PlayerHullState hull = w.hull;
  auto applied = apply_dynamic_radial_damage(w.store, hull, ORIGIN, blast(2100));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->vibration_strength, std::uint8_t{100});
  // The blow must land on both records of the craft's health, the hull and the entity: 5000 - 2100
  // = 2900 in each.
  EXPECT_EQ(hull.health, 2900);
  EXPECT_EQ(w.health(PLAYER), 2900);
}

TEST(DynamicRadialPlan, HoldModifierNeedsAnEmptyHold) {
  World w;
  Entity craft = body(PLAYER, 0.0f, 5000);
  craft.entity_type = 46;
  craft.checked_hit.damage_modifier = RetailOptional<std::uint32_t>::known(HOLD_MODIFIER);
  w.add(craft);
  w.store.player_id = PLAYER;
  EXPECT_TRUE(w.plan());
  // 50 units are 12800 raw, far outside the blast, so the held body can affect the plan only by
  // being in the hold.
  Entity held = body(ACTOR, 50.0f);
  w.add(held);
  w.store.player_hold_ids = {ACTOR};
  auto full = w.plan();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().reason.kind, Kind::PlayerDamageModifierContextNotEmpty);
  // Clears bit 31 of the known mask. The hold can then no longer be judged, and the failure
  // changes from a hold that is not empty to a missing context.
  w.get(ACTOR).state_flags.known_mask = 0x7FFF'FFFF;
  auto unknown = w.plan();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().reason, DynamicRadialUnresolvedReason::missing("DamageModifierContext"));
}

TEST(DynamicRadialPlan, CommitNeedsThePlannedIndex) {
  World w;
  w.add(body(ACTOR, 0.0f));
  auto plan = w.plan();
  ASSERT_TRUE(plan);
  // The store has one entity, so index 5 points past its end. The commit must stop with a fatal
  // error rather than write there.
  plan->targets[0].entity_index = 5;
  PlayerHullState hull;
  try {
    commit_preflighted_dynamic_radial_damage(w.store, hull, std::move(*plan));
    FAIL();
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_NE(std::string(stop.what()).find("radial plan index remains live until commit"), std::string::npos);
  }
}

TEST(DynamicRadialPlan, PreflightOfOneTargetAndTheOverride) {
  World w;
  w.add(body(ACTOR, 0.0f));
  w.add(body(ACTOR + 1, 0.5f));
  auto one = preflight_dynamic_radial_target(w.store, w.hull, ORIGIN, blast(), ACTOR + 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->targets.size(), 1u);
  // The index is the position in the store, not in the one-entity selection; a commit would
  // otherwise write to the wrong entity.
  EXPECT_EQ(one->targets[0].entity_index, 1u);
  auto none = preflight_dynamic_radial_target(w.store, w.hull, ORIGIN, blast(), 99);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->targets.empty());

  // A changed copy; the stored entity keeps its profile, so the failure below can only come from
  // the override.
  RadialRuntimeState spoiled = RadialRuntimeState::of(w.get(ACTOR));
  spoiled.damage_profile.reset();
  auto overridden =
      preflight_dynamic_radial_damage_with_collision_override(w.store, w.hull, ORIGIN, blast(), ACTOR, spoiled);
  ASSERT_FALSE(overridden);
  EXPECT_EQ(std::get<DynamicRadialUnresolved>(overridden.error()),
            (DynamicRadialUnresolved{ACTOR, DynamicRadialUnresolvedReason::missing("DamageProfile")}));
  // An absent id is an error for the override, whereas the single-target preflight above answers
  // it with an empty plan.
  auto absent = preflight_dynamic_radial_damage_with_collision_override(w.store, w.hull, ORIGIN, blast(), 99, spoiled);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(std::holds_alternative<OverrideTargetMissing>(absent.error()));
}

}  // namespace qel_game::entity::radial::radial_test
