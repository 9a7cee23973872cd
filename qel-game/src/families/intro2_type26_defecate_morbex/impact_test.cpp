#include "qel_game/families/intro2_type26_defecate_morbex/impact.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "qel_game/families/common/ground_family_tick.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/infection_writer.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/ground_type_level.hpp"

namespace qel_game::intro2_type26_defecate_morbex::impact_test {

namespace {

namespace sat = specialized_actor_task_production;
using namespace impact;

constexpr std::uint32_t ACTOR = 10;
constexpr std::uint32_t STAMP = 0x2626;
constexpr std::uint32_t MODEL_SWITCH_ROUTINE = 0x43F780;
constexpr std::uint8_t SWITCH_DAMAGE_CLASS = 6;
constexpr std::int32_t SWITCH_DAMAGE = 0x7D0;

// A flat level with one type-26 actor, born and adopted, and the scheduler
// that owns it.
struct HitLevel {
  testkit::GroundTypeLevel level{26, 1};
  sat::SpecializedActorTaskScheduler scheduler;

  testkit::RecordingInfectionWriter infection;

  // One 20 ms frame first: the actor has its frame's mass, and its owner
  // stands at a finished frame.
  HitLevel() {
    sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
    context.world_fx = &level.world.world_fx;
    context.resource_cache = &level.world.cache;
    context.infection_writer = &infection;
    level.tick_owners(context);
    scheduler.owners = level.owners;
  }

  entity::Entity& actor() { return *level.world.manager.find_entity(ACTOR); }

  // The callback identity of the actor's active style; `adopt`: the owner
  // the scheduler holds is adopted again to describe it.
  void style(std::uint32_t identity, bool adopt = true) {
    auto* known = actor().behavior_context.known_value();
    ASSERT_TRUE(known != nullptr && known->has_value());
    auto* active = std::get_if<entity_behavior::BehaviorStyle>(&(*known)->active_style.style);
    ASSERT_NE(active, nullptr);
    active->frame_address = identity;
    if (!adopt) return;
    auto owner = ground_family_tick::adopt_as<Type26Profile, single_type_ground::SingleTypeOwner<26>>(
        level.world.manager, ACTOR);
    ASSERT_TRUE(owner.has_value());
    scheduler.register_intro2_type26(std::move(*owner));
  }

  native_ground_actor::impact::NativeGroundImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    const shared_actor_impact::ActorHitContext context{level.world.cache, level.world.manager, level.world.world_fx,
                                                       scheduler, nullptr, STAMP};
    return apply_intro2_type26_particle_hit(context, h);
  }
};

// The text of a refused hit, or nothing when the hit was not refused.
std::string refusal(const native_ground_actor::impact::NativeGroundImpactOutcome& outcome) {
  const auto* blocked = outcome.block();
  return blocked != nullptr ? blocked->reason.debug() : std::string();
}

world_fx::ParticleEntityImpact model_switch_shot(std::int32_t amount) {
  return testkit::ground_hit_shot(ACTOR, testkit::particle_class_of(MODEL_SWITCH_ROUTINE),
                                  {{SWITCH_DAMAGE_CLASS, 0}, {amount, 0}});
}

}  // namespace

// The reaction table: the four callback identities of the spreading and the
// following behaviours reselect, two take no reaction, an unbound callback
// reads as the no-binding identity, and any other identity is unaudited.
// Every callback kind reads the same column.
TEST(Type26HitPolicy, TheTableAnswersByCallbackIdentity) {
  struct Case {
    std::uint32_t binding_state;
    std::uint32_t identity;
    std::uint8_t answer;
  };
  constexpr std::uint32_t BOUND = 0;
  const Case cases[] = {
      {BOUND, 0x4C7E88, RESELECTION_REACTION}, {BOUND, 0x4C7738, RESELECTION_REACTION},
      {BOUND, 0x4C7B28, RESELECTION_REACTION}, {BOUND, 0x4C7B70, RESELECTION_REACTION},
      {BOUND, 0x4C7ED0, NO_REACTION},          {BOUND, 0x4C74F8, NO_REACTION},
      {BOUND, 0x4C7C00, UNAUDITED_IDENTITY},   {UNBOUND_CALLBACK, 0x4C7E88, NO_REACTION},
      {UNBOUND_CALLBACK, 0x4C7C00, NO_REACTION},
  };
  for (const Case& c : cases) {
    for (const unsigned kind : {0u, 1u, 2u}) {
      EXPECT_EQ(callback_policy(c.binding_state, c.identity, kind), c.answer)
          << std::hex << c.identity << " bound " << c.binding_state << " kind " << kind;
    }
  }
}

