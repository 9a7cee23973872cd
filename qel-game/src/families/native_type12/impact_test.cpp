#include "qel_game/families/native_type12/impact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/extent_models_with_types.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_hit_refusal.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::native_type12::impact_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace sai = shared_actor_impact;
using Outcome = impact::NativeGroundImpactOutcome;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t STAMP = 0x1357;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint32_t UNKNOWN_CALLBACK = 0x40C000;
constexpr std::size_t MODEL_COUNT = 700;  // beyond the family's model, 684
constexpr std::uint32_t PEER_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t TYPES[] = {12, 127};

// The family's models (each model's extent its own number) and its two type
// records, as the shared overlay holds them.
std::vector<level::LevelState> family_overlay() {
  return testkit::extent_models_with_types(
      MODEL_COUNT, {{12, testkit::ground_family_type(12)}, {127, testkit::ground_family_type(127)}});
}

// A member of the family born by its family on flat land, its body what the
// level's construction gives a spawn (state word, mass, damage profile), its
// owner registered, its style reacting to no hit.
struct Type12HitWorld : testkit::GroundFamilyWorld {
  resource_cache::ResourceCache cache{family_overlay()};
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;

  explicit Type12HitWorld(std::uint32_t type) {
    // The world's land, where a type-127 actor's death leaves its power-up.
    level::LevelState land;
    land.terrain = terrain;
    land.anim_frames.emplace();
    cache.append_level(std::move(land));
    entity::Entity e = spawned(ID, type, ID);
    EXPECT_TRUE(publish_native_type12(input(e), random)) << type;
    store.append_live_entity(std::move(e));
    set_callback(std::nullopt);
  }

  entity::Entity& actor() { return *store.find_entity(ID); }

  // The actor's active style with `callback` as its hit callback, its owner
  // adopted again over it.
  void set_callback(std::optional<std::uint32_t> callback) {
    auto& context = **actor().behavior_context.known_value();
    entity_behavior::BehaviorStyle style = *context.active_style.audited();
    style.impact_callback_address = callback;
    context.active_style.style = style;
    scheduler.owners.clear();
    auto owner = adopt_type12_family(store, ID);
    ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
    scheduler.register_type12_family(std::move(*owner));
  }

  sai::PlayingActorHitContext context() {
    return {.cache = cache,
            .store = store,
            .fx = fx,
            .scheduler = scheduler,
            .publishers = testkit::refusing_death_publishers(),
            .static_damage = &static_damage,
            .stamp = STAMP};
  }
  Outcome hit(const world_fx::ParticleEntityImpact& h) { return impact::apply_playing_type12_family_particle_hit(context(), h); }
};

world_fx::ParticleEntityImpact shot(const damage::DamagePacket& packet = {{1, 0}, {100, 0}}) {
  return testkit::ground_hit_shot(ID, PLAIN_CLASS, packet);
}

std::string text_of(const Outcome& outcome) {
  const auto* blocked = outcome.block();
  return blocked != nullptr ? blocked->reason.debug() : std::string(outcome.is_applied() ? "applied" : "not applicable");
}

}  // namespace

// The routing of play hands a shot on either member to the family's hit: the
// actor is pushed, hurt by what its record lets through and stamped with the
// hit's tick, and its owner stays free.
TEST(Type12FamilyHit, AShotThroughTheRoutingPushesHurtsAndStampsEitherMember) {
  for (const std::uint32_t type : TYPES) {
    SCOPED_TRACE(type);
    Type12HitWorld w(type);
    const std::uint32_t health = *w.actor().health_state.known_value();
    const auto velocity = w.actor().velocity;
    const auto routed = sai::apply_playing_actor_particle_hit(w.context(), shot(), sai::shipped_actor_hit_families());
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->variant, sai::HitVariant::Type12Family);
    const auto& outcome = std::get<sai::FamilyHitOutcome>(routed->payload);
    ASSERT_TRUE(outcome.is_applied()) << (outcome.block() ? outcome.block()->reason.text : "not applicable");
    const sai::HitReport report = std::get<sai::FamilyHitOutcome::Applied>(outcome.end).report;
    EXPECT_EQ(report.filtered_damage_raw, 100);
    EXPECT_FALSE(report.death_published);
    EXPECT_EQ(*w.actor().health_state.known_value(), health - 100);
    EXPECT_NE(w.actor().velocity, velocity) << "pushed";
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
    EXPECT_FALSE(w.scheduler.is_parked(ID));
  }
}

