// Particles hitting a rolling boulder: the checks that change nothing, the
// harmless particle that wakes a resting boulder, the model-switch particle
// that does not, the damage and its knock-back, the large boulder's lethal
// hit, and the refusal after the first change that parks the owner.
#include "qel_game/families/rolling_boulder/impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/rolling_boulder_world.hpp"

namespace qel_game::rolling_boulder::impact::impact_test {
namespace {

namespace sai = shared_actor_impact;
namespace sat = specialized_actor_task_production;
using Outcome = RollingBoulderImpactOutcome;
constexpr std::uint32_t ID = testkit::RollingBoulderLevel::ID;
constexpr std::uint32_t STAMP = 777;

struct HitLevel : testkit::RollingBoulderLevel {
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{{.cache = world.cache,
                                                           .static_damage = static_damage,
                                                           .scheduler = scheduler,
                                                           .families = sat::shipped_family_table()}};
  using testkit::RollingBoulderLevel::RollingBoulderLevel;
  Outcome hit(const world_fx::ParticleEntityImpact& impact) {
    const sai::PlayingActorHitContext context{.cache = world.cache,
                                              .store = store(),
                                              .fx = world.world_fx,
                                              .scheduler = scheduler,
                                              .publishers = deaths,
                                              .stamp = STAMP};
    return apply_rolling_boulder_particle_hit(context, impact);
  }
  std::uint32_t health() { return *boulder().health_state.known_value(); }
  void rest() {
    ASSERT_TRUE(switch_style(boulder(), RollingBoulderStyle::Resting));
    scheduler.register_rolling_boulder(*adopt(store(), ID));
  }
};

// A shot of the craft (actor 5, source type 46) with `amount` on `channel`, flying east.
world_fx::ParticleEntityImpact shot(std::int32_t amount = 5000, std::int32_t channel = 2, std::uint32_t target = ID) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.owner_id = 5;
  hit.target = target;
  hit.flags = 1 | 46u << 8;
  hit.set_packet(damage::DamagePacket{{channel, 0}, {amount, 0}});
  hit.velocity_raw = {256, 0, 0};
  return hit;
}

std::uint8_t class_of(sai::ModelSwitchStyle style) {
  for (std::uint8_t c = 0; c < sai::PARTICLE_CLASS_LIMIT; ++c) {
    if (sai::model_switch_style(c) == style) return c;
  }
  ADD_FAILURE() << "no particle class switches models so";
  return 0;
}

std::string reason(const Outcome& o) { return o.block() ? o.block()->reason.text : "none"; }

}  // namespace

// The checks before the first change refuse without touching the boulder or
// its owner.
TEST(RollingBoulderHit, ChecksBeforeTheFirstChangeLeaveTheBoulderAsItWas) {
  struct Case {
    const char* what;
    void (*change)(HitLevel&, world_fx::ParticleEntityImpact&);
    std::string text;
  };
  const Case cases[] = {
      {"a special particle", [](HitLevel&, world_fx::ParticleEntityImpact& h) { h.source_class = 52; },
       std::string(UNSUPPORTED_BOULDER_TARGET)},
      {"a shot that names no source", [](HitLevel&, world_fx::ParticleEntityImpact& h) { h.flags = 0; },
       "particle provenance"},
      {"a record of another entity", [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.boulder().rolling_boulder->entity_id = 9; },
       "native allocation"},
      {"a type record not the boulder's",
       [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.store().type_metadata[27].mass = 1; }, "metadata"},
      {"a split begun and unfinished",
       [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.boulder().rolling_boulder->state = RollingBoulderNative::State::Terminal; },
       "pending terminal prefix"},
      {"no owner with the scheduler", [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.scheduler.owners.clear(); },
       "completed actor custody"},
  };
  for (const Case& c : cases) {
    HitLevel w;
    world_fx::ParticleEntityImpact h = shot();
    c.change(w, h);
    const entity::Entity before = w.boulder();
    const Outcome out = w.hit(h);
    EXPECT_EQ(reason(out), c.text) << c.what;
    ASSERT_NE(out.block(), nullptr) << c.what;
    EXPECT_FALSE(out.block()->committed_prefix) << c.what;
    EXPECT_EQ(w.boulder(), before) << c.what;
    EXPECT_FALSE(w.scheduler.is_parked(ID)) << c.what;
  }
  HitLevel w;
  EXPECT_TRUE(std::holds_alternative<Outcome::NotApplicable>(w.hit(shot(5000, 2, 404)).end));
}

