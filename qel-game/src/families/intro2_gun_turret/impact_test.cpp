// A particle hitting the opening world's first turret: the applied hit with
// its tick, sound and effect, the model switch and its reselection, the
// lethal hit's exploding death and the hits on the wreck, the refusals that
// leave the turret as it was and those that park it, and the way out of a
// park.
#include "qel_game/families/intro2_gun_turret/impact.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/intro2_gun_turret/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/gun_turret_fixture.hpp"

namespace qel_game::intro2_gun_turret::impact_test {
namespace {

namespace sched = specialized_actor_task_production;
using entity::Entity;
using world_fx::ParticleEntityImpact;
using Kind = Intro2GunTurretImpactOutcome::Kind;

// The turret that the shots, the fixture world and the owner checks share.
constexpr std::uint32_t ID = testkit::GUN_TURRET_ID;
// Passed to particle_class as the routine; the class that comes back is what makes a hit count as
// infecting, together with its fixed packet.
constexpr std::uint32_t INFECTING = 0x43F780;
constexpr std::uint32_t CURING = 0x43F7C0;
// Left out of the world's default state bits, so a set bit after an infecting hit must come from
// the model switch.
constexpr std::uint32_t INFECTED = 1u << 13;
// The lethal test expects this bit to be set by the death; a parking case sets it beforehand to
// make the reselection refuse.
constexpr std::uint32_t DYING = 1u << 14;
// With this bit set the turret's mass and PEER start to matter: mass 0 or a set PEER is then
// refused, as the case tables below show.
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t PEER = 1u << 31;
constexpr std::uint16_t HIT_SOUND = 9;
// Not zero, so a recorded tick can be told from the 0 of a turret whose last hit recorded none.
constexpr std::uint32_t TICK = 321;

std::uint8_t particle_class(std::optional<std::uint32_t> routine) { return testkit::particle_class_of(routine); }

// A shot of the player's craft: `amount` on channel 1.
ParticleEntityImpact shot(std::int32_t amount) {
  ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.target = ID;
  // The packet has two channel and amount pairs; the second carries amount 0, so the damage comes
  // from the first alone.
  hit.set_packet(damage::DamagePacket{{1, 0}, {amount, 0}});
  // The shift binds before the or: 46 << 8 is 0x2E00, and bit 0 makes it 0x2E01. A word of 0 here
  // is refused as "particle provenance".
  hit.flags = 1 | 46u << 8;
  hit.owner_id = 1;
  hit.source_class = particle_class(std::nullopt);
  hit.velocity_raw = {0, 0, 200};
  return hit;
}

// An infecting particle's fixed packet: channel 6 with 2,000.
ParticleEntityImpact infecting(std::int32_t amount = 2000) {
  // The amount is a parameter so that a case can send 1,999: one short of the fixed packet, the
  // hit is refused as "particle provenance" instead of switching the model.
  ParticleEntityImpact hit;
  hit.damage_tag = 0;
  hit.target = ID;
  hit.set_packet(damage::DamagePacket{{6, 0}, {amount, 0}});
  hit.source_class = particle_class(INFECTING);
  return hit;
}

// Keeps the damage tag and target of the infecting hit and replaces its packet and source class.
// On the default turret, whose bit 13 is not set, the refusal table expects this hit to give
// "model-switch prefix".
ParticleEntityImpact curing() {
  ParticleEntityImpact hit = infecting();
  hit.set_packet(damage::DamagePacket{{2, 0}, {1000, 0}});
  hit.source_class = particle_class(CURING);
  return hit;
}

// Collects the ids in event order and passes over events of other kinds, so a test can look for
// one sound whatever else the hit has queued.
std::vector<std::uint64_t> positional_sounds(const world_fx::WorldFx& fx) {
  std::vector<std::uint64_t> ids;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) ids.push_back(sound->sound_id);
  }
  return ids;
}

