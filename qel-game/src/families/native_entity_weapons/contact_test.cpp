/*
 * Checks what a weapon does on meeting the ground, the sea, a static object or another actor. The
 * planners are fed plain numbers, while the resolvers run in small worlds: WeaponFall for the
 * surface, WeaponAmongActors, built on it, for the whole pass, and StaticScene for static objects.
 * A test sets up a scene, alters what its case is about, runs the contact, then reads both the
 * returned outcome and the entity, which the contact changes in place. Checks supplies the
 * family's answers and Deaths records explosions without carrying them out. Each case builds a
 * fresh scene, because counters, health and flags carry over.
 */
#include "qel_game/families/native_entity_weapons/contact.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/native_entity_weapons/static_objects.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/static_contact_world.hpp"
#include "testkit/surface_contact_world.hpp"

namespace qel_game::native_entity_weapons::contact::contact_test {

namespace wbs = whole_body_surface;
namespace sc = world_fx::splash_counter;
using testkit::raw_at;
using testkit::raw_speed;
using testkit::raw_y;

// Straight up in Q12, where 4096 is a length of one, so a dot product with it gives the vertical
// speed unchanged.
constexpr std::array<std::int16_t, 3> UP{0, 4096, 0};

// The speed into the surface is the velocity's dot product with the normal, sign turned. All of it
// but one raw is given back along the normal, so the part that runs along the surface stays as it
// was.
TEST(GrenadeTerrainContact, AWeaponMovingIntoTheSurfaceStopsThereWithoutRebounding) {
  struct Case {
    const char* name;
    std::array<std::int16_t, 3> normal;
    std::array<std::int16_t, 3> velocity;
    std::array<std::int16_t, 3> after;
    std::int32_t impact;
  };
  // The slope row shows the rounding: −1000 × 2896 / 4096 is −707.03, which goes down to −708,
  // hence the impact of 708. Giving back 707 along the normal adds 707 × 2896 / 4096 = 499 to x
  // and to y, so (0, −1000) ends at (499, −501).
  const Case cases[] = {
      {"dropped onto flat ground", UP, {0, -500, 0}, {0, -1, 0}, 500},
      {"sliding: only the fall is taken", UP, {300, -40, -200}, {300, -1, -200}, 40},
      {"falling at one raw", UP, {0, -1, 0}, {0, -1, 0}, 1},
      {"a slope takes its share of each axis", {2896, 2896, 0}, {0, -1000, 0}, {499, -501, 0}, 708},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A depth of 0 leaves nothing to push out, so these rows are about the velocity alone.
    const auto plan = plan_grenade_terrain_contact({0, c.normal, {100, 200, 300}}, c.velocity);
    EXPECT_TRUE(plan.contact);
    EXPECT_EQ(plan.velocity, c.after);
    EXPECT_EQ(plan.impact_speed, c.impact);
    // For the drop at 500 this is 999. The product is formed in 64 bits, the width of the strength
    // field, so doubling a large impact cannot overflow.
    EXPECT_EQ(plan.strength, 2 * std::int64_t{c.impact} - 1);
  }
}

TEST(GrenadeTerrainContact, AWeaponLeavingTheSurfaceKeepsItsSpeedAndIsPushedOutByTheDepth) {
  // The dot product is +20, away from the ground, so the velocity is left alone. The push does not
  // depend on that: the depth of 64 along UP still lifts y from 200 to 264.
  const auto plan = plan_grenade_terrain_contact({64, UP, {100, 200, 300}}, {10, 20, 0});
  EXPECT_FALSE(plan.contact);
  EXPECT_EQ(plan.velocity, (std::array<std::int16_t, 3>{10, 20, 0}));
  EXPECT_EQ(plan.position, (std::array<std::int32_t, 3>{100, 264, 300}));
  // A dot product of exactly 0 does not count as moving in; contact needs a speed below zero along
  // the normal.
  EXPECT_EQ(plan_grenade_terrain_contact({0, UP, {}}, {0, 0, 0}).contact, false) << "resting, not moving in";
}

TEST(GrenadeTerrainContact, TheLargestSpeedsStayWithinTheirWords) {
  // The dot product is −3 × 32767 × 4096 = −402640896, which fits 32 bits, but the impact of 98301
  // it leads to is far past 16 bits. Narrowing the impact to the velocity's type would break this.
  const auto plan = plan_grenade_terrain_contact({0, {-4096, -4096, -4096}, {}}, {32767, 32767, 32767});
  EXPECT_TRUE(plan.contact);
  EXPECT_EQ(plan.impact_speed, 3 * 32767) << "a 32-bit dot product of three full products";
}

TEST(HardWaterEntry, AFastFallRaisesARingOfItsStrengthAndHalvesTheFall) {
  struct Case {
    std::int16_t vy;
    std::optional<HardWaterEntry> entry;
  };
  // Both limits are strict: −1000 raises nothing and −1750 still raises the weaker ring. The odd
  // speeds pin the rounding of the halving, which goes down and not towards zero: −1001 gives −501
  // and −1751 gives −876, where a plain C++ division by 2 would give −500 and −875.
  for (const Case c : {Case{-1000, std::nullopt}, Case{-1001, HardWaterEntry{1, -501}},
                       Case{-1200, HardWaterEntry{1, -600}}, Case{-1750, HardWaterEntry{1, -875}},
                       Case{-1751, HardWaterEntry{2, -876}}, Case{-1800, HardWaterEntry{2, -900}},
                       Case{500, std::nullopt}}) {
    EXPECT_EQ(plan_hard_water_entry(c.vy), c.entry) << c.vy;
  }
}

TEST(WeaponImpact, TheSquaredSpeedLostTimesTheMassHeldAtTheWordsTop) {
  // The division by 128 comes before the mass and drops its remainder: 249001 >> 7 is 1945, times
  // 60 is 116700.
  EXPECT_EQ(impact_of({0, -500, 0}, {0, -1, 0}, 60), (499u * 499u >> 7) * 60u);
  // Here the order shows: 99² is 9801, >> 7 is 76, times 60 is 4560. Multiplying by the mass first
  // would give 4594.
  EXPECT_EQ(impact_of({0, -100, 0}, {0, -1, 0}, 60), 4560u) << "below 1024 × 10: 4 raw of damage";
  EXPECT_EQ(impact_of({0, 0, 0}, {0, 0, 0}, 60), 0u);
  // The loss of each axis is kept to 16 bits: 32767 − (−32768) wraps to −1.
  EXPECT_EQ(impact_of({32767, 0, 0}, {-32768, 0, 0}, 1), 0u);
  // Each axis adds 2^30, so the sum of 3 × 2^30 is already past a signed 32-bit word. Over 128 and
  // times 65535 it is about 1.6 × 10^12, which must be held at the top and not wrap to a small
  // impact.
  EXPECT_EQ(impact_of({-32768, -32768, -32768}, {0, 0, 0}, 0xFFFF), 0xFFFFFFFFu) << "wide, then held";
}

// The weapon family's checks, answered by the test.
struct Checks final : WeaponContactChecks {
  // The owner and the metadata pass unless a test says otherwise, so a case that fails does so for
  // the condition it broke.
  bool owner = true, metadata = true;
  std::optional<NativeEntityWeaponOwner> scheduled{};  // the scheduler's owner of the weapon
  bool exploding = false;                              // its explosion has begun
  bool explosion_begun(const entity::EntityManager&, std::uint32_t) const override { return exploding; }
  bool owner_authenticates(const NativeEntityWeaponOwner&, const entity::EntityManager&) const override { return owner; }
  std::optional<NativeEntityWeaponOwner> scheduler_owner(
      std::span<const specialized_actor_task_production::SpecializedActorTaskOwner>, const entity::EntityManager&,
      std::uint32_t) const override {
    // Starts out empty, which the whole pass reports as a missing owner. A scene that runs the
    // whole pass has to fill it with the same owner it hands in as the request.
    return scheduled;
  }
  bool metadata_authenticates(EntityWeaponKind, const entity::EntityTypeRuntimeMetadata&) const override {
    return metadata;
  }
};

// The exploding deaths the contacts ask for, counted.
struct Deaths final : testkit::RefusingDeathPublishers {
  std::vector<std::uint32_t> exploded;
  // Notes the target and reports success, but leaves the store and the effects alone. The weapon
  // therefore stays in the store after its explosion, and tests can still read the velocity and
  // position the contact gave it.
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t target, death_continuations::FramePiecesTag,
                                                                player_feedback::PlayerFeedbackRecord*,
                                                                death_continuations::TerminalFrameForm) override {
    exploded.push_back(target);
    return true;
  }
};

