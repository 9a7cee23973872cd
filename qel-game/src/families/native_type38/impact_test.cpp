#include "qel_game/families/native_type38/impact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type38/construction.hpp"
#include "qel_game/families/native_type38/tasks.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/extent_models_with_types.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_hit_refusal.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/type38_family_types.hpp"

namespace qel_game::native_type38::impact_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;
using Kind = ngi::NativeGroundImpactBlock::Kind;
using Outcome = impact::NativeGroundImpactOutcome;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t STAMP = 0x2468;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint8_t ACCEPTED_HIT_CLASS = 52;
constexpr std::uint8_t INFECTION_CLASS = 5;
constexpr std::uint32_t GUN_TURRET_FRAME = 0x4C8230;
constexpr std::uint32_t UNKNOWN_CALLBACK = 0x40C000;
constexpr std::size_t MODEL_COUNT = 1200;  // beyond every model number of the family's records
constexpr std::uint16_t UNKNOWN_MODEL = MODEL_COUNT + 1;
constexpr std::uint32_t PEER_BIT = 1u << 31;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t INFECTED_BIT = 1u << 13;

// The family's models (each model's extent its own number) and its type
// records, as the shared overlay holds them.
std::vector<level::LevelState> family_overlay() {
  std::vector<std::pair<std::uint32_t, testkit::CollisionSpec>> types;
  for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) {
    types.emplace_back(TYPE38_FAMILY_TYPES[slot], testkit::type38_family_type(slot));
  }
  return testkit::extent_models_with_types(MODEL_COUNT, types);
}

// A member of the family born as the level's construction makes it, its
// owner registered: its state word, mass and damage profile those of the
// level's body for the spawn.
struct Type38HitWorld : testkit::GroundFamilyWorld {
  resource_cache::ResourceCache cache{family_overlay()};
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;

  explicit Type38HitWorld(std::uint32_t type = 38) {
    for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) {
      store.type_metadata[TYPE38_FAMILY_TYPES[slot]] =
          testkit::metadata_from_entry(testkit::type38_family_type(slot));
    }
    std::vector<entity::EntityTypeRuntimeMetadata> stated = store.type_metadata;
    entity::ground_family_births::state_ground_family_types(stated);
    store.type_metadata = std::move(stated);
    entity::Entity e = spawned(ID, type, ID);
    EXPECT_TRUE(publish_authored_type38(input(e), random)) << type;
    store.append_live_entity(std::move(e));
    register_owner();
  }

  void register_owner() {
    auto owner = adopt_type38_family(store, ID);
    ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
    scheduler.register_type38_family(std::move(*owner));
  }

  entity::Entity& actor() { return *store.find_entity(ID); }

  // The actor's active style with `frame` and `callback`, its owner adopted
  // again over it when its tasks still fit the style.
  void set_style(std::uint32_t frame, std::optional<std::uint32_t> callback = std::nullopt) {
    auto& context = **actor().behavior_context.known_value();
    const entity_behavior::BehaviorStyle* active = context.active_style.audited();
    entity_behavior::BehaviorStyle style = active != nullptr ? *active : entity_behavior::BehaviorStyle{};
    style.frame_address = frame;
    style.impact_callback_address = callback;
    context.active_style.style = style;
    scheduler.owners.clear();
    if (auto owner = adopt_type38_family(store, ID)) scheduler.register_type38_family(std::move(*owner));
  }
  // The style the actor was born in, with `callback` as its hit callback.
  void set_callback(std::optional<std::uint32_t> callback) {
    set_style((**actor().behavior_context.known_value()).active_style.audited()->frame_address, callback);
    ASSERT_FALSE(scheduler.owners.empty()) << "the actor is still adopted";
  }
  // A turret that took up its gun: the turret task alone, in the gun-turret style.
  void take_up_gun(std::optional<std::uint32_t> callback) {
    entity::Entity& e = actor();
    const auto* program = entity_behavior::behavior_program(29);
    const auto fresh = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
    ASSERT_TRUE(publish_acquiring(e, store.type_metadata[e.entity_type], *program, *fresh, random));
    e.behavior_context = decltype(e.behavior_context)::known(*fresh);
    set_style(GUN_TURRET_FRAME, callback);
    ASSERT_FALSE(scheduler.owners.empty()) << "the turret is adopted in its gun-turret style";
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
  Outcome hit(const world_fx::ParticleEntityImpact& h) { return impact::apply_playing_type38_family_particle_hit(context(), h); }
};