// A lethal shot runs the family's class-49 death: the actor dying at health
// 0, the hit applied, its owner left free to go on to the death. A type-127
// actor dies leaving the power-up it carries, and without a payload dies
// all the same, leaving none.
TEST(Type12FamilyHit, ALethalShotRunsTheFamilysDeath) {
  struct Case {
    std::uint32_t type;
    std::uint8_t payload;
  };
  for (const Case c : {Case{12, 1}, Case{127, 1}, Case{127, 0}}) {
    SCOPED_TRACE(testing::Message() << c.type << ", payload flag " << int{c.payload});
    Type12HitWorld w(c.type);
    // What the power-up's birth needs: the power-up's type record, the
    // store's own allocations.
    w.store.type_metadata[61] = testkit::metadata_from_entry(testkit::level_one_power_up_type());
    w.store.native_allocation = true;
    w.store.next_entity_id = 100;
    w.actor().power_up_payload_flag = c.payload;
    const Outcome outcome = w.hit(shot({{1, 0}, {1'000'000, 0}}));
    ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
    EXPECT_TRUE(std::get<Outcome::Applied>(outcome.end).report.death_published);
    EXPECT_EQ(*w.actor().health_state.known_value(), 0u);
    EXPECT_TRUE(sai::state_bit_set(w.actor(), DYING_BIT));
    EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, ID));
    EXPECT_FALSE(w.scheduler.is_parked(ID));
    const bool power_up = std::ranges::any_of(w.store.entities(), [](const entity::Entity& e) { return e.entity_type == 61; });
    EXPECT_EQ(power_up, c.type == 127 && c.payload != 0);
  }
}

// Each refusal names its check; only a refusal after the hit's first change
// (its stamp) parks the owner, and one before it leaves the health alone.
TEST(Type12FamilyHit, ARefusalNamesItsCheckAndParksOnlyAnActorTheHitHadChanged) {
  struct Case {
    std::string text;
    void (*setup)(Type12HitWorld&);
    bool committed;
  };
  const Case CASES[] = {
      {"Runtime(\"native allocation\")", [](Type12HitWorld& w) { w.actor().capability_flags = 7; }, false},
      {"Runtime(\"native allocation\")", [](Type12HitWorld& w) { w.actor().type12_runtime.reset(); }, false},
      {"Runtime(\"completed native allocation/task custody\")", [](Type12HitWorld& w) { w.scheduler.owners.clear(); },
       false},
      // Another manager's lease: the family's check passes, but the owner no
      // longer holds the actor.
      {"Runtime(\"completed native allocation/task custody\")",
       [](Type12HitWorld& w) { w.actor().type12_runtime->allocation_handle ^= 1ull << 40; }, false},
      {"Runtime(\"metadata\")", [](Type12HitWorld& w) { w.store.type_metadata[w.actor().entity_type] = {}; }, false},
      // A peer's actor is refused before the hit changes it.
      {"Runtime(\"network impact\")", [](Type12HitWorld& w) { w.actor().state_flags.value |= PEER_BIT; }, false},
      {"Runtime(\"zero impact mass\")", [](Type12HitWorld& w) { w.actor().mass = 0; }, true},
      {"Callback(UnknownAddress(0x40C000))", [](Type12HitWorld& w) { w.set_callback(UNKNOWN_CALLBACK); }, true},
  };
  for (const std::uint32_t type : TYPES) {
    for (const Case& c : CASES) {
      SCOPED_TRACE(testing::Message() << type << ": " << c.text);
      Type12HitWorld w(type);
      c.setup(w);
      const std::uint32_t health = *w.actor().health_state.known_value();
      testkit::expect_ground_hit_refusal(w.hit(shot()), w.store, w.scheduler, ID, STAMP, health, c.text, c.committed);
    }
  }
}

// A parked owner would turn every hit away: the hit adopts the actor anew
// first, so that it can still be hurt.
TEST(Type12FamilyHit, AParkedActorIsAdoptedAgainAndTakesTheNextHit) {
  Type12HitWorld w(12);
  w.actor().mass = 0;
  ASSERT_NE(w.hit(shot()).block(), nullptr);
  ASSERT_TRUE(w.scheduler.is_parked(ID));
  w.actor().mass = w.metadata(12).mass;
  const std::uint32_t health = *w.actor().health_state.known_value();
  const Outcome outcome = w.hit(shot());
  ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
  EXPECT_EQ(*w.actor().health_state.known_value(), health - 100);
  EXPECT_FALSE(w.scheduler.is_parked(ID));
}

}  // namespace qel_game::native_type12::impact_test