// A harmless particle wakes a resting boulder and records the hit, but deals
// no damage and does not push it; a model-switch particle (which a boulder,
// without a hit model, refuses) neither wakes it nor records a hit.
TEST(RollingBoulderHit, AHarmlessParticleWakesARestingBoulderAndAModelSwitchDoesNot) {
  HitLevel w;
  w.rest();
  world_fx::ParticleEntityImpact cure = shot();
  cure.source_class = class_of(sai::ModelSwitchStyle::HitModel);
  cure.set_packet(damage::DamagePacket{{2, 0}, {1000, 0}});
  cure.damage_tag = 0;
  cure.flags = 0;
  const Outcome switched = w.hit(cure);
  EXPECT_EQ(reason(switched), "model-switch prefix");
  EXPECT_FALSE(w.scheduler.is_parked(ID));
  EXPECT_EQ(*current_style(w.boulder()), RollingBoulderStyle::Resting);
  EXPECT_EQ(w.boulder().checked_hit.last_hit_tick, 0u);

  world_fx::ParticleEntityImpact harmless = shot();
  harmless.no_packet = 1;
  const std::uint32_t health = w.health();
  const auto velocity = w.boulder().velocity;
  const Outcome woken = w.hit(harmless);
  ASSERT_TRUE(woken.is_applied()) << reason(woken);
  EXPECT_EQ(*current_style(w.boulder()), RollingBoulderStyle::Rolling);
  EXPECT_EQ(w.boulder().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(w.health(), health);
  EXPECT_EQ(w.boulder().velocity, velocity);
  // The woken boulder's owner is the scheduler's, at a completed boundary.
  EXPECT_FALSE(w.scheduler.is_parked(ID));
  EXPECT_TRUE(completed_mutation_boundary(*adopt(w.store(), ID), w.store()));
  EXPECT_TRUE(w.hit(shot()).is_applied());
}

// A shot above the profile's threshold costs health and knocks the boulder back.
TEST(RollingBoulderHit, AShotCostsHealthAndKnocksTheBoulderBack) {
  HitLevel w;
  const std::uint32_t health = w.health();
  const Outcome out = w.hit(shot(5000));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  EXPECT_EQ(std::get<Outcome::Applied>(out.end).report.filtered_damage_raw, 1000);
  EXPECT_EQ(health - w.health(), 1000u);
  EXPECT_GT(w.boulder().velocity[0], 0.0f);
  EXPECT_EQ(w.boulder().checked_hit.last_hit_tick, STAMP);
}

// The lethal hit on a large boulder splits it into two small ones, and it
// waits for its destroy; a later hit finds it finished and deals nothing.
TEST(RollingBoulderHit, ALethalHitSplitsALargeBoulder) {
  HitLevel large(1, 10);
  large.boulder().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(10);
  const Outcome split = large.hit(shot());
  ASSERT_TRUE(split.is_applied()) << reason(split);
  EXPECT_TRUE(std::get<Outcome::Applied>(split.end).report.death_published);
  EXPECT_TRUE(death::finished_split_authenticates(large.store(), ID));
  std::size_t children = 0;
  for (const entity::Entity& e : large.store().entities()) children += e.entity_type == BOULDER_TYPE ? 1 : 0;
  EXPECT_EQ(children, 2u);
  const Outcome after = large.hit(shot());
  EXPECT_TRUE(after.is_applied()) << reason(after);
  EXPECT_FALSE(std::get<Outcome::Applied>(after.end).report.death_published);
  EXPECT_EQ(*large.boulder().health_state.known_value(), 0u);
}

// The lethal hit on a small boulder runs the standard exploding death: it
// counts among the explosion sources, and its wreck is finished.
TEST(RollingBoulderHit, ALethalHitExplodesASmallBoulder) {
  HitLevel small(0);
  small.boulder().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(10);
  const Outcome died = small.hit(shot());
  ASSERT_TRUE(died.is_applied()) << reason(died);
  EXPECT_TRUE(std::get<Outcome::Applied>(died.end).report.death_published);
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(small.store(), ID));
  EXPECT_FALSE(death::finished_split_authenticates(small.store(), ID)) << "a small boulder does not split";
}

// A refusal after the hit changed the boulder parks its owner: here the
// type has lost its mass, so the knock-back cannot be worked out.
TEST(RollingBoulderHit, ARefusalAfterTheFirstChangeParksTheOwner) {
  HitLevel w;
  w.boulder().mass = 0;
  const Outcome out = w.hit(shot());
  EXPECT_EQ(reason(out), "zero impact mass");
  ASSERT_NE(out.block(), nullptr);
  EXPECT_TRUE(out.block()->committed_prefix);
  EXPECT_TRUE(w.scheduler.is_parked(ID));
  EXPECT_EQ(w.boulder().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(reason(w.hit(shot())), "completed actor custody");
}

}  // namespace qel_game::rolling_boulder::impact::impact_test