// The turret published in a small world with its type's explosion record,
// adopted by the scheduler, with its accepted-hit sound; deaths run in the
// playing world's frame.
struct TurretHitWorld : testkit::Class49DeathWorld {
  // Declared before the death publishers because they are built from it, and members are
  // initialised in declaration order.
  sched::SpecializedActorTaskScheduler tasks;
  // Two schedulers meet here: the base's `scheduler` is handed over for static damage, while
  // `tasks` is the one that owns the turret.
  playing_death_publishers::PlayingDeathPublishers deaths{
      {.cache = cache, .static_damage = scheduler, .scheduler = tasks, .families = sched::shipped_family_table()}};

  // The default word has bits 15, 17, 25 and 29 set. Bit 17 lets the live tick run the turret's
  // program, and bit 29 keeps its surface timer from counting down.
  explicit TurretHitWorld(std::uint32_t state_bits = (1u << 15) | (1u << 17) | (1u << 25) | (1u << 29)) {
    store = testkit::published_gun_turret_store(state_bits);
    // Leaves entries 0 to 129, so the metadata refusal case can write entry 92.
    store.type_metadata.resize(130);
    turret().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
    // Health starts at the full value of profile 0, which the lethal shot of 1,000,000 is meant to
    // exceed.
    turret().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(gun_turret_profile(0).health);
    std::array<std::uint32_t, 14> damage_profile{};  // every channel taken at full strength
    // Words 7 to 13 become 256 while words 0 to 6 stay 0.
    for (std::size_t i = 7; i < 14; ++i) damage_profile[i] = 256;
    turret().damage_profile = damage_profile;
    turret().mass = 100;
    // The adoption copies the turret's task slots, behaviour context and handle, so it comes after
    // the store has been filled.
    tasks.register_intro2_gun_turret(*adopt(store, ID));
  }
  // Dereferences the lookup unchecked, so the turret has to be in the store whenever this is
  // called.
  Entity& turret() { return *store.find_entity(ID); }
  // Built anew for each hit from the world's current members, with no player feedback and with
  // TICK as the frame's tick.
  shared_actor_impact::PlayingActorHitContext context() {
    return {.cache = cache,
            .store = store,
            .fx = fx,
            .scheduler = tasks,
            .player_feedback = nullptr,
            .publishers = deaths,
            .static_damage = &scheduler,
            .stamp = TICK};
  }
  Intro2GunTurretImpactOutcome hit(const ParticleEntityImpact& impact) {
    return apply_intro2_gun_turret_particle_hit(context(), impact);
  }
  // Null when the scheduler holds no turret owner, as after a death. Ask again after each hit,
  // since a hit can park, renew or remove the record.
  const Intro2GunTurretOwner* owner() const {
    for (const auto& o : tasks.owners)
      if (const auto* record = o.get_if<sched::SpecializedActorTaskFamily::Intro2GunTurret>()) return record;
    return nullptr;
  }
  // Call this only while the health is known: an unresolved value gives a null pointer here. The
  // unresolved-health case below therefore compares no health.
  std::uint32_t health() { return *turret().health_state.known_value(); }
};

// Serves mainly as the failure message of the assertions, so that an unexpected refusal names its
// reason.
std::string text_of(const Intro2GunTurretImpactOutcome& outcome) {
  return outcome.block ? outcome.block->debug() : std::string("no block");
}

TEST(GunTurretParticleHit, AShotHurtsTheTurretRecordsItsTickAndSoundsItsHit) {
  TurretHitWorld w;
  const std::uint32_t before = w.health();
  const Intro2GunTurretImpactOutcome outcome = w.hit(shot(500));
  ASSERT_EQ(outcome.kind, Kind::Applied) << text_of(outcome);
  ASSERT_TRUE(outcome.checked.has_value());
  EXPECT_GT(outcome.checked->filtered_damage_raw, 0);
  EXPECT_FALSE(outcome.checked->death_publication);
  EXPECT_LT(w.health(), before);
  EXPECT_EQ(w.turret().checked_hit.last_hit_tick, TICK);
  const auto sounds = positional_sounds(w.fx);
  // Looks for the sound among all that were queued instead of comparing the whole list, so other
  // sounds of the hit do not matter.
  EXPECT_NE(std::ranges::find(sounds, HIT_SOUND), sounds.end());
  ASSERT_NE(w.owner(), nullptr);
  EXPECT_FALSE(w.owner()->parked);
}

