#include "qel_game/families/player_craft/player_active_contact.hpp"

#include <gtest/gtest.h>

#include "testkit/active_pair_world.hpp"

namespace qel_game::player_active_contact::player_active_contact_test {

using Kind = PlayerActivePairError::Kind;
using testkit::ActivePairWorld;

constexpr std::uint32_t ACTOR = 7;

// The craft at raw x 1000 flying at 3000 raw units into an actor 400 raw units ahead.
struct Collision : ActivePairWorld {
  Collision() {
    craft(1000, 3000);
    admitted_actor(ACTOR, 1400);
  }
  std::expected<PlayerActivePairOutcome, PlayerActivePairError> resolve(std::uint32_t id = ACTOR) {
    auto w = pair_world();
    return resolve_player_active_pair(store, w, id);
  }
};

TEST(PlayerActiveContact, CraftFlyingIntoAnActorPushesItAway) {
  Collision w;
  const std::array<float, 3> before = w.store.find_entity(ACTOR)->position;
  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  EXPECT_EQ(out->end.kind, active_pair::ActivePairPassEnd::Kind::Completed);
  const entity::Entity& actor = *w.store.find_entity(ACTOR);
  EXPECT_GT(actor.position[0], before[0]);
  EXPECT_GT(actor.velocity[0], 0.0f);
  // Both took the pair damage; the hull record follows the craft.
  const auto health = static_cast<std::int32_t>(*w.store.find_entity(ActivePairWorld::CRAFT)->health_state.known_value());
  EXPECT_LT(health, 40000);
  EXPECT_EQ(w.hull.health, health);
  EXPECT_LT(*actor.health_state.known_value(), 1000000u);
}

TEST(PlayerActiveContact, OwnIdGivesAnEmptyPass) {
  Collision w;
  const auto store_before = w.store.entities()[1];
  const auto out = w.resolve(ActivePairWorld::CRAFT);
  ASSERT_TRUE(out) << out.error().debug();
  EXPECT_EQ(out->end, (active_pair::ActivePairPassEnd{.kind = active_pair::ActivePairPassEnd::Kind::Completed}));
  EXPECT_EQ(w.store.entities()[1], store_before);
}

TEST(PlayerActiveContact, CraftChecks) {
  struct Case {
    const char* what;
    void (*spoil)(Collision&);
    Kind error;
  };
  const Case cases[] = {
      {"no player", [](Collision& w) { w.store.player_id.reset(); }, Kind::PlayerMissing},
      {"not a craft", [](Collision& w) { w.store.find_entity(1)->entity_type = 45; }, Kind::PlayerWrongType},
      {"capability word", [](Collision& w) { w.store.find_entity(1)->capability_flags = 4; },
       Kind::PlayerCollisionProfileMismatch},
      {"model", [](Collision& w) { w.store.find_entity(1)->model_slots[0] = 42; }, Kind::PlayerCollisionProfileMismatch},
      {"dying slot", [](Collision& w) { w.store.find_entity(1)->state_flags.value |= 1u << 14; },
       Kind::PlayerCollisionProfileMismatch},
      {"mass", [](Collision& w) { w.store.find_entity(1)->mass = 201; }, Kind::PlayerCollisionProfileMismatch},
      {"profile", [](Collision& w) { (*w.store.find_entity(1)->damage_profile)[8] = 255; },
       Kind::PlayerCollisionProfileMismatch},
      {"hull health", [](Collision& w) { w.hull.health = 39999; }, Kind::PlayerHullStateMismatch},
      {"hull liveness", [](Collision& w) { w.hull.liveness = 1; }, Kind::PlayerHullStateMismatch},
      {"checked damage off", [](Collision& w) { w.store.find_entity(1)->state_flags.value &= ~0x8000u; },
       Kind::PlayerHullStateMismatch},
  };
  for (const auto& c : cases) {
    Collision w;
    c.spoil(w);
    const auto actor_before = *w.store.find_entity(ACTOR);
    const auto out = w.resolve();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().kind, c.error) << c.what << ": " << out.error().debug();
    EXPECT_EQ(*w.store.find_entity(ACTOR), actor_before) << c.what;  // no pass ran
  }
}

// A commit planned against one world and applied to a world that changed.
struct PlannedCommit : Collision {
  PlayerPairCommit commit;
  PlannedCommit() {
    for (const auto& e : store.entities()) commit.store_ids.push_back(e.id);
    commit.player_before = oriented_model_contact::active_pair_body_from_entity(*store.find_entity(CRAFT), cache);
    commit.player_after = commit.player_before;
    commit.candidates_before = {oriented_model_contact::active_pair_body_from_entity(*store.find_entity(ACTOR), cache)};
    commit.candidates_after = commit.candidates_before;
    commit.candidates_after[0].position_raw[0] += 100;
    commit.player_after.position_raw[0] -= 100;
  }
  std::expected<void, PlayerActivePairError> apply() {
    auto w = pair_world();
    return commit_player_active_pair_bodies(store, commit, w);
  }
};