world_fx::ParticleEntityImpact infecting() {
  world_fx::ParticleEntityImpact h;
  h.damage_tag = 0;
  h.target = ID;
  h.source_class = INFECTION_CLASS;
  h.set_packet(damage::DamagePacket{{6, 0}, {2000, 0}});
  return h;
}

// What each type's damage profile lets through: a packet of 1,000 after its
// filter (type 32's record lets nothing through: a channel-1 shot, which
// asks the craft for no feedback when it does no harm).
struct Hurt {
  std::uint32_t type;
  damage::DamagePacket packet;
  std::int32_t filtered;
};
constexpr Hurt HURTS[] = {{38, {{2, 0}, {7000, 0}}, 1000},          {129, {{2, 0}, {7000, 0}}, 1000},
                          {119, {{2, 3}, {1000, 26000}}, 1000},      {32, {{1, 0}, {20000, 0}}, 0},
                          {2, {{2, 0}, {7000, 0}}, 1000},           {107, {{2, 0}, {1200, 0}}, 1000},
                          {121, {{2, 0}, {3000, 0}}, 1000}};

damage::DamagePacket hurting(std::uint32_t type) {
  for (const Hurt& h : HURTS) {
    if (h.type == type) return h.packet;
  }
  return {};
}

world_fx::ParticleEntityImpact shot(std::uint8_t particle_class = PLAIN_CLASS,
                                    const damage::DamagePacket& packet = hurting(38)) {
  return testkit::ground_hit_shot(ID, particle_class, packet);
}

std::vector<std::uint64_t> sounds(const world_fx::WorldFx& fx) { return testkit::positional_sound_ids(fx); }

std::string text_of(const Outcome& outcome) {
  const auto* blocked = outcome.block();
  return blocked != nullptr ? blocked->reason.debug() : std::string(outcome.is_applied() ? "applied" : "not applicable");
}

// The refusal of a step that needs a state bit the actor does not know.
constexpr const char* STATE_BITS = "Behavior(state bits)";

// A cache without the family's models.
resource_cache::ResourceCache without_family_models() { return resource_cache::ResourceCache{testkit::extent_model_overlays(1)}; }

}  // namespace

// Each type's record filters the shot's damage; what passes comes off its
// health.
TEST(Type38FamilyHit, AnOrdinaryShotKnocksBackDamagesAndStampsTheActor) {
  for (const Hurt& c : HURTS) {
    SCOPED_TRACE(c.type);
    Type38HitWorld w(c.type);
    w.set_callback(std::nullopt);
    const std::uint32_t health = *w.actor().health_state.known_value();
    const auto velocity = w.actor().velocity;
    const Outcome outcome = w.hit(shot(PLAIN_CLASS, c.packet));
    ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
    const sai::HitReport report = std::get<Outcome::Applied>(outcome.end).report;
    EXPECT_EQ(report.filtered_damage_raw, c.filtered);
    EXPECT_FALSE(report.death_published);
    EXPECT_EQ(*w.actor().health_state.known_value(), health - static_cast<std::uint32_t>(c.filtered));
    EXPECT_NE(w.actor().velocity, velocity) << "pushed";
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
    EXPECT_FALSE(w.scheduler.is_parked(ID));
  }
}