// Sends the same shot through the shipped family table instead of calling the turret's own
// function, so a missing or wrong table entry fails here while the direct test still passes.
TEST(GunTurretParticleHit, TheRoutingOfPlayHandsTheTurretItsHit) {
  TurretHitWorld w;
  const std::uint32_t before = w.health();
  const auto routed =
      shared_actor_impact::apply_playing_actor_particle_hit(w.context(), shot(500), shared_actor_impact::shipped_actor_hit_families());
  ASSERT_TRUE(routed.has_value());
  EXPECT_EQ(routed->variant, shared_actor_impact::HitVariant::GunTurret);
  EXPECT_TRUE(routed->applied()) << routed->diagnostic();
  EXPECT_LT(w.health(), before);
}

TEST(GunTurretParticleHit, AnInfectingHitSwitchesTheModelAndTheTurretChoosesAgain) {
  for (const bool carries_damage : {true, false}) {
    SCOPED_TRACE(carries_damage ? "with its packet" : "flagged as carrying none");
    TurretHitWorld w;
    const std::uint32_t before = w.health();
    // Kept to show that the hit reached the reselection, which is handed this generator to choose
    // the program.
    const auto draws = w.fx.random.state;
    ParticleEntityImpact hit = infecting();
    // With no_packet at 1 the hit still switches the model, but the damage check does not run, so
    // `checked` stays empty and the health is unchanged.
    hit.no_packet = carries_damage ? 0 : 1;
    const Intro2GunTurretImpactOutcome outcome = w.hit(hit);
    ASSERT_EQ(outcome.kind, Kind::Applied) << text_of(outcome);
    EXPECT_EQ(outcome.checked.has_value(), carries_damage);
    EXPECT_NE(w.turret().state_flags.value & INFECTED, 0u);
    EXPECT_NE(w.fx.random.state, draws) << "the reselection draws";
    EXPECT_EQ(w.turret().checked_hit.last_hit_tick, 0u) << "a switching hit records no tick";
    if (!carries_damage) {
      EXPECT_EQ(w.health(), before);
    }
    // The scheduler drives the graph the reselection published.
    ASSERT_NE(w.owner(), nullptr);
    // A fresh adoption reads the slots and context published by the reselection. An owner still
    // holding the old ones would fail the tick's comparison and be reported as Missing.
    EXPECT_EQ(*w.owner(), *adopt(w.store, ID));
    const auto sounds = positional_sounds(w.fx);
    EXPECT_EQ(std::ranges::find(sounds, HIT_SOUND), sounds.end()) << "a switching hit plays no accepted-hit sound";
  }
}