TEST(PlayerActiveContact, RefusedCommitsWriteNothing) {
  struct Case {
    const char* what;
    void (*change)(PlannedCommit&);
    PlayerActivePairError error;
  };
  const Case cases[] = {
      {"an entity appended", [](PlannedCommit& w) { w.admitted_actor(9, 3000); },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"the actor moved since", [](PlannedCommit& w) { w.store.find_entity(ACTOR)->position[0] += 1.0f; },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"the actor listed twice",
       [](PlannedCommit& w) {
         w.commit.candidates_before.push_back(w.commit.candidates_before[0]);
         w.commit.candidates_after.push_back(w.commit.candidates_before[0]);
       },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"a lethal hit on an actor no family takes",
       [](PlannedCommit& w) { w.commit.pair_damage.push_back({ACTOR, 500, {.stage = 2}}); },
       PlayerActivePairError::of_core({.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired,
                                       .entity_id = ACTOR,
                                       .transition = {.stage = 2}})},
      {"the craft's hit beside a refused actor death",
       [](PlannedCommit& w) {
         w.commit.player_damage = {{ACTOR, 500}};
         w.commit.pair_damage.push_back({ACTOR, 500, {.stage = 2}});
       },
       PlayerActivePairError::of_core({.kind = active_pair::ActivePairError::Kind::DeathDispatchRequired,
                                       .entity_id = ACTOR,
                                       .transition = {.stage = 2}})},
      {"a boulder to wake", [](PlannedCommit& w) { w.commit.boulders_to_wake.push_back(ACTOR); },
       PlayerActivePairError::of(Kind::RollingBoulderPair, ACTOR)},
      {"a hit on the craft from a stranger", [](PlannedCommit& w) { w.commit.player_damage = {{99, 500}}; },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"a craft whose health is not known after",
       [](PlannedCommit& w) { w.commit.player_after.runtime.health = {}; },
       PlayerActivePairError::of(Kind::PlayerHullStateMismatch)},
  };
  for (const auto& c : cases) {
    PlannedCommit w;
    c.change(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const auto hull_before = w.hull;
    const auto out = w.apply();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what << ": " << out.error().debug();
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what;
    EXPECT_EQ(w.hull, hull_before) << c.what;
  }
}

TEST(PlayerActiveContact, CommitWritesOnlyWhatChanged) {
  PlannedCommit w;
  w.commit.candidates_after[0] = w.commit.candidates_before[0];  // the actor did not move
  entity::Entity& actor = *w.store.find_entity(ACTOR);
  actor.position[0] += 1e-4f;  // below a raw unit: the snapshot still matches
  const entity::Entity actor_before = actor;
  ASSERT_TRUE(w.apply());
  EXPECT_EQ(*w.store.find_entity(ACTOR), actor_before);
  EXPECT_EQ(w.store.find_entity(ActivePairWorld::CRAFT)->position_raw() & 0xFFFF, 900u);
}

TEST(PlayerActiveContact, LethalHitOnTheCraftGoesThroughItsCheckedDamage) {
  Collision w;
  w.store.find_entity(ActivePairWorld::CRAFT)->health_state =
      entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5);
  w.hull.health = 5;
  w.store.type_metadata[CRAFT_TYPE].death_alternate = {{.kind = 1, .alternate_class = 25}};
  w.store.find_entity(ActivePairWorld::CRAFT)->model_slots = {41, 67, 41, 67};
  // The craft dies in its Player Control style.
  w.store.find_entity(ActivePairWorld::CRAFT)->behavior_context =
      entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(testkit::audited_context(24));
  w.dying_models.extents = {{67, 40}};
  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  ASSERT_TRUE(out->player_dying.has_value());
  EXPECT_EQ(out->player_dying->stage, 2);
  EXPECT_EQ(w.hull.liveness, 1);
  const entity::Entity& craft = *w.store.find_entity(ActivePairWorld::CRAFT);
  EXPECT_EQ(craft.state_flags.value & (1u << 14), 1u << 14);  // dying
  // The actor took the same capped hit and lives on.
  EXPECT_LT(*w.store.find_entity(ACTOR)->health_state.known_value(), 1000000u);
}

TEST(PlayerActiveContact, BehaviourRules) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t flags;
    bool failure;
  };
  const Case cases[] = {
      {"type 66, bit 11 only", 66, 1u << 11, false}, {"type 66, bit 10", 66, 1u << 10, true},
      {"type 6, bit 11", 6, 1u << 11, true},         {"type 67, bit 13", 67, 1u << 13, true},
      {"another type", 12, 0, true},
  };
  for (const auto& c : cases) {
    entity::Entity first;
    first.entity_type = c.type;  // its behaviour context is not known
    std::vector<std::uint32_t> vibrations;
    EXPECT_EQ(evaluate_behavior_callback(first, c.flags, 0, 0, vibrations), c.failure) << c.what;
  }
  // The craft's rule: a body that is not carriable moving with it queues no strength.
  entity::Entity craft;
  craft.entity_type = CRAFT_TYPE;
  craft.capability_flags = 5;
  std::vector<std::uint32_t> vibrations;
  EXPECT_FALSE(evaluate_behavior_callback(craft, 0, 3000, 3000, vibrations));
  EXPECT_TRUE(vibrations.empty());
  EXPECT_FALSE(evaluate_behavior_callback(craft, 1u << 10, 3000, 0, vibrations));
  EXPECT_TRUE(vibrations.empty());
  craft.capability_flags = 4;
  EXPECT_TRUE(evaluate_behavior_callback(craft, 1u << 10, 0, 0, vibrations));
}

}  // namespace qel_game::player_active_contact::player_active_contact_test