// A model-switch shot (routine 0x43F780) must carry exactly its damage pair
// (class 6, 0x7D0): one unit short is refused before the actor is touched.
TEST(Type26Hit, AModelSwitchShotMustCarryItsOwnDamage) {
  {
    HitLevel w;
    const auto outcome = w.hit(model_switch_shot(SWITCH_DAMAGE));
    EXPECT_NE(refusal(outcome), "Runtime(\"particle provenance\")") << "the shot with its own pair passes the check";
  }
  HitLevel w;
  const entity::Entity before = w.actor();
  const auto outcome = w.hit(model_switch_shot(SWITCH_DAMAGE - 1));
  ASSERT_NE(outcome.block(), nullptr);
  EXPECT_EQ(refusal(outcome), "Runtime(\"particle provenance\")");
  EXPECT_FALSE(outcome.block()->committed_prefix);
  EXPECT_EQ(w.actor().health_state, before.health_state);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, before.checked_hit.last_hit_tick);
}

// A hit on an actor whose style is outside the reaction table is refused
// once its prefix is committed: the hit's tick is recorded, no damage is
// done, and the owner is parked. The parked actor can still be hurt: the
// next hit adopts it again first and, its style back in the table, takes
// its health.
TEST(Type26Hit, AnUnauditedStyleRefusesTheHitAndTheParkedActorCanStillBeHurt) {
  constexpr std::uint32_t OUTSIDE_THE_TABLE = 0x4C7C00;
  constexpr std::uint32_t NO_REACTION_STYLE = 0x4C7ED0;
  const auto plain_shot = [] { return testkit::ground_hit_shot(ACTOR, testkit::particle_class_of(std::nullopt)); };
  HitLevel w;
  // Every damage channel passes whole.
  std::array<std::uint32_t, 14> profile{};
  for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
  w.actor().damage_profile = profile;
  w.style(OUTSIDE_THE_TABLE);
  const auto health = w.actor().health_state;
  const auto refused = w.hit(plain_shot());
  ASSERT_NE(refused.block(), nullptr);
  EXPECT_EQ(refusal(refused), "Runtime(\"unaudited style hit slot\")");
  EXPECT_TRUE(refused.block()->committed_prefix);
  EXPECT_EQ(w.actor().health_state, health);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
  EXPECT_TRUE(w.scheduler.is_parked(ACTOR));

  w.style(NO_REACTION_STYLE, false);
  const auto hurt = w.hit(plain_shot());
  EXPECT_EQ(hurt.block(), nullptr) << refusal(hurt);
  ASSERT_NE(w.actor().health_state.known_value(), nullptr);
  EXPECT_LT(*w.actor().health_state.known_value(), *health.known_value());
  EXPECT_FALSE(w.scheduler.is_parked(ACTOR));
}

// A shot that carries damage onto an actor a network peer owns is refused
// before anything changes: no hit tick, no model switch, no reaction, no
// park; the peer pushes and hurts its own actor.
TEST(Type26Hit, APeersActorIsRefusedBeforeTheHitChangesAnything) {
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  struct Case {
    const char* what;
    world_fx::ParticleEntityImpact shot;
  };
  const Case CASES[] = {
      {"a plain shot", testkit::ground_hit_shot(ACTOR, testkit::particle_class_of(std::nullopt))},
      {"a model-switch shot", model_switch_shot(SWITCH_DAMAGE)},
  };
  for (const Case& c : CASES) {
    HitLevel w;
    w.actor().state_flags.value |= PEER_OWNED;
    w.actor().state_flags.known_mask |= PEER_OWNED;
    const entity::Entity before = w.actor();
    const auto outcome = w.hit(c.shot);
    ASSERT_NE(outcome.block(), nullptr) << c.what;
    EXPECT_EQ(refusal(outcome), "Runtime(\"network impact\")") << c.what;
    EXPECT_FALSE(outcome.block()->committed_prefix) << c.what;
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, before.checked_hit.last_hit_tick) << c.what;
    EXPECT_EQ(w.actor().model_slots, before.model_slots) << c.what;
    EXPECT_EQ(w.actor().behavior_context, before.behavior_context) << c.what;
    EXPECT_FALSE(w.scheduler.is_parked(ACTOR)) << c.what;
  }
}

}  // namespace qel_game::intro2_type26_defecate_morbex::impact_test