// These addresses go into the active style's frame_address, which the contacts compare with the
// weapon's kind. The grenade's serves the depth charge too; the guided missile and the proximity
// mine have their own, set by the test that uses them.
constexpr std::uint32_t LIVE_GRENADE_STYLE = 0x4C8350;
constexpr std::uint32_t LIVE_ROCKET_STYLE = 0x4C81A0;

// A weapon of `kind` in the surface contacts' small world: flat ground at
// `ground_step` × 32 under a sea at 0, the weapon at height `y` falling at `vy`.
struct WeaponFall {
  // The order of these members matters: world is built from f and deaths, and members are
  // initialised in the order they are declared.
  testkit::Flight f;
  Deaths deaths;
  flying_surface_contact::SurfaceContactWorld world{f.store, f.cache, f.fx, deaths, f.scheduler, 100};
  Checks checks;
  NativeEntityWeaponOwner owner;

  WeaponFall(EntityWeaponKind kind, std::int8_t ground_step, std::int16_t y, std::int16_t vy, std::uint8_t selector = 0)
      : f(ground_step, y, vy, selector, entity_weapon_type(kind)) {
    owner.entity_id = testkit::Flight::FLYER;
    owner.weapon_kind = static_cast<std::uint8_t>(kind);
    // Whatever is not a rocket starts with the grenade's routine. A test of a guided missile or a
    // proximity mine has to call style() again, or the contact ends in the style error.
    style(kind == EntityWeaponKind::Rocket ? LIVE_ROCKET_STYLE : LIVE_GRENADE_STYLE);
    // The impacts worked out in the tests below count on this mass.
    weapon().mass = 60;
  }
  entity::Entity& weapon() { return f.flyer(); }
  // Replaces the whole behaviour context, not just the address, so anything else set in the
  // context before this call is lost.
  void style(std::uint32_t frame) {
    entity_behavior::BehaviorContextRuntime context;
    entity_behavior::BehaviorStyle active;
    active.frame_address = frame;
    context.active_style.style = active;
    weapon().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  }
  EntityWeaponSurfaceResult contact() { return resolve_entity_weapon_surface_contact(world, owner, checks); }
};