TEST(Type38FamilyHit, ARefusalNamesItsCheckAndParksOnlyAnActorTheHitHadChanged) {
  struct Case {
    std::string text;
    void (*setup)(Type38HitWorld&);
    world_fx::ParticleEntityImpact hit;
    bool committed;
  };
  world_fx::ParticleEntityImpact unattributed = shot();
  unattributed.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;
  const std::vector<Case> cases = {
      {"Runtime(\"particle provenance\")", [](Type38HitWorld&) {}, unattributed, false},
      {"Runtime(\"native allocation\")", [](Type38HitWorld& w) { w.actor().type38_allocation.reset(); }, shot(), false},
      {"Runtime(\"completed native allocation/task custody\")", [](Type38HitWorld& w) { w.scheduler.owners.clear(); },
       shot(), false},
      {"Runtime(\"metadata\")", [](Type38HitWorld& w) { w.store.type_metadata[38] = {}; }, shot(), false},
      // A peer's actor is refused before the hit changes it.
      {"Runtime(\"network impact\")", [](Type38HitWorld& w) { w.actor().state_flags.value |= PEER_BIT; }, shot(), false},
      {"Runtime(\"zero impact mass\")", [](Type38HitWorld& w) { w.actor().mass = 0; }, shot(), true},
      {"Callback(UnknownAddress(0x40C000))", [](Type38HitWorld& w) { w.set_callback(UNKNOWN_CALLBACK); },
       shot(), true},
      // Only the turrets know the gun-turret style: a walker's tasks do not fit it.
      {"Runtime(\"completed native allocation/task custody\")", [](Type38HitWorld& w) { w.set_style(GUN_TURRET_FRAME); },
       shot(), false},
      // The damage is done; the follow-up finds no model to stand on, or
      // cannot tell which row names it.
      {"Runtime(\"accepted-hit model extent\")", [](Type38HitWorld& w) { w.cache = without_family_models(); }, shot(),
       true},
      {STATE_BITS, [](Type38HitWorld& w) { w.actor().state_flags.known_mask &= ~INFECTED_BIT; }, shot(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Type38HitWorld w;
    w.set_callback(std::nullopt);
    c.setup(w);
    const std::uint32_t health = *w.actor().health_state.known_value();
    testkit::expect_ground_hit_refusal(w.hit(c.hit), w.store, w.scheduler, ID, STAMP, health, c.text, c.committed);
  }
}

TEST(Type38FamilyHit, AStyleHitStampsTheActorButNeitherPushesNorHurtsIt) {
  Type38HitWorld w;
  w.set_callback(std::nullopt);
  const std::uint32_t health = *w.actor().health_state.known_value();
  const auto velocity = w.actor().velocity;
  world_fx::ParticleEntityImpact style = shot();
  style.no_packet = 1;
  style.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;  // a style hit needs no delivery record
  const Outcome outcome = w.hit(style);
  ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
  EXPECT_EQ(std::get<Outcome::Applied>(outcome.end).report, sai::HitReport{});
  EXPECT_EQ(*w.actor().health_state.known_value(), health);
  EXPECT_EQ(w.actor().velocity, velocity);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
}

// The knock-back's force counts the amounts of channels 1 and 2 only, eight
// times over for an accepted-hit class: hits of equal force push alike. The
// shots come from a source other than the craft, head on, so that a shot the
// record filters out asks for no feedback.
TEST(Type38FamilyHit, TheKnockBackForceCountsChannelsOneAndTwo) {
  const auto pushed = [](std::uint8_t particle_class, const damage::DamagePacket& packet) {
    Type38HitWorld w;
    w.set_callback(std::nullopt);
    world_fx::ParticleEntityImpact h = shot(particle_class, packet);
    h.flags = 1;
    h.velocity_raw = {0x4000, 0, -0x2000};
    const Outcome outcome = w.hit(h);
    EXPECT_TRUE(outcome.is_applied()) << text_of(outcome);
    return std::pair{w.actor().velocity, w.actor().heading};
  };
  const auto five_hundred = pushed(PLAIN_CLASS, {{1, 0}, {500, 0}});
  EXPECT_EQ(pushed(PLAIN_CLASS, {{1, 2}, {300, 200}}), five_hundred);
  EXPECT_NE(pushed(PLAIN_CLASS, {{1, 6}, {300, 200}}), five_hundred);
  EXPECT_NE(pushed(PLAIN_CLASS, {{1, 0}, {300, 0}}), five_hundred);
  EXPECT_EQ(pushed(ACCEPTED_HIT_CLASS, {{1, 2}, {300, 200}}), pushed(PLAIN_CLASS, {{1, 0}, {4000, 0}}));
}

// The follow-up burst stands on the model of the row state bits 14 and 13
// name (bit 14 + 2 × bit 13), raised by that model's extent. A member's rows
// all hold its own model, so the rows are told apart here on a record whose
// rows differ.
TEST(Type38FamilyHit, TheFollowUpTakesTheModelOfTheRowTheStateBitsName) {
  struct Case {
    std::uint32_t bits;
    std::uint16_t model;  // the row's model number, its extent too
  };
  constexpr Case CASES[] = {{0, 10}, {DYING_BIT, 11}, {INFECTED_BIT, 12}, {DYING_BIT | INFECTED_BIT, 13}};
  Type38HitWorld w;
  entity::Entity e = w.actor();
  e.model_slots = {10, 11, 12, 13};
  const auto z = static_cast<std::uint16_t>(e.position_raw() >> 32);
  for (const Case& c : CASES) {
    e.state_flags.value = (e.state_flags.value & ~(DYING_BIT | INFECTED_BIT)) | c.bits;
    const auto follow_up = ngi::state_model_follow_up(w.cache, e, sai::accepted_hit_state_slot(e));
    const auto* burst = std::get_if<world_fx::PrimaryHitCapability>(&follow_up);
    ASSERT_NE(burst, nullptr) << c.bits;
    EXPECT_EQ(burst->z, static_cast<std::uint16_t>(z - c.model)) << c.bits;
  }
  e.model_slots[3] = std::nullopt;
  EXPECT_EQ(std::get<std::string_view>(ngi::state_model_follow_up(w.cache, e, 3)), "accepted-hit model");
  e.model_slots[3] = UNKNOWN_MODEL;
  EXPECT_EQ(std::get<std::string_view>(ngi::state_model_follow_up(w.cache, e, 3)), "accepted-hit model extent");
}

// Most of the family's records leave the hit sound unresolved: such a hit
// plays no sound and goes on, where a resolved sound is played.
TEST(Type38FamilyHit, AnUnresolvedHitSoundPlaysNothingAndStopsNothing) {
  for (const Hurt& h : HURTS) {
    for (const std::uint8_t particle_class : {PLAIN_CLASS, ACCEPTED_HIT_CLASS}) {
      SCOPED_TRACE(testing::Message() << h.type << " class " << int{particle_class});
      Type38HitWorld w(h.type);
      w.set_callback(std::nullopt);
      const auto& sound = w.store.type_metadata[h.type].raw_word_at_0x90;
      const Outcome outcome = w.hit(shot(particle_class, h.packet));
      ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
      EXPECT_FALSE(w.scheduler.is_parked(ID));
      const auto* known = sound.known_value();
      if (known == nullptr || !*known) {
        EXPECT_TRUE(sounds(w.fx).empty());
      } else {
        EXPECT_EQ(sounds(w.fx), std::vector<std::uint64_t>{**known});
      }
    }
  }
}

// A turret in its gun-turret style chooses its behaviour again only when a
// hit switched its model; its impact callback is not looked at.
TEST(Type38FamilyHit, AGunTurretStyleReselectsOnlyWhenTheHitSwitchedTheModel) {
  for (const std::uint32_t type : {107u, 121u}) {
    SCOPED_TRACE(type);
    Type38HitWorld plain(type);
    plain.take_up_gun(UNKNOWN_CALLBACK);
    const Outcome outcome = plain.hit(shot(PLAIN_CLASS, hurting(type)));
    EXPECT_TRUE(outcome.is_applied()) << text_of(outcome);
    EXPECT_EQ((**plain.actor().behavior_context.known_value()).active_style.audited()->frame_address, GUN_TURRET_FRAME);

    Type38HitWorld infected(type);
    infected.take_up_gun(UNKNOWN_CALLBACK);
    const Outcome switched = infected.hit(infecting());
    EXPECT_NE(text_of(switched), "Callback(UnknownAddress(0x40C000))");
    EXPECT_TRUE(sai::state_bit_set(infected.actor(), INFECTED_BIT));
  }
}

// A parked owner would turn every hit away: the hit adopts the actor anew
// first, so that it can still be hurt.
TEST(Type38FamilyHit, AParkedActorIsAdoptedAgainAndTakesTheNextHit) {
  Type38HitWorld w;
  w.set_callback(std::nullopt);
  w.actor().mass = 0;
  ASSERT_NE(w.hit(shot()).block(), nullptr);
  ASSERT_TRUE(w.scheduler.is_parked(ID));
  w.actor().mass = w.metadata(38).mass;
  const std::uint32_t health = *w.actor().health_state.known_value();
  const Outcome outcome = w.hit(shot());
  ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
  EXPECT_LT(*w.actor().health_state.known_value(), health);
  EXPECT_FALSE(w.scheduler.is_parked(ID));
}

// A lethal hit runs the family's class-49 death: the walkers whose death
// needs neither a ring nor a power-up (types 38, 119 and 2) die at once, the
// hit applied and their owners left free to go on to the death.
TEST(Type38FamilyHit, ALethalHitRunsTheFamilysDeath) {
  for (const std::uint32_t type : {38u, 119u, 2u}) {
    SCOPED_TRACE(type);
    Type38HitWorld w(type);
    w.set_callback(std::nullopt);
    w.actor().health_state = decltype(w.actor().health_state)::known(1);
    const Outcome outcome = w.hit(shot(PLAIN_CLASS, hurting(type)));
    ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
    EXPECT_TRUE(std::get<Outcome::Applied>(outcome.end).report.death_published);
    EXPECT_EQ(*w.actor().health_state.known_value(), 0u);
    EXPECT_TRUE(sai::state_bit_set(w.actor(), DYING_BIT));
    EXPECT_FALSE(w.scheduler.is_parked(ID));
  }
}

}  // namespace qel_game::native_type38::impact_test
