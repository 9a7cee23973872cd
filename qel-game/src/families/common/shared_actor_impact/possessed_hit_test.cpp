/*
 * Checks what a particle hit does to a body held in the scheduler's possession slot.
 * PossessionWorld calls apply_possessed_craft_particle_hit directly, with ScriptedPossession
 * supplying the answers, so a test can force one branch by changing a field before the hit.
 * LivePossession enters through apply_playing_actor_particle_hit with the shipped families, so
 * routing, damage and release run for real. The result is read both from the returned outcome and
 * from the scheduler's possession and released_possession.
 */
#include "qel_game/families/common/shared_actor_impact/possessed_hit.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/possession_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::shared_actor_impact::possessed_hit_test {

namespace {

namespace ngi = native_ground_actor::impact;

constexpr std::uint32_t BODY = 12;
constexpr std::uint32_t STAMP = 77;

// The answers are read from the public fields at call time, so set them before hit(). The counters
// show which steps were reached, which the outcome can't: a mere contact and a survived shot both
// give PossessedHitOutcome{false}.
class ScriptedPossession final : public PossessedBodyServices {
 public:
  // Stands in place of the packet's amount: shot() packs 500, yet this default reports 40 and no
  // death.
  std::expected<PossessedDamage, std::string> damage = PossessedDamage{40, false};
  std::variant<std::string_view, world_fx::PrimaryHitCapability> follow_up = std::string_view("accepted-hit model");
  unsigned switches = 0, damage_calls = 0;

  ngi::ModelSwitchAnswer model_switch(const PlayingActorHitContext&, std::uint32_t, ModelSwitchStyle) override {
    ++switches;
    return ngi::ModelSwitchDone{};
  }
  std::expected<PossessedDamage, std::string> checked_damage(const PlayingActorHitContext&,
                                                             const possession::live::Possession&,
                                                             const DeliveredDamage&) override {
    ++damage_calls;
    return damage;
  }
  ngi::GroundMetadata metadata(const PlayingActorHitContext&, const entity::Entity&) const override { return {}; }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext&, const entity::Entity&, unsigned) const override {
    return follow_up;
  }
};

struct PossessionWorld {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  ScriptedPossession services;

  PossessionWorld() {
    entity::Entity e;
    e.id = BODY;
    e.entity_type = 38;
    // The flag values come first, then the mask of known bits. Every bit starts out known, so a
    // test that needs an unknown one clears it from known_mask.
    e.state_flags = {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
    e.mass = 32;
    // Neither 0.3 nor 0.1 is a multiple of 1/256, so moving this velocity onto the raw grid shows
    // as a change.
    e.velocity = {0.3f, 0.0f, 0.1f};
    store.append_live_entity(e);
    scheduler.possession = possession::live::Possession{.possessed_entity_id = BODY};
  }
  // Looks the body up at each call and dereferences unchecked, so use it only while BODY is in the
  // store.
  entity::Entity& body() { return *store.find_entity(BODY); }
  PossessedHitOutcome hit(const world_fx::ParticleEntityImpact& h) {
    return apply_possessed_craft_particle_hit({.cache = cache,
                                               .store = store,
                                               .fx = fx,
                                               .scheduler = scheduler,
                                               .publishers = testkit::refusing_death_publishers(),
                                               .stamp = STAMP},
                                              h, services);
  }
};

world_fx::ParticleEntityImpact shot() {
  world_fx::ParticleEntityImpact h;
  h.damage_tag = 1;
  h.target = BODY;
  h.flags = 1 | (46u << 8);
  h.owner_id = 1;
  h.source_class = 10;
  h.velocity_raw = {300, 0, 0};
  h.set_packet({{1, 0}, {500, 0}});
  return h;
}

// The release must be recorded before the feedback runs. The outcome reports only the stop, yet
// the slot is already empty; returning early without the release would leave the scheduler naming
// a dead body.
TEST(PossessedHit, ALethalHitRecordsTheReleaseEvenWhenItsFeedbackStops) {
  PossessionWorld w;
  w.body().capability_flags = 8;  // asks for a follow-up whose model is missing
  w.services.damage = PossessedDamage{500, true};
  const PossessedHitOutcome outcome = w.hit(shot());
  ASSERT_TRUE(std::holds_alternative<PossessedContactBlock>(outcome));
  EXPECT_EQ(std::get<PossessedContactBlock>(outcome).text, "model");
  EXPECT_FALSE(w.scheduler.possession) << "the scheduler no longer names the body";
  EXPECT_TRUE(w.scheduler.released_possession);

  // Without the stop the same hit is applied with its release.
  PossessionWorld plain;
  plain.services.damage = PossessedDamage{500, true};
  EXPECT_EQ(plain.hit(shot()), PossessedHitOutcome{true});
  EXPECT_FALSE(plain.scheduler.possession);
  EXPECT_TRUE(plain.scheduler.released_possession);
}

TEST(PossessedHit, ASurvivingHitKeepsThePossession) {
  PossessionWorld w;
  EXPECT_EQ(w.hit(shot()), PossessedHitOutcome{false});
  EXPECT_TRUE(w.scheduler.possession);
  EXPECT_FALSE(w.scheduler.released_possession);
  EXPECT_EQ(w.body().checked_hit.last_hit_tick, STAMP);
  // Asks only for a change, so the size of the knock-back is not pinned here.
  EXPECT_NE(w.body().velocity[0], 0.3f) << "knocked back";
}

// Each scope builds a fresh world, so counters start at zero and a flag altered for one case can't
// reach the next.
TEST(PossessedHit, ContactsRefusalsAndSuppressedReactions) {
  {
    PossessionWorld w;
    auto contact = shot();
    // Without a packet the model switch still runs once, but the damage service must not be asked.
    contact.no_packet = 1;
    contact.source_class = 5;  // the infecting particle switches the model
    EXPECT_EQ(w.hit(contact), PossessedHitOutcome{false});
    EXPECT_EQ(w.services.switches, 1u);
    EXPECT_EQ(w.services.damage_calls, 0u);
  }
  {
    PossessionWorld w;
    w.body().state_flags.value |= impact_reaction::IMPACT_PEER_OWNED_BIT;
    // Copied by value, because body() returns a reference into the store and would compare the
    // entity with itself.
    const entity::Entity before = w.body();
    EXPECT_EQ(w.hit(shot()), PossessedHitOutcome{PossessedContactBlock{"network impact"}});
    EXPECT_EQ(w.body(), before) << "a peer's body is refused before any change";
  }
  {
    PossessionWorld w;
    // The bit's value stays clear; only the knowledge of it is removed. An unknown bit has to stop
    // the hit rather than be read as not set.
    w.body().state_flags.known_mask &= ~impact_reaction::IMPACT_SUPPRESSED_BIT;
    EXPECT_EQ(w.hit(shot()), PossessedHitOutcome{PossessedContactBlock{"state"}});
  }
  {
    // Bit 27: no reaction, but velocity and heading end on the raw grid.
    PossessionWorld w;
    w.body().state_flags.value |= impact_reaction::IMPACT_SUPPRESSED_BIT;
    w.body().velocity = {0.3f, 0.0f, 0.1f};
    EXPECT_EQ(w.hit(shot()), PossessedHitOutcome{false});
    // 0.3 * 256 = 76.8 and 0.1 * 256 = 25.6 become 77 and 26, so the step rounds to nearest;
    // truncation would give 76 and 25. The shot's own velocity of 300 adds nothing.
    EXPECT_FLOAT_EQ(w.body().velocity[0], 77.0f / 256.0f);
    EXPECT_FLOAT_EQ(w.body().velocity[2], 26.0f / 256.0f);
  }
  {
    PossessionWorld w;
    w.services.damage = std::unexpected(std::string("pre-health buffer"));
    // The service's error text becomes the block's text unchanged, and refused damage leaves the
    // possession in place.
    EXPECT_EQ(w.hit(shot()), PossessedHitOutcome{PossessedContactBlock{"pre-health buffer"}});
    EXPECT_TRUE(w.scheduler.possession);
  }
}

// The game's own services, reached by the shipped routing: a shot on the
// possessed body takes its health through the possession; the shot that
// kills it empties the possession slot and leaves the release (the mind ball
// born where the body died).
struct LivePossession {
  static constexpr std::uint16_t MODEL = 5;
  testkit::InPlayWorld level{99, {{98, testkit::single_choice_type(MODEL, 5)}},
                             testkit::terrain_grid(testkit::flat_terrain(4, -2000))};
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;

