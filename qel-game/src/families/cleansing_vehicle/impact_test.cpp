// Particles hitting a cleansing vehicle: provenance, custody (a halted owner
// included), the peer's vehicle, the checked damage and the parked refusal.
#include "qel_game/families/cleansing_vehicle/impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "testkit/cleansing_vehicle_world.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/family_hit_rules.hpp"

namespace qel_game::cleansing_vehicle::impact_test {
namespace {

namespace sai = shared_actor_impact;
namespace sched = specialized_actor_task_production;
using entity::Entity;

// Differs from the tick a fresh vehicle is expected to hold, so finding it in last_hit_tick shows
// that the hit wrote it.
constexpr std::uint32_t STAMP = 777;

struct HitWorld : testkit::CleansingVehicleWorld {
  using Outcome = impact::CleansingVehicleImpactOutcome;
  sched::SpecializedActorTaskScheduler scheduler;
  // The scheduler must own the vehicle before the first hit; without that the hit would stop at
  // the custody, as the test that clears the owners shows.
  HitWorld() { scheduler.adopt_cleansing_vehicle(manager); }
  // Built anew for each hit over the same store, effects and scheduler, so damage and parking
  // carry over from one hit to the next within a test.
  sai::PlayingActorHitContext context() {
    return {.cache = cache,
            .store = manager,
            .fx = effects,
            .scheduler = scheduler,
            .publishers = testkit::refusing_death_publishers(),
            .stamp = STAMP};
  }
  Outcome hit(const world_fx::ParticleEntityImpact& impact) {
    return impact::apply_cleansing_vehicle_particle_hit(context(), impact);
  }
};

// A shot from actor 5 (source type 46) with `amount` on channel 1, flying east.
world_fx::ParticleEntityImpact shot(std::uint32_t target, std::int32_t amount = 500) {
  world_fx::ParticleEntityImpact hit;
  hit.damage_tag = 1;
  hit.owner_id = 5;
  hit.target = target;
  // The source type goes in the second byte: 46 << 8 is 0x2E00, and with bit 0 set the word is
  // 0x2E01.
  hit.flags = 1 | 46u << 8;
  hit.source_class = 0;
  hit.set_packet(damage::DamagePacket{{1, 0}, {amount, 0}});
  hit.velocity_raw = {256, 0, 0};
  return hit;
}

std::optional<std::uint8_t> infecting_class() {
  // Looks the class up by its style instead of fixing a number, so the test follows the style
  // table. No match gives an empty result, which the caller asserts against.
  for (std::uint8_t c = 0; c < sai::PARTICLE_CLASS_LIMIT; ++c)
    if (sai::model_switch_style(c) == sai::ModelSwitchStyle::Infected) return c;
  return std::nullopt;
}

std::string reason(const impact::CleansingVehicleImpactOutcome& o) { return o.block() ? o.block()->reason.text : "none"; }

TEST(CleansingVehicleHit, RefusesOtherEntitiesAndParticlesOfNoProvenance) {
  HitWorld w;
  EXPECT_TRUE(std::holds_alternative<HitWorld::Outcome::NotApplicable>(w.hit(shot(9999)).end));
  world_fx::ParticleEntityImpact none = shot(w.id());
  none.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;
  EXPECT_EQ(reason(w.hit(none)), "particle provenance");
  const std::optional<std::uint8_t> infecting = infecting_class();
  ASSERT_TRUE(infecting);
  world_fx::ParticleEntityImpact wrong = shot(w.id(), 1999);
  wrong.source_class = *infecting;
  wrong.set_packet(damage::DamagePacket{{6, 0}, {1999, 0}});
  EXPECT_EQ(reason(w.hit(wrong)), "particle provenance");
  // The same hit can be repeated because a provenance refusal takes no custody and parks nothing;
  // the second answer is the same as the first.
  EXPECT_FALSE(w.hit(wrong).block()->committed_prefix);
}

TEST(CleansingVehicleHit, AnOrdinaryShotKnocksTheVehicleBackAndCostsHealth) {
  HitWorld w;
  const std::uint32_t health = *w.vehicle().health_state.known_value();
  const HitWorld::Outcome out = w.hit(shot(w.id()));
  ASSERT_TRUE(out.is_applied()) << reason(out);
  // Holds because source class 0 switches no model here; a model-switch hit would go through the
  // prefix in place of this write.
  EXPECT_EQ(w.vehicle().checked_hit.last_hit_tick, STAMP);
  EXPECT_LT(*w.vehicle().health_state.known_value(), health);
  EXPECT_NE(w.vehicle().velocity, (std::array<float, 3>{}));
}

TEST(CleansingVehicleHit, WithoutItsOwnerTheVehicleIsNotInCustody) {
  HitWorld w;
  // With no owners there is neither a halted record to accept nor one from which the mutation
  // could begin.
  w.scheduler.owners.clear();
  const Entity before = w.vehicle();
  EXPECT_EQ(reason(w.hit(shot(w.id()))), "completed actor custody");
  // Compares the whole entity, so it also proves that the refusal came before the hit tick was
  // written.
  EXPECT_EQ(w.vehicle(), before);
}

TEST(CleansingVehicleHit, AHaltedVehicleCanStillBeHurt) {
  HitWorld w;
  for (auto& owner : w.scheduler.owners) {
    // Marks the record directly and leaves the entity alone, so a fresh adoption still equals the
    // record once the mark is cleared.
    if (auto* record = owner.get_if<sched::SpecializedActorTaskFamily::CleansingVehicle>()) record->halted = true;
  }
  const std::uint32_t health = *w.vehicle().health_state.known_value();
  ASSERT_TRUE(w.hit(shot(w.id())).is_applied());
  EXPECT_LT(*w.vehicle().health_state.known_value(), health);
}

TEST(CleansingVehicleHit, APeersVehicleIsRefusedBeforeAnythingChanges) {
  HitWorld w;
  // Changes the value alone. The expected reason is "network impact" and not "state bits", so the
  // bit must already count as known.
  w.vehicle().state_flags.value |= vehicle_bit::REMOTE;
  const Entity before = w.vehicle();
  const HitWorld::Outcome out = w.hit(shot(w.id()));
  EXPECT_EQ(reason(out), "network impact");
  EXPECT_FALSE(out.block()->committed_prefix);
  EXPECT_EQ(w.vehicle(), before);
}

TEST(CleansingVehicleHit, ARefusalAfterTheCustodyParksTheOwner) {
  HitWorld w;
  // An empty value here is an unknown sound, not a silent one. It is met after the knock-back and
  // the damage, which makes this a late refusal.
  w.vehicle().checked_hit.accepted_hit_sound = {};
  const HitWorld::Outcome out = w.hit(shot(w.id()));
  EXPECT_EQ(reason(out), "accepted-hit sound");
  EXPECT_TRUE(out.block()->committed_prefix);
  EXPECT_TRUE(w.scheduler.is_parked(w.id()));
  // Parked, a later hit finds no custody.
  EXPECT_EQ(reason(w.hit(shot(w.id()))), "completed actor custody");
}

// The frame's hit rules give the vehicle's step to the vehicle's hit and
// leave every other body, and every other step, to the rules they wrap.
TEST(CleansingVehicleHit, TheFramesRulesOfferTheVehiclesStepToItsHit) {
  HitWorld w;
  testkit::NoFamilyHitRules inner;
  sai::PlayingActorHitRules rules(inner, w.context(), sai::shipped_actor_hit_families(), false);
  using Kind = playing_hits::HitAnswer::Kind;
  const std::uint32_t health = *w.vehicle().health_state.known_value();
  EXPECT_EQ(rules.offer(playing_hits::HitStep::CleansingVehicle, shot(w.id()), std::nullopt).kind, Kind::Taken);
  EXPECT_LT(*w.vehicle().health_state.known_value(), health);
  // No entity 9999 means not applicable, which the rules report as declined and not as blocked.
  EXPECT_EQ(rules.offer(playing_hits::HitStep::CleansingVehicle, shot(9999), std::nullopt).kind, Kind::Declined);
  w.vehicle().state_flags.value |= vehicle_bit::REMOTE;
  const auto refused = rules.offer(playing_hits::HitStep::CleansingVehicle, shot(w.id()), std::nullopt);
  EXPECT_EQ(refused.kind, Kind::Blocked);
  EXPECT_EQ(refused.text, "network impact");
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::impact_test