// Refusals before the hit changes the turret: nothing is written and the
// owner is not parked.
TEST(GunTurretParticleHit, RefusalsBeforeTheHitBeginsChangeNothing) {
  // One row holds the bare refusal message, a change made to the new world before the hit, and a
  // function that builds the hit.
  struct Case {
    const char* text;
    std::function<void(TurretHitWorld&)> setup;
    std::function<ParticleEntityImpact()> hit;
  };
  const auto shot_of = [] { return shot(500); };
  const Case cases[] = {
      {"unsupported411180 turret target", [](TurretHitWorld&) {},
       [] {
         // Only the source class differs from a good shot, and that alone brings the refusal kept
         // for the falling projectiles.
         ParticleEntityImpact h = shot(500);
         h.source_class = 52;
         return h;
       }},
      {"particle provenance", [](TurretHitWorld&) {},
       [] {
         ParticleEntityImpact h = shot(500);
         h.damage_tag = ParticleEntityImpact::NO_DAMAGE;
         return h;
       }},
      {"particle provenance", [](TurretHitWorld&) {}, [] { return infecting(1999); }},
      {"particle provenance", [](TurretHitWorld&) {},
       [] {
         ParticleEntityImpact h = shot(500);
         h.flags = 0;  // no source type
         return h;
       }},
      {"metadata", [](TurretHitWorld& w) { w.store.type_metadata[92].mass = 99; }, shot_of},
      {"native allocation", [](TurretHitWorld& w) { w.turret().gun_turret_allocation->allocation_tag = 53; }, shot_of},
      {"pending actor prefix",
       [](TurretHitWorld& w) {
         // Starts from a valid adoption and changes the pending mark alone, so the refusal cannot
         // come from a wrong slot or handle.
         Intro2GunTurretOwner pending = *adopt(w.store, ID);
         pending.pending = true;
         w.tasks.register_intro2_gun_turret(pending);
       },
       shot_of},
      {"completed actor custody", [](TurretHitWorld& w) { w.tasks.owners.clear(); }, shot_of},
      {"model-switch prefix", [](TurretHitWorld&) {}, curing},
      {"state bits",
       [](TurretHitWorld& w) {
         // PEER is made unknown while REACTS is set, and this is refused before anything changes.
         // An unknown REACTS gives the same message but parks the turret, as the next test shows.
         w.turret().state_flags.value |= REACTS;
         w.turret().state_flags.known_mask &= ~PEER;
       },
       shot_of},
      {"network impact", [](TurretHitWorld& w) { w.turret().state_flags.value |= REACTS | PEER; }, shot_of},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TurretHitWorld w;
    c.setup(w);
    // Copied after the setup, so the setup's own edits are not taken for changes made by the hit.
    const Entity before = w.turret();
    const Intro2GunTurretImpactOutcome outcome = w.hit(c.hit());
    ASSERT_EQ(outcome.kind, Kind::Rejected);
    // The table holds bare messages, so "metadata" is compared as Runtime("metadata").
    EXPECT_EQ(text_of(outcome), fmt::format("Runtime(\"{}\")", c.text));
    EXPECT_FALSE(outcome.parked);
    EXPECT_TRUE(w.turret() == before) << "the turret is as it was";
    // Goes through the records instead of using owner(), because one setup clears the list and
    // there is then nothing to check.
    for (const auto& o : w.tasks.owners) {
      if (const auto* record = o.get_if<sched::SpecializedActorTaskFamily::Intro2GunTurret>()) {
        EXPECT_FALSE(record->parked);
      }
    }
  }
}