TEST(WeaponSurfaceContact, AGrenadeDroppedOnFlatGroundStopsThereWithoutDamage) {
  WeaponFall w(EntityWeaponKind::Grenade, 0, 100, -40);  // an impact of (39² >> 7) × 60 = 660
  // Copied before the contact, which changes the weapon in place.
  const auto health = w.weapon().health_state;
  const EntityWeaponSurfaceResult result = w.contact();
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_TRUE(result->eligible);
  EXPECT_TRUE(result->applied.solid_contact);
  EXPECT_FALSE(result->exploded);
  EXPECT_EQ(result->applied.collision_damage_raw, 0) << "the impact stays below 1024";
  EXPECT_EQ(raw_y(w.weapon().velocity_raw()), -1) << "the fall along the normal ends at -1 raw";
  EXPECT_GE(raw_y(w.weapon().position_raw()), 200) << "pushed out of the ground";
  EXPECT_EQ(w.weapon().state_flags.value & (1u << 23), 1u << 23);
  EXPECT_EQ(w.weapon().health_state, health);
  EXPECT_GT(w.f.fx.pool.live_count, 0u) << "the blow's dust";
  EXPECT_TRUE(w.deaths.exploded.empty()) << "a grenade only bounces";
}

// All five fall alike onto the same ground, so the kind alone decides. The outcome's flag and the
// recorded deaths are both checked, so an explosion can be neither reported without being run nor
// run without being reported.
TEST(WeaponSurfaceContact, ARocketOrGuidedMissileTouchingTheGroundExplodesTheOthersBounce) {
  struct Case {
    EntityWeaponKind kind;
    std::uint32_t style;
    bool explodes;
  };
  for (const Case c : {Case{EntityWeaponKind::Rocket, LIVE_ROCKET_STYLE, true},
                       Case{EntityWeaponKind::GuidedMissile, 0x4C81E8, true},
                       Case{EntityWeaponKind::Grenade, LIVE_GRENADE_STYLE, false},
                       Case{EntityWeaponKind::DepthCharge, LIVE_GRENADE_STYLE, false},
                       Case{EntityWeaponKind::ProximityMine, 0x4C8590, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    WeaponFall w(c.kind, 0, 100, -40);
    // Takes the place of the routine the constructor chose, which is wrong for the guided missile
    // and the mine.
    w.style(c.style);
    const EntityWeaponSurfaceResult result = w.contact();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(result->exploded, c.explodes);
    EXPECT_EQ(w.deaths.exploded.size(), c.explodes ? 1u : 0u);
    // An explosion does not skip the response to the ground: the rocket's fall also ends at −1.
    EXPECT_EQ(raw_y(w.weapon().velocity_raw()), -1) << "every weapon bounces";
  }
}

TEST(WeaponSurfaceContact, AHardBlowHurtsTheWeaponByTheSquareOfTheSpeedItLost) {
  WeaponFall w(EntityWeaponKind::Grenade, 0, 100, -2000);
  // More than the blow takes, so the weapon lives. A lethal blow would set off its explosion as
  // well.
  w.weapon().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(5000);
  // With this profile the damage comes off the health in full, which the last check relies on.
  w.weapon().damage_profile = std::array<std::uint32_t, 14>{0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 256, 256};
  const EntityWeaponSurfaceResult result = w.contact();
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  // The fall from −2000 to −1 loses 1999: 1999² >> 7 is 31218, times 60 is 1873080, and >> 10
  // leaves 1829, so the health ends at 3171. The value is taken from impact_of itself, so a change
  // to that formula moves both sides here and only the WeaponImpact test would catch it.
  const std::int32_t expected = static_cast<std::int32_t>(impact_of({0, -2000, 0}, {0, -1, 0}, 60) >> 10);
  EXPECT_EQ(result->applied.collision_damage_raw, expected);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(*w.weapon().health_state.known_value(), static_cast<std::uint32_t>(5000 - expected));
}

TEST(WeaponSurfaceContact, ADepthChargeEnteringTheSeaFastRaisesARingOfItsStrengthAndHalvesItsFall) {
  struct Case {
    std::int16_t vy;
    std::uint8_t severe;  // the ring's strength less one
    std::int16_t after;
  };
  for (const Case c : {Case{-1200, 0, -600}, Case{-1800, 1, -900}}) {
    SCOPED_TRACE(c.vy);
    // The ground lies at −20 × 32 = −640, well below the sea at 0, so the weapon meets the water
    // without touching the bottom.
    WeaponFall w(EntityWeaponKind::DepthCharge, -20, 150, c.vy);
    // What the contact writes to stderr is caught and dropped. GoogleTest allows one such capture
    // at a time, so it has to be ended before the next turn of the loop, and before an ASSERT can
    // leave the test.
    testing::internal::CaptureStderr();
    const EntityWeaponSurfaceResult result = w.contact();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_FALSE(result->applied.solid_contact);
    EXPECT_TRUE(result->applied.water_entry);
    EXPECT_EQ(result->applied.response.code, wbs::SurfaceResponseCode::HardEntry);
    EXPECT_EQ(result->applied.response.byte, c.severe);
    EXPECT_EQ(raw_y(w.weapon().velocity_raw()), c.after);
    EXPECT_EQ(w.f.fx.splash_counters[sc::HARD], 1u);
    // The pending effects have to be processed before the sounds are counted; until then the ring
    // is only waiting.
    w.f.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
    // Sound 17 is HARD_ENTRY_SOUND. Counting by id lets other sounds be emitted without upsetting
    // the check.
    EXPECT_EQ(std::ranges::count_if(w.f.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; }), 1);
  }
}

TEST(WeaponSurfaceContact, BrokenConditionsAreNamedAndSayWhetherTheWeaponChanged) {
  struct Case {
    const char* name;
    std::function<void(WeaponFall&)> change;
    std::int8_t ground_step;
    std::string reason;
    bool committed;
  };
  // A flag whose known_mask bit is cleared is an error and is not read as a clear flag. The
  // selector row is the one that fails late: the ground's response is looked up after the bounce
  // has been written, so its error says the weapon was changed.
  const Case cases[] = {
      {"the type is not the kind's", [](WeaponFall& w) { w.weapon().entity_type = 42; }, 0,
       "Runtime(\"surface weapon type\")", false},
      {"the owner does not authenticate", [](WeaponFall& w) { w.checks.owner = false; }, 0,
       "Runtime(\"surface weapon owner\")", false},
      {"the metadata fails", [](WeaponFall& w) { w.checks.metadata = false; }, 0,
       "Runtime(\"surface weapon metadata\")", false},
      {"a style not of the kind", [](WeaponFall& w) { w.style(LIVE_ROCKET_STYLE); }, 0,
       "Runtime(\"surface weapon style\")", false},
      {"bit 15 unknown", [](WeaponFall& w) { w.weapon().state_flags.known_mask &= ~(1u << 15); }, 0,
       "Runtime(\"surface contact state\")", false},
      {"the scan gate unknown",
       [](WeaponFall& w) { w.weapon().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       0, "Runtime(\"surface subject +70\")", false},
      {"a stale basis", [](WeaponFall& w) { w.weapon().physical_body_matrix = 1; }, 0,
       "Runtime(\"surface physical body matrix\")", false},
      {"selector 13 after the bounce", [](WeaponFall&) {}, 0, "Runtime(\"ground response selector\")", true},
      {"the remote bit unknown", [](WeaponFall& w) { w.weapon().state_flags.known_mask &= ~(1u << 31); }, 0,
       "Runtime(\"surface contact state\")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name switches the selector on, so renaming that row so that it no longer starts
    // with "selector" would make it test an ordinary bounce. The selector belongs to the ground,
    // which the constructor builds, so a change function comes too late to set it.
    const bool selector = std::string_view(c.name).starts_with("selector");
    WeaponFall w(EntityWeaponKind::Grenade, c.ground_step, 100, -300, selector ? 13 : 0);
    c.change(w);
    const EntityWeaponSurfaceResult result = w.contact();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, c.reason);
    EXPECT_EQ(result.error().committed_prefix, c.committed);
  }
}

TEST(WeaponSurfaceContact, AWeaponNotReadyForContactsIsIneligible) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
  };
  // These rows change known values and leave the masks alone. A known refusal is a normal result
  // with eligible false, while the same bit left unknown is an error in the test above.
  const Case cases[] = {
      {"not live", [](entity::Entity& e) { e.live = 0; }},
      {"takes no checked damage", [](entity::Entity& e) { e.state_flags.value &= ~(1u << 15); }},
      {"bit 16 clear", [](entity::Entity& e) { e.state_flags.value &= ~(1u << 16); }},
      {"fixed", [](entity::Entity& e) { e.state_flags.value |= 1u << 27; }},
      {"the scan gate closed",
       [](entity::Entity& e) { e.subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeaponFall w(EntityWeaponKind::Grenade, 0, 100, -300);
    c.change(w.weapon());
    // Taken after the case's change, so the comparison covers the contact's work and nothing else.
    const entity::Entity before = w.weapon();
    const EntityWeaponSurfaceResult result = w.contact();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_FALSE(result->eligible);
    EXPECT_EQ(w.weapon(), before);
  }
}

// A grenade high over the ground with the player's craft `apart` raw along x
// after it in store order (before it with `craft_first`); the whole pass
// over it, the scheduler's owner being the weapon's.
struct WeaponAmongActors : WeaponFall {
  static constexpr std::uint32_t CRAFT = 41;
  // Built from the same store, cache and scheduler as the surface world, so both stages of the
  // pass see one weapon.
  native_actor_capture::NativeCaptorPairContext pair_context{f.store, f.cache, f.scheduler, 100};
  // Holds a reference to pair_context, so a copy of this struct would still point at the first
  // one's context. It has no player side, which leaves a pair with the craft unresolved.
  WeaponPairWorld pairs{pair_context};

  explicit WeaponAmongActors(std::uint16_t apart, bool craft_first = false)
      : WeaponFall(EntityWeaponKind::Grenade, 0, 3000, 0) {
    // A copy, so a case can later change the scheduler's answer without changing the request in
    // owner.
    checks.scheduled = owner;
    weapon().entity_weapon = entity::EntityWeaponRecord{.owner_id = testkit::Flight::FLYER};
    // The craft starts as a copy of the weapon to share its flags, scan gate and size, and then
    // loses what makes it a weapon: its record, type and behaviour.
    entity::Entity craft = weapon();
    craft.entity_weapon.reset();
    craft.id = CRAFT;
    craft.entity_type = 1;
    craft.behavior_context = {};
    // The height is the weapon's own, so `apart` alone decides whether the two touch; at 0 they
    // stand in the same place.
    craft.set_motion_raw(raw_at(static_cast<std::uint16_t>(0x4000 + apart), 3000, 0x4000), 0);
    if (craft_first) {
      // Must be copied out before the store is replaced, since weapon() refers to an entity inside
      // it.
      entity::Entity grenade = weapon();
      // Assigned in place, so the worlds already built on f.store go on seeing it. The new store
      // has no type rows, so the table is sized again before entities are added.
      f.store = entity::EntityManager{};
      f.store.type_metadata.resize(testkit::Flight::TYPE_RECORDS);
      f.store.append_live_entity(craft);
      f.store.append_live_entity(grenade);
    } else {
      f.store.append_live_entity(craft);
    }
    // Set after the branch, because replacing the store would wipe it.
    f.store.player_id = CRAFT;
  }
  // The player controls another entity while the craft remains the controller, which makes the
  // craft the passive one. Without this call the pair would not be held as PassivePlayer.
  void possess() {
    f.scheduler.possession = possession::live::Possession{.possessed_entity_id = 50, .controller = CRAFT};
  }
  EntityWeaponContactResult pass(const WeaponPairWorld* pair_world) {
    // No static world is passed, so the static stage is left out and the outcome comes from the
    // surface and the actors.
    return resolve_entity_weapon_contacts(world, nullptr, owner, checks, pair_world);
  }
};

TEST(WeaponActorContacts, AWeaponTouchingThePassiveCraftIsHeldThere) {
  WeaponAmongActors w(0);
  w.possess();
  const EntityWeaponContactResult result = w.pass(&w.pairs);
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  ASSERT_TRUE(result->active_pairs.has_value());
  const native_actor_capture::NativeCaptorPairOutcome& pairs = *result->active_pairs;
  ASSERT_EQ(pairs.kind, native_actor_capture::NativeCaptorPairOutcome::Kind::Resolved) << pairs.debug();
  // Has to stop the test when it fails, since the next line indexes the list; the same goes for
  // the stages below.
  ASSERT_EQ(pairs.visits.size(), 1u) << pairs.debug();
  const native_actor_capture::NativeCaptorPairVisit& visit = pairs.visits[0];
  EXPECT_EQ(visit.candidate_id, WeaponAmongActors::CRAFT);
  ASSERT_EQ(visit.stages.size(), 1u);
  EXPECT_EQ(visit.stages[0].hold.kind, native_actor_capture::NativeCaptorPairHold::Kind::PassivePlayer);
  EXPECT_TRUE(visit.contact.has_value());
  EXPECT_TRUE(visit.physical_suppressed);
  // The surface had nothing to tell and the pairs are Resolved, not Blocked, so it is the one
  // visit that makes the pass eventful.
  EXPECT_TRUE(result->eventful()) << "the hold is told";
  EXPECT_NE(result->debug().find("PassivePlayer"), std::string::npos) << result->debug();
}

TEST(WeaponActorContacts, OnlyTouchingActorsAfterTheWeaponAreVisited) {
  struct Case {
    const char* name;
    std::uint16_t apart;
    bool craft_first;
  };
  // The second row overlaps the weapon fully and is still skipped: the pass looks only at entities
  // later in the store, so a pair belongs to its earlier member.
  for (const Case c : {Case{"out of reach", 3000, false}, Case{"touching but before the weapon", 0, true}}) {
    SCOPED_TRACE(c.name);
    WeaponAmongActors w(c.apart, c.craft_first);
    w.possess();
    const EntityWeaponContactResult result = w.pass(&w.pairs);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    ASSERT_TRUE(result->active_pairs.has_value());
    EXPECT_EQ(result->active_pairs->kind, native_actor_capture::NativeCaptorPairOutcome::Kind::Resolved);
    EXPECT_TRUE(result->active_pairs->visits.empty()) << result->active_pairs->debug();
    EXPECT_FALSE(result->eventful());
  }
  // The same touching scene as the held craft, but without a pair world. An absent active_pairs
  // means the stage did not run; an empty visit list means it ran and found nobody.
  WeaponAmongActors w(0);
  w.possess();
  const EntityWeaponContactResult alone = w.pass(nullptr);
  ASSERT_TRUE(alone.has_value()) << alone.error().debug();
  EXPECT_FALSE(alone->active_pairs.has_value()) << "no pair world, no actor contact";
}

TEST(WeaponActorContacts, AWeaponTheGateRefusesMeetsNoActor) {
  struct Case {
    const char* name;
    std::function<void(WeaponAmongActors&)> change;
    std::optional<std::string> reason;  // none: Ineligible
  };
  // The pair body's gate comes before the surface contact, so an unknown bit 15 is reported here
  // as "11AD0 entry state" and not as "surface contact state". What makes a weapon fixed differs
  // too: bit 12 here, bit 27 at the surface. The owner rows show that the scheduler's owner must
  // exist and equal the request.
  const Case cases[] = {
      {"bit 15 unknown", [](WeaponAmongActors& w) { w.weapon().state_flags.known_mask &= ~(1u << 15); },
       "Runtime(\"11AD0 entry state\")"},
      {"bit 12 unknown", [](WeaponAmongActors& w) { w.weapon().state_flags.known_mask &= ~(1u << 12); },
       "Runtime(\"11AD0 entry state\")"},
      {"takes no contacts", [](WeaponAmongActors& w) { w.weapon().state_flags.value &= ~(1u << 15); }, std::nullopt},
      {"fixed in place", [](WeaponAmongActors& w) { w.weapon().state_flags.value |= 1u << 12; }, std::nullopt},
      {"the scan gate unresolved",
       [](WeaponAmongActors& w) { w.weapon().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>{}; },
       "Runtime(\"11AD0 entry+70\")"},
      {"the scan gate closed",
       [](WeaponAmongActors& w) { w.weapon().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); },
       std::nullopt},
      {"no owner in the scheduler", [](WeaponAmongActors& w) { w.checks.scheduled.reset(); },
       "Runtime(\"weapon owner\")"},
      {"the scheduler's owner is another",
       [](WeaponAmongActors& w) { w.checks.scheduled->weapon_kind = 2; }, "Runtime(\"weapon owner\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeaponAmongActors w(0);
    w.possess();
    c.change(w);
    const entity::Entity before = w.weapon();
    const EntityWeaponContactResult result = w.pass(&w.pairs);
    if (c.reason) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().reason, *c.reason);
      EXPECT_FALSE(result.error().committed_prefix);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      EXPECT_FALSE(result->eligible);
      // An ineligible weapon leaves before any stage, so the pair stage counts as not run even
      // though a pair world was given.
      EXPECT_FALSE(result->active_pairs.has_value());
    }
    EXPECT_EQ(w.weapon(), before);
  }
}

