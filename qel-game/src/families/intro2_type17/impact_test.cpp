#include "qel_game/families/intro2_type17/impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::intro2_type17::impact {
namespace {

namespace sai = shared_actor_impact;
namespace sat = specialized_actor_task_production;
constexpr std::uint32_t ID = 3;
constexpr std::uint32_t STAMP = 0x5150;

// A type-17 actor a level's construction placed, its owner in the scheduler
// as the level's adoption leaves it.
struct StruckType17 : testkit::Type17World {
  // The type's model, which an accepted hit's follow-up measures.
  resource_cache::ResourceCache cache = testkit::empty_model_cache(256);
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;

  StruckType17() {
    EXPECT_TRUE(born17(ID, 12));
    // The level's construction gives the body its type's mass and a damage
    // profile, here one that lets every channel through whole.
    actor().mass = store.type_metadata[TYPE17].mass;
    std::array<std::uint32_t, 14> profile{};
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    actor().damage_profile = profile;
    auto adopted = adopt(store, ID);
    EXPECT_TRUE(adopted);
    if (adopted) scheduler.register_intro2_type17(std::move(*adopted));
  }
  entity::Entity& actor() { return *store.find_entity(ID); }
  const Intro2Type17Owner* owner() const {
    const sat::SpecializedActorTaskOwner* first = scheduler.owners.first_of(ID);
    return first != nullptr ? first->get_if<sat::SpecializedActorTaskFamily::Intro2Type17>() : nullptr;
  }
  // The shot as play routes it.
  sai::FamilyHitOutcome shot() {
    const sai::PlayingActorHitContext context{.cache = cache,
                                              .store = store,
                                              .fx = fx,
                                              .scheduler = scheduler,
                                              .publishers = testkit::refusing_death_publishers(),
                                              .stamp = STAMP};
    const auto outcome = sai::apply_playing_actor_particle_hit(
        context, testkit::ground_hit_shot(ID, testkit::particle_class_of(std::nullopt)), sai::shipped_actor_hit_families());
    EXPECT_TRUE(outcome);
    if (!outcome) return {};
    EXPECT_EQ(outcome->variant, sai::HitVariant::Spider);
    const auto* family = std::get_if<sai::FamilyHitOutcome>(&outcome->payload);
    return family != nullptr ? *family : sai::FamilyHitOutcome{};
  }
};

std::string block_text(const sai::FamilyHitOutcome& outcome) {
  return outcome.block() != nullptr ? outcome.block()->reason.text : "not blocked";
}

// A shot on a type-17 actor in play is the type's own hit: it stamps the
// hit model and the actor takes the shot's damage, its owner left in place.
TEST(Type17ParticleHit, AShotInPlayHurtsTheActorUnderItsOwner) {
  StruckType17 w;
  const std::uint32_t health = *w.actor().health_state.known_value();
  const sai::FamilyHitOutcome outcome = w.shot();
  const auto* applied = std::get_if<sai::FamilyHitOutcome::Applied>(&outcome.end);
  ASSERT_NE(applied, nullptr) << block_text(outcome);
  EXPECT_EQ(applied->report.filtered_damage_raw, 100);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
  EXPECT_LT(*w.actor().health_state.known_value(), health);
  ASSERT_NE(w.owner(), nullptr);
  EXPECT_FALSE(w.owner()->pending);
}

// A refusal after the hit's first change marks the actor's type-17 owner
// pending instead of parking it; the next hit is turned away before any
// change (the owner no longer stands as the actor's adoption would, so its
// custody refuses first).
TEST(Type17ParticleHit, ACommittedRefusalTurnsTheNextHitAway) {
  StruckType17 w;
  w.actor().mass = 0;
  const sai::FamilyHitOutcome refused = w.shot();
  EXPECT_EQ(block_text(refused), "Runtime(\"zero impact mass\")");
  ASSERT_NE(refused.block(), nullptr);
  EXPECT_TRUE(refused.block()->committed_prefix);
  ASSERT_NE(w.owner(), nullptr);
  EXPECT_TRUE(w.owner()->pending);
  EXPECT_FALSE(w.scheduler.is_parked(ID));

  w.actor().checked_hit.last_hit_tick = 0;
  const sai::FamilyHitOutcome again = w.shot();
  EXPECT_EQ(block_text(again), "Runtime(\"completed actor custody\")");
  ASSERT_NE(again.block(), nullptr);
  EXPECT_FALSE(again.block()->committed_prefix);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, 0u);
}

}  // namespace
}  // namespace qel_game::intro2_type17::impact