  LivePossession() {
    level.add_actor(9, 46);
    level.manager.player_id = 9;
    testkit::add_hurtable_possessed_body(level, scheduler, 9, BODY, MODEL, 30);
    // Fixes the id of the next entity created, which lets the test expect the mind ball as 20.
    level.manager.next_entity_id = 20;
  }
  std::optional<SharedActorImpactOutcome> hit(std::int32_t amount) {
    const PlayingActorHitContext context{.cache = level.cache,
                                         .store = level.manager,
                                         .fx = level.world_fx,
                                         .scheduler = scheduler,
                                         .publishers = testkit::refusing_death_publishers(),
                                         .stamp = STAMP};
    return apply_playing_actor_particle_hit(
        context, testkit::ground_hit_shot(BODY, testkit::particle_class_of(std::nullopt), {{1, 0}, {amount, 0}}),
        shipped_actor_hit_families());
  }
  // Dereferences both the lookup and the known value, so it needs a stored body with known health.
  // The test calls it after the survived shot, not after the lethal one.
  std::int32_t health() {
    return static_cast<std::int32_t>(*level.manager.find_entity(BODY)->health_state.known_value());
  }
};

// Both shots strike the same world, and their order matters: 30 - 10 leaves 20, which 25 then
// exceeds. Against the full 30 the second shot would not kill.
TEST(ShippedPossessedHit, TheBodyTakesTheShotThroughThePossessionAndALethalOneReleasesIt) {
  LivePossession w;
  const auto survived = w.hit(10);
  ASSERT_TRUE(survived.has_value());
  EXPECT_EQ(survived->variant, HitVariant::Possessed);
  EXPECT_EQ(survived->payload, (decltype(survived->payload){PossessedHitOutcome{false}}));
  EXPECT_EQ(w.health(), 20);
  EXPECT_TRUE(w.scheduler.possession);

  const auto lethal = w.hit(25);
  ASSERT_TRUE(lethal.has_value());
  EXPECT_EQ(lethal->payload, (decltype(lethal->payload){PossessedHitOutcome{true}}));
  EXPECT_FALSE(w.scheduler.possession);
  ASSERT_TRUE(w.scheduler.released_possession);
  EXPECT_EQ(w.scheduler.released_possession->body, BODY);
  EXPECT_EQ(w.scheduler.released_possession->mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
}

}  // namespace

}  // namespace qel_game::shared_actor_impact::possessed_hit_test