// A weapon of `kind` on cell (10, 20) of the static contacts' world, where
// object 5 of a kind that burns at once stands unless `object` is false.
struct StaticScene : testkit::StaticContactWorld {
  // Must be declared before statics, which keeps references to this and to deaths.
  native_ground_actor::contact::NativeContactWorld lent = world();
  Deaths deaths;
  static_objects::WeaponStaticWorld statics{lent, deaths};
  Checks checks;
  NativeEntityWeaponOwner owner;

  explicit StaticScene(EntityWeaponKind kind, bool object = true) {
    if (object) place(10, 20, OBJECT, burning_kind());
    const std::uint32_t type = entity_weapon_type(kind);
    const auto frames =
        shared_actor_impact::entity_weapon_identity(kind).frames;
    // The first of the kind's frames is its live routine, so the scene starts as a weapon in
    // flight.
    entity::Entity& e = ground_actor(type, frames[0], 0);
    // The contact refuses a weapon whose capability flags differ from its type's row, so the row
    // is made to agree.
    store.type_metadata[type].capability_flags = e.capability_flags;
    owner.entity_id = ACTOR;
    owner.weapon_kind = static_cast<std::uint8_t>(kind);
  }
  static_objects::EntityWeaponStaticResult contact() {
    // The body is made at the moment of the call, so it reflects whatever the test changed in the
    // actor beforehand.
    const active_pair::ActivePairBody body = oriented_model_contact::active_pair_body_from_entity(the_actor(), cache);
    return static_objects::resolve_entity_weapon_static_contact_at_entry(statics, owner, body, checks);
  }
};