namespace qel_game::native_type12::impact_test {

namespace {

constexpr std::uint8_t ACCEPTED_HIT_CLASS = 52;
constexpr std::uint8_t INFECTING_CLASS = 5;  // its packet is fixed: channel 6, 2,000
constexpr std::uint8_t CLEANSING_CLASS = 6;  // channel 2, 1,000

}  // namespace

// A hit without a packet runs the prefix (the stamp) and the behaviour's
// reaction, and ends applied with nothing done: no push, no damage.
TEST(Type12FamilyHit, AHitWithoutAPacketStampsTheActorButNeitherPushesNorHurtsIt) {
  for (const std::uint32_t type : TYPES) {
    SCOPED_TRACE(type);
    Type12HitWorld w(type);
    const std::uint32_t health = *w.actor().health_state.known_value();
    const auto velocity = w.actor().velocity;
    const auto heading = w.actor().heading;
    world_fx::ParticleEntityImpact h = shot();
    h.no_packet = 1;
    h.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;
    const Outcome outcome = w.hit(h);
    ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
    EXPECT_EQ(std::get<Outcome::Applied>(outcome.end).report, sai::HitReport{});
    EXPECT_EQ(*w.actor().health_state.known_value(), health);
    EXPECT_EQ(w.actor().velocity, velocity);
    EXPECT_EQ(w.actor().heading, heading);
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
  }
}

// The infecting and cleansing particles carry one fixed packet each; any
// other packet of theirs is refused before the hit changes anything.
TEST(Type12FamilyHit, TheFixedPacketClassesAreRefusedAnyOtherPacket) {
  struct Case {
    std::uint8_t particle_class;
    damage::DamagePacket packet;
  };
  const Case CASES[] = {{INFECTING_CLASS, {{6, 0}, {1999, 0}}},
                        {INFECTING_CLASS, {{6, 1}, {2000, 0}}},
                        {INFECTING_CLASS, {{2, 0}, {1000, 0}}},
                        {CLEANSING_CLASS, {{2, 0}, {1001, 0}}},
                        {CLEANSING_CLASS, {{6, 0}, {2000, 0}}}};
  for (const std::uint32_t type : TYPES) {
    for (const Case& c : CASES) {
      SCOPED_TRACE(testing::Message() << type << ": class " << int{c.particle_class} << " (" << c.packet.channels[0]
                                      << ", " << c.packet.channels[1] << ") (" << c.packet.amounts_raw[0] << ", "
                                      << c.packet.amounts_raw[1] << ")");
      Type12HitWorld w(type);
      const std::uint32_t health = *w.actor().health_state.known_value();
      world_fx::ParticleEntityImpact h = testkit::ground_hit_shot(ID, c.particle_class, c.packet);
      testkit::expect_ground_hit_refusal(w.hit(h), w.store, w.scheduler, ID, STAMP, health,
                                         "Runtime(\"particle provenance\")", false);
    }
  }
  // Their own packets pass the provenance check.
  for (const Case& own : {Case{INFECTING_CLASS, {{6, 0}, {2000, 0}}}, Case{CLEANSING_CLASS, {{2, 0}, {1000, 0}}}}) {
    Type12HitWorld w(12);
    EXPECT_NE(text_of(w.hit(testkit::ground_hit_shot(ID, own.particle_class, own.packet))),
              "Runtime(\"particle provenance\")")
        << int{own.particle_class};
  }
}

// The knock-back's force counts the amounts of channels 1 and 2 only, eight
// times over for an accepted-hit class: hits of equal force push alike.
TEST(Type12FamilyHit, AnAcceptedHitPushesEightTimesHarder) {
  const auto pushed = [](std::uint32_t type, std::uint8_t particle_class, const damage::DamagePacket& packet) {
    Type12HitWorld w(type);
    world_fx::ParticleEntityImpact h = shot(packet);
    h.source_class = particle_class;
    h.flags = 1;
    h.velocity_raw = {0x4000, 0, -0x2000};
    const Outcome outcome = w.hit(h);
    EXPECT_TRUE(outcome.is_applied()) << text_of(outcome);
    return std::pair{w.actor().velocity, w.actor().heading};
  };
  for (const std::uint32_t type : TYPES) {
    SCOPED_TRACE(type);
    const auto plain = pushed(type, PLAIN_CLASS, {{1, 0}, {4000, 0}});
    EXPECT_EQ(pushed(type, ACCEPTED_HIT_CLASS, {{1, 2}, {300, 200}}), plain);
    EXPECT_NE(pushed(type, PLAIN_CLASS, {{1, 2}, {300, 200}}), plain);
    EXPECT_EQ(pushed(type, PLAIN_CLASS, {{1, 6}, {4000, 700}}), plain) << "channel 6 pushes nothing";
  }
}

// A type-127 actor's row is row 127: a store of 127 rows has none for it.
TEST(Type12FamilyHit, AType127ActorNeedsTheStoresRow127) {
  for (const std::size_t rows : {127u, 128u}) {
    Type12HitWorld w(127);
    w.store.type_metadata.resize(rows);
    const std::uint32_t health = *w.actor().health_state.known_value();
    const Outcome outcome = w.hit(shot());
    if (rows == 127) {
      testkit::expect_ground_hit_refusal(outcome, w.store, w.scheduler, ID, STAMP, health, "Runtime(\"metadata\")",
                                         false);
    } else {
      EXPECT_TRUE(outcome.is_applied()) << text_of(outcome);
    }
  }
}

}  // namespace qel_game::native_type12::impact_test