// Refusals once the hit has changed the turret park its owner; the parked
// owner keeps the turret out of its frames.
TEST(GunTurretParticleHit, RefusalsAfterTheHitBeganParkTheTurret) {
  // The text here is the whole debug form, because one row expects a Damage block and the others a
  // Runtime one.
  struct Case {
    const char* text;
    std::function<void(TurretHitWorld&)> setup;
    std::function<ParticleEntityImpact()> hit;
  };
  const auto shot_of = [] { return shot(500); };
  const Case cases[] = {
      {"Runtime(\"infected reselection\")",
       [](TurretHitWorld& w) { w.turret().state_flags.value |= DYING; }, [] { return infecting(); }},
      {"Runtime(\"state bits\")", [](TurretHitWorld& w) { w.turret().state_flags.known_mask &= ~REACTS; }, shot_of},
      {"Runtime(\"zero impact mass\")",
       [](TurretHitWorld& w) {
         // REACTS brings the mass into the hit; a mass of 0 is then refused.
         w.turret().state_flags.value |= REACTS;
         w.turret().mass = 0;
       },
       shot_of},
      {"Runtime(\"accepted-hit sound\")",
       [](TurretHitWorld& w) {
         w.turret().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
       },
       shot_of},
      {"Damage(Health: Unresolved(health))",
       [](TurretHitWorld& w) { w.turret().health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       shot_of},
      {"Runtime(\"accepted-hit model extent\")",
       [](TurretHitWorld& w) {
         // This capability bit makes the hit need the extent of the turret's model, which the
         // emptied cache cannot give.
         w.turret().capability_flags |= 1u << 3;
         w.cache = resource_cache::ResourceCache(std::vector<level::LevelState>{});  // no model loaded
       },
       shot_of},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TurretHitWorld w;
    c.setup(w);
    const Intro2GunTurretImpactOutcome outcome = w.hit(c.hit());
    ASSERT_EQ(outcome.kind, Kind::Rejected);
    EXPECT_EQ(text_of(outcome), c.text);
    EXPECT_TRUE(outcome.parked);
    ASSERT_NE(w.owner(), nullptr);
    EXPECT_TRUE(w.owner()->parked);
    world_fx::WorldFx fx;
    const qel_formats::terrain::TerrainGrid terrain{};
    const auto ticked = tick_intro2_gun_turret(w.store, *w.owner(), {&fx, nullptr, 20'000, 0, false, &terrain});
    // The tick compares the owner with the turret before it looks at the parked mark. Parked
    // instead of Missing therefore also shows that the owner still matches the turret's tasks,
    // context and handle.
    EXPECT_EQ(ticked.kind, Intro2GunTurretTickOutcome::Kind::Parked);
  }
}

TEST(GunTurretParticleHit, AParkedTurretIsAdoptedAgainAndTakesTheHit) {
  TurretHitWorld w;
  w.turret().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
  ASSERT_TRUE(w.hit(shot(500)).parked);
  w.turret().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
  // Read after the refused hit, so the comparison below measures the second shot alone.
  const std::uint32_t before = w.health();
  const Intro2GunTurretImpactOutcome outcome = w.hit(shot(500));
  ASSERT_EQ(outcome.kind, Kind::Applied) << text_of(outcome);
  EXPECT_LT(w.health(), before);
  ASSERT_NE(w.owner(), nullptr);
  EXPECT_FALSE(w.owner()->parked);
  // The new adoption takes the place of the parked record and does not stand beside it.
  EXPECT_EQ(w.tasks.owners.size(), 1u);

  // A parked turret that cannot be adopted again stays parked.
  w.turret().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
  ASSERT_TRUE(w.hit(shot(500)).parked);
  // The context is now known to be absent, which adopt refuses, so the next hit cannot bring the
  // turret back and reports the pending prefix.
  w.turret().behavior_context =
      entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_EQ(text_of(w.hit(shot(500))), "Runtime(\"pending actor prefix\")");
}

TEST(GunTurretParticleHit, ALethalHitBlowsTheTurretUpAndTheWreckTakesOnlyItsDeathStyle) {
  TurretHitWorld w;
  const Intro2GunTurretImpactOutcome lethal = w.hit(shot(1'000'000));
  ASSERT_EQ(lethal.kind, Kind::Applied) << text_of(lethal);
  ASSERT_TRUE(lethal.checked.has_value());
  EXPECT_EQ(lethal.checked->death_publication, death_continuations::PublishedDeath::StandardExploding);
  EXPECT_NE(w.turret().state_flags.value & DYING, 0u);
  // Without an owner the scheduler has nothing left to tick for this turret.
  EXPECT_EQ(w.owner(), nullptr) << "the death took the turret from the scheduler";
  ASSERT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, ID));

  // The wreck shows its death style: a further hit is taken, and hurts nothing.
  const Intro2GunTurretImpactOutcome later = w.hit(shot(500));
  // A living turret without an owner is refused as "completed actor custody"; the wreck has none
  // either, yet its hit is applied.
  EXPECT_EQ(later.kind, Kind::Applied) << text_of(later);
  EXPECT_EQ(w.owner(), nullptr);
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::impact_test
