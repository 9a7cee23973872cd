// Particles hitting a portable radar: the checks that change nothing, the
// harmless particle that only records its tick, the damage through the
// type's profile, the lethal hit's standard exploding death and the hit on
// the radar it left, and the refusal after the first change that parks the owner.
#include "qel_game/families/portable_radar/impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/portable_radar_world.hpp"

namespace qel_game::portable_radar::impact::impact_test {
namespace {

namespace sai = shared_actor_impact;
namespace sat = specialized_actor_task_production;
using Outcome = PortableRadarImpactOutcome;
// The base level's radar id; the hits, scheduler calls and death checks below all name this one
// entity.
constexpr std::uint32_t ID = testkit::PortableRadarLevel::ID;
// The tick handed to each hit. Finding 777 in last_hit_tick shows that the hit got as far as
// recording itself.
constexpr std::uint32_t STAMP = 777;

// Adds to the base level what a hit needs to end in a death. The publishers are initialised from
// static_damage and from the base's cache and scheduler, so static_damage must stay declared above
// them: members are initialised in declaration order.
struct HitLevel : testkit::PortableRadarLevel {
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{{.cache = world.cache,
                                                           .static_damage = static_damage,
                                                           .scheduler = scheduler,
                                                           .families = sat::shipped_family_table()}};
  Outcome hit(const world_fx::ParticleEntityImpact& impact) {
    const sai::PlayingActorHitContext context{.cache = world.cache,
                                              .store = store(),
                                              .fx = world.world_fx,
                                              .scheduler = scheduler,
                                              .publishers = deaths,
                                              .stamp = STAMP};
    return apply_playing_portable_radar_particle_hit(context, impact);
  }
  // Reads through the optional directly, so the radar's health must be known when this is called.
  std::uint32_t health() { return *radar().health_state.known_value(); }
};

// A shot of the craft with `amount` on `channel`.
world_fx::ParticleEntityImpact shot(std::int32_t amount = 1000, std::int32_t channel = 5) {
  // Only the first entry of each pair is used: shot(1000, 5) puts 1000 on channel 5 and leaves the
  // second entry at amount 0.
  return testkit::ground_hit_shot(ID, 0, damage::DamagePacket{{channel, 0}, {amount, 0}});
}

// Gives "none" when there is no block, so an unexpected success shows up as a text mismatch and
// not as a null read.
std::string reason(const Outcome& o) { return o.block() ? o.block()->reason.text : "none"; }

}  // namespace

TEST(PortableRadarHit, ChecksBeforeTheFirstChangeLeaveTheRadarAsItWas) {
  struct Case {
    const char* what;
    void (*change)(HitLevel&, world_fx::ParticleEntityImpact&);
    std::string text;
  };
  // Each change spoils one thing a check looks at, and the text names the check that must refuse.
  // The mass here belongs to the type's row, so it is refused early; the radar's own mass is read
  // only after the first change, as the last test shows.
  const Case cases[] = {
      {"a spoilt type", [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.store().type_metadata[RADAR_TYPE].mass = 7; },
       "metadata"},
      {"another model", [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.radar().model_slots[2] = 80; },
       "native allocation"},
      {"an owner taken out",
       [](HitLevel& w, world_fx::ParticleEntityImpact&) {
         // A failing ASSERT returns from this lambda only, so the loop body below still runs its
         // own expectations for the case.
         ASSERT_TRUE(w.scheduler.take_portable_radar_external_mutation(w.store(), ID));
       },
       "completed actor custody"},
      {"a prefix a failed tick left held",
       [](HitLevel& w, world_fx::ParticleEntityImpact&) { w.radar().portable_radar->prefix_state = PREFIX_HELD; },
       "pending actor prefix"},
  };
  for (const Case& c : cases) {
    // A fresh level for each case keeps one spoilt field from reaching the next.
    HitLevel w;
    world_fx::ParticleEntityImpact h = shot();
    c.change(w, h);
    // Copied after the change and before the hit, so the comparison at the end sees only what the
    // hit itself wrote.
    const entity::Entity before = w.radar();
    const Outcome out = w.hit(h);
    EXPECT_EQ(reason(out), c.text) << c.what;
    ASSERT_NE(out.block(), nullptr) << c.what;
    EXPECT_FALSE(out.block()->committed_prefix) << c.what;
    EXPECT_EQ(w.radar(), before) << c.what;
  }
}

TEST(PortableRadarHit, AHarmlessParticleRecordsTheHitOnly) {
  HitLevel w;
  world_fx::ParticleEntityImpact h = shot();
  h.no_packet = 1;  // harmless
  const auto velocity = w.radar().velocity;
  const Outcome out = w.hit(h);
  ASSERT_TRUE(out.is_applied()) << reason(out);
  // The shot still carries its packet of 1000; with no_packet set, none of it reaches the health.
  EXPECT_EQ(w.health(), RADAR_HEALTH);
  EXPECT_EQ(w.radar().velocity, velocity);
  EXPECT_EQ(w.radar().checked_hit.last_hit_tick, STAMP);
}

// A channel of threshold 0 and ratio 256 passes the whole amount.
TEST(PortableRadarHit, AThousandOnAPlainChannelTakesAThousand) {
  // The profile keeps a channel's threshold at the channel's own index and its ratio seven places
  // on, so channel 5 uses entries 5 and 12.
  HitLevel w;
  (*w.radar().damage_profile)[5] = 0;
  (*w.radar().damage_profile)[7 + 5] = 256;
  const Outcome out = w.hit(shot(1000, 5));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  // 1000 less a threshold of 0, at 256/256, is 1000: the health goes from 30000 to 29000.
  EXPECT_EQ(w.health(), 29000u);
  EXPECT_EQ(w.radar().velocity[0], 0.0f) << "only channels 1 and 2 knock a body back";
}

TEST(PortableRadarHit, ALethalHitExplodesTheRadarAndItsWreckStillTakesHits) {
  HitLevel w;
  // With 10 health left, the shot kills if at least 10 of its 1000 pass. Only the ratio is set
  // here; the threshold stays the type's own.
  w.radar().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(10);
  (*w.radar().damage_profile)[7 + 5] = 256;
  const Outcome died = w.hit(shot(1000, 5));
  ASSERT_TRUE(died.is_applied()) << reason(died);
  // std::get throws on any other alternative, so the ASSERT on is_applied has to come first.
  EXPECT_TRUE(std::get<Outcome::Applied>(died.end).report.death_published);
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store(), ID));
  const auto& context = *w.radar().behavior_context.known_value();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->active_style.audited()->frame_address, DEAD_STYLE_IDENTITY);
  const Outcome after = w.hit(shot(1000, 5));
  EXPECT_TRUE(after.is_applied()) << reason(after);
  // The second hit is applied but publishes nothing: a radar dies once, however often its wreck is
  // hit.
  EXPECT_FALSE(std::get<Outcome::Applied>(after.end).report.death_published);
}

TEST(PortableRadarHit, ARefusalAfterTheFirstChangeParksTheOwner) {
  HitLevel w;
  // Zeroes the radar's own mass, which the hit reads only after it has recorded its tick.
  w.radar().mass = 0;
  const Outcome out = w.hit(shot());
  EXPECT_EQ(reason(out), "zero impact mass");
  ASSERT_NE(out.block(), nullptr);
  // The flag separates this refusal from the early ones: something was already written, so the
  // owner is parked and the tick below stays recorded.
  EXPECT_TRUE(out.block()->committed_prefix);
  EXPECT_TRUE(w.scheduler.is_parked(ID));
  EXPECT_EQ(w.radar().checked_hit.last_hit_tick, STAMP);
}

}  // namespace qel_game::portable_radar::impact::impact_test