TEST(WeaponStaticContact, AWeaponDrivenIntoAStaticExplodesIsPushedOutAndBurnsIt) {
  struct Case {
    EntityWeaponKind kind;
    bool explodes;
  };
  // Unlike the ground, a static object sets off grenades and mines as well. The meteor does not
  // explode, yet it still burns the object and is hurt itself.
  for (const Case c : {Case{EntityWeaponKind::Rocket, true}, Case{EntityWeaponKind::Grenade, true},
                       Case{EntityWeaponKind::ProximityMine, true}, Case{EntityWeaponKind::GuidedMissile, true},
                       Case{EntityWeaponKind::Meteor, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    StaticScene s(c.kind);
    // Keeps the position and changes only the velocity.
    s.the_actor().set_motion_raw(s.the_actor().position_raw(), 4000);  // into the object
    const auto result = s.contact();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(result->kind, static_objects::EntityWeaponStaticOutcome::Kind::Applied);
    EXPECT_EQ(result->exploded, c.explodes);
    EXPECT_EQ(s.deaths.exploded.size(), c.explodes ? 1u : 0u);
    EXPECT_NE(result->velocity_after_raw, result->velocity_before_raw);
    EXPECT_GE(result->impact_raw, DAMAGING_IMPACT);
    ASSERT_TRUE(result->static_damage.has_value()) << "a damageable static";
    EXPECT_TRUE(std::holds_alternative<static_damage::static_outcome::ImmediateBurn>(*result->static_damage))
        << static_damage::describe(*result->static_damage);
    EXPECT_GT(result->actor_damage, 0) << "the weapon is hurt too";
  }
}

TEST(WeaponStaticContact, AGentleTouchMovesTheWeaponAndDamagesNothing) {
  StaticScene s(EntityWeaponKind::Grenade);
  // Slow enough for the impact to stay below 1024. The touch still counts as Applied and moves the
  // weapon, but neither side is damaged, and static_damage stays empty instead of holding a result
  // of zero.
  s.the_actor().set_motion_raw(s.the_actor().position_raw(), 20);
  const auto result = s.contact();
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(result->kind, static_objects::EntityWeaponStaticOutcome::Kind::Applied);
  EXPECT_LT(result->impact_raw, DAMAGING_IMPACT);
  EXPECT_FALSE(result->static_damage.has_value());
  EXPECT_EQ(result->actor_damage, 0);
}

TEST(WeaponStaticContact, NoObjectIsAMissAndChangesNothing) {
  StaticScene s(EntityWeaponKind::Rocket, false);
  const entity::Entity before = s.the_actor();
  const auto result = s.contact();
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  // Miss and not Ineligible: the weapon passed its checks and found nothing on its cell.
  EXPECT_EQ(result->kind, static_objects::EntityWeaponStaticOutcome::Kind::Miss);
  EXPECT_EQ(s.the_actor(), before);
  EXPECT_TRUE(s.deaths.exploded.empty());
}

TEST(WeaponStaticContact, AWeaponWhoseExplosionHasBegunIsPushedOutWithoutExplodingAgain) {
  struct Case {
    EntityWeaponKind kind;
    std::uint32_t style;  // the explosion's routine
  };
  for (const Case c : {Case{EntityWeaponKind::Rocket, 0x4C7150}, Case{EntityWeaponKind::Grenade, 0x4C71E0},
                       Case{EntityWeaponKind::ProximityMine, 0x4C71E0}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    StaticScene s(c.kind);
    s.the_actor().set_motion_raw(s.the_actor().position_raw(), 4000);
    // Writes into the existing context, so the rest of it stays as it was. std::get throws if the
    // active style is of another type.
    std::get<entity_behavior::BehaviorStyle>(
        (*s.the_actor().behavior_context.known_value())->active_style.style).frame_address = c.style;
    s.checks.exploding = true;
    // Shows that the owner is not asked for once the explosion has begun; for a live weapon the
    // same answer is the "static weapon owner" error.
    s.checks.owner = false;  // its flight's owner is gone
    const auto result = s.contact();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(result->kind, static_objects::EntityWeaponStaticOutcome::Kind::Applied);
    EXPECT_FALSE(result->exploded);
    EXPECT_TRUE(s.deaths.exploded.empty()) << "no second explosion";
    EXPECT_NE(result->position_after_raw, result->position_before_raw) << "still pushed out of the object";
  }
  // Begun, it must show the explosion's routine, not its flight's.
  StaticScene s(EntityWeaponKind::Rocket);
  s.checks.exploding = true;
  const auto live_style = s.contact();
  ASSERT_FALSE(live_style.has_value());
  EXPECT_EQ(live_style.error().reason, "Runtime(\"static weapon style\")");
  EXPECT_TRUE(s.deaths.exploded.empty());
}

TEST(WeaponStaticContact, BrokenConditionsAreNamedBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(StaticScene&)> change;
    std::string reason;
  };
  // The routine row is the reverse of the case above: the explosion's address on a weapon whose
  // explosion has not begun. The flag and the routine have to agree in both directions.
  const Case cases[] = {
      {"bit 13 unknown", [](StaticScene& s) { s.the_actor().state_flags.known_mask &= ~(1u << 13); },
       "Runtime(\"static model selector\")"},
      {"bit 27 unknown", [](StaticScene& s) { s.the_actor().state_flags.known_mask &= ~(1u << 27); },
       "Runtime(\"static eligibility\")"},
      {"the type is not the kind's", [](StaticScene& s) { s.the_actor().entity_type = 45; },
       "Runtime(\"static weapon type\")"},
      {"a live weapon that does not authenticate", [](StaticScene& s) { s.checks.owner = false; },
       "Runtime(\"static weapon owner\")"},
      {"the metadata fails", [](StaticScene& s) { s.checks.metadata = false; }, "Runtime(\"static weapon metadata\")"},
      {"the explosion's routine while live",
       [](StaticScene& s) {
         std::get<entity_behavior::BehaviorStyle>(
             (*s.the_actor().behavior_context.known_value())->active_style.style).frame_address = 0x4C7150;
       },
       "Runtime(\"static weapon style\")"},
      {"flags not the type's", [](StaticScene& s) { s.the_actor().capability_flags ^= 1; },
       "Runtime(\"427E20 capability exclusion\")"},
      {"a stale basis", [](StaticScene& s) { s.the_actor().physical_body_matrix = 1; },
       "Runtime(\"static physical basis\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaticScene s(EntityWeaponKind::Rocket);
    // Fast enough to explode and burn the object if the broken condition were missed, so the
    // unchanged weapon and the empty death list really show that the contact stopped first.
    s.the_actor().set_motion_raw(s.the_actor().position_raw(), 4000);
    c.change(s);
    // Copied after the case's own change, so a difference can come only from the contact.
    const entity::Entity before = s.the_actor();
    const auto result = s.contact();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, c.reason);
    EXPECT_FALSE(result.error().committed_prefix);
    EXPECT_EQ(s.the_actor(), before);
    EXPECT_TRUE(s.deaths.exploded.empty());
  }
}

}  // namespace qel_game::native_entity_weapons::contact::contact_test
