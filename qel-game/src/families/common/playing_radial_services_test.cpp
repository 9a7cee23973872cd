#include "qel_game/families/common/playing_radial_services.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::playing_radial_services::playing_radial_services_test {

using entity::Entity;
namespace sat = specialized_actor_task_production;

constexpr std::uint32_t CRAFT = 7;
constexpr std::uint32_t ACTOR = 8;
constexpr std::uint32_t ELIGIBLE = (1u << 15) | (1u << 11);

std::array<std::uint32_t, 14> pass_through_profile() {
  std::array<std::uint32_t, 14> words{};
  for (unsigned i = 7; i < 14; ++i) words[i] = 256;
  return words;
}

Entity body(std::uint32_t id, std::uint32_t type, float x, std::int32_t health) {
  Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = {x, 0.0f, 10.0f};
  e.state_flags = {ELIGIBLE, 0xFFFF'FFFFu};
  e.damage_profile = pass_through_profile();
  e.health_state = decltype(e.health_state)::known(static_cast<std::uint32_t>(health));
  e.shield_state = decltype(e.shield_state)::known(0);
  return e;
}

// A craft and a plain actor (no scheduler owner) near a blast at (10, 0, 10).
struct BlastWorld {
  entity::EntityManager store;
  sat::SpecializedActorTaskScheduler scheduler;
  world_fx::WorldFx fx;
  player_hit::PlayerHullState hull;
  player_hit::PlayerScreenState screen;
  testkit::FixedDyingModels models;
  testkit::RecordingHoldBodies holds;
  player_hit::PlayerHitContext context{hull, fx, screen, 500, false, std::nullopt};
  radial_damage::RadialDamageTemplate blast;

  BlastWorld() {
    Entity craft = body(CRAFT, 46, 10.5f, 1000);
    craft.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        testkit::audited_context(24));
    store.append_live_entity(craft);
    store.player_id = CRAFT;
    store.append_live_entity(body(ACTOR, 20, 11.0f, 1000));
    hull.health = 1000;
    blast.inner_radius_raw = 256;
    blast.outer_radius_raw = 1024;
    blast.packet = {{1, 0}, {300, 0}};
    blast.trailing_raw = {9, 0};
  }
  std::int32_t health(std::uint32_t id) {
    return static_cast<std::int32_t>(*store.find_entity(id)->health_state.known_value());
  }
  pr::PlayingRadialOutcome run(PlayerHits player) {
    ShippedPlayingRadialServices services(scheduler, store, fx, player);
    const std::uint64_t centre = std::uint64_t{10 * 256} | std::uint64_t{10 * 256} << 32;
    const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                           .store = store,
                                           .player_world = nullptr,
                                           .world_fx = fx,
                                           .parameters = blast,
                                           .tick = 1,
                                           .extra_lives_unavailable = false,
                                           .second_flag = false,
                                           .centre_raw = centre};
    return pr::apply_playing_radial_damage(scheduler, request, services);
  }
};

TEST(ShippedPlayingRadialServices, BlastHurtsTheCraftAndThePlainActor) {
  BlastWorld w;
  const pr::PlayingRadialOutcome outcome = w.run({&w.context, &w.models, &w.holds});
  ASSERT_FALSE(outcome.blocked) << pr::debug_text(*outcome.blocked);
  EXPECT_EQ(outcome.completed_target_ids, (std::vector<std::uint32_t>{CRAFT, ACTOR}));
  EXPECT_EQ(w.hull.health, 700);  // the craft: 128 raw from the centre, inside the inner radius
  EXPECT_EQ(w.health(ACTOR), 700);  // 256 raw away: still the whole packet
}

TEST(ShippedPlayingRadialServices, WithoutACraftHullTheWalkStopsAtTheCraft) {
  BlastWorld w;
  const pr::PlayingRadialOutcome outcome = w.run({});
  ASSERT_TRUE(outcome.blocked);
  EXPECT_NE(pr::debug_text(*outcome.blocked).find("PlayerHullUnavailable"), std::string::npos);
  EXPECT_EQ(w.health(ACTOR), 1000);
}

// A level of one ground type (see `GroundTypeLevel`) whose actor, id 10, a
// blow of 100 kills: every state bit known, every channel let through.
struct LethalBlastLevel {
  static constexpr std::uint32_t ID = 10;
  testkit::GroundTypeLevel level;
  sat::SpecializedActorTaskScheduler scheduler;
  explicit LethalBlastLevel(std::uint32_t type) : level(type, 1) {
    for (Entity& e : store().entities()) {
      e.state_flags.known_mask = 0xFFFF'FFFFu;
      e.damage_profile = pass_through_profile();
    }
    store().find_entity(ID)->health_state = decltype(Entity::health_state)::known(1);
    scheduler.owners = level.owners;
  }
  entity::EntityManager& store() { return level.world.manager; }
  // The blow, in a blast too small to reach anything born around the actor
  // as the pass goes on; without the game data the pass has none to lend.
  pr::PlayingRadialOutcome blast(bool with_game_data = true) {
    radial_damage::RadialDamageTemplate blast;
    blast.inner_radius_raw = 16;
    blast.outer_radius_raw = 32;
    blast.packet = {{1, 0}, {100, 0}};
    blast.trailing_raw = {9, 0};
    ShippedPlayingRadialServices services(scheduler, store(), level.world.world_fx, {}, nullptr, nullptr,
                                          with_game_data ? &level.world.cache : nullptr);
    const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                           .store = store(),
                                           .player_world = nullptr,
                                           .world_fx = level.world.world_fx,
                                           .parameters = blast,
                                           .tick = 7,
                                           .extra_lives_unavailable = false,
                                           .second_flag = false,
                                           .centre_raw = store().find_entity(ID)->position_raw() & 0xFFFF'FFFF'FFFFull};
    return pr::apply_playing_radial_damage(scheduler, request, services);
  }
};

// A blast that kills a type-31 or a type-40 actor runs the type's standard
// death: the actor splits into type-105 or type-56 actors, whose owners the
// scheduler takes, and the dead actor's own owner ends. Without the game
// data a split needs, the pass does not run the death.
TEST(ShippedPlayingRadialServices, ABlastKillsTypes31And40ByTheirStandardDeaths) {
  struct Case {
    std::uint32_t type;
    std::uint32_t child;
  };
  constexpr std::uint32_t ID = LethalBlastLevel::ID;
  for (const Case c : {Case{31, 105}, Case{40, 56}}) {
    for (const bool with_game_data : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.type << (with_game_data ? "" : ", without the game data"));
      LethalBlastLevel w(c.type);
      entity::EntityManager& store = w.store();
      const pr::PlayingRadialOutcome outcome = w.blast(with_game_data);
      const auto children = std::ranges::count_if(store.entities(), [&](const Entity& e) { return e.entity_type == c.child; });
      if (!with_game_data) {
        ASSERT_TRUE(outcome.blocked);
        EXPECT_EQ(children, 0);
        EXPECT_EQ(store.find_entity(ID)->state_flags.value & 0x4000u, 0u) << "not dying";
        continue;
      }
      ASSERT_FALSE(outcome.blocked) << pr::debug_text(*outcome.blocked);
      const Entity& dead = *store.find_entity(ID);
      EXPECT_EQ(*dead.health_state.known_value(), 0u);
      EXPECT_EQ(dead.state_flags.value & 0x104000u, 0x104000u) << "dying, terminal published";
      EXPECT_EQ(std::ranges::count(store.actor_terminal_queue, ID), 1);
      EXPECT_EQ(children, 8);
      for (const Entity& e : store.entities()) {
        if (e.entity_type != c.child) continue;
        EXPECT_TRUE(sat::find_entity_owners(w.scheduler.owners, e.id).first) << e.id;
      }
      EXPECT_FALSE(sat::find_entity_owners(w.scheduler.owners, ID).first) << "the dead actor's owner ended";
    }
  }
}

// A blast that kills an actor of the type-30 or type-76 families, which have
// no death of their own, or a single-type captor that carries nobody, puts
// it into the common dying: it is dying, the scheduler drives it with its
// dying owner, and the blast goes on past it.
TEST(ShippedPlayingRadialServices, ABlastKillsTheType30AndType76FamiliesAndTheCaptorsIntoTheCommonDying) {
  for (const std::uint32_t type : {30u, 33u, 76u, 77u, 18u, 28u, 53u, 122u}) {
    SCOPED_TRACE(type);
    LethalBlastLevel w(type);
    const pr::PlayingRadialOutcome outcome = w.blast();
    ASSERT_FALSE(outcome.blocked) << pr::debug_text(*outcome.blocked);
    EXPECT_EQ(w.store().find_entity(LethalBlastLevel::ID)->state_flags.value & 0x4000u, 0x4000u) << "dying";
    const sat::EntityOwners owners = sat::find_entity_owners(w.scheduler.owners, LethalBlastLevel::ID);
    ASSERT_TRUE(owners.first);
    EXPECT_EQ(w.scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::Intro2CommonDying);
  }
}

}  // namespace qel_game::playing_radial_services::playing_radial_services_test

namespace qel_game::playing_radial_services::playing_radial_services_test {

// A blast of 300 at `target`'s place, through the shipped services.
pr::PlayingRadialOutcome blast_of_300_on(const Entity& target, sat::SpecializedActorTaskScheduler& scheduler,
                                         entity::EntityManager& store, testkit::InPlayWorld& world) {
  radial_damage::RadialDamageTemplate blast;
  blast.inner_radius_raw = 256;
  blast.outer_radius_raw = 1024;
  blast.packet = {{1, 0}, {300, 0}};
  blast.trailing_raw = {9, 0};
  ShippedPlayingRadialServices services(scheduler, store, world.world_fx, {}, nullptr, nullptr, &world.cache);
  const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                         .store = store,
                                         .player_world = nullptr,
                                         .world_fx = world.world_fx,
                                         .parameters = blast,
                                         .tick = 7,
                                         .extra_lives_unavailable = false,
                                         .second_flag = false,
                                         .centre_raw = target.position_raw() & 0xFFFF'FFFF'FFFFull};
  return pr::apply_playing_radial_damage(scheduler, request, services);
}

// A worker a blast kills dies its own standard death: dying with no health
// left, its root replaced by its exploding graph, and the scheduler holding
// the dying worker's owner in place of the one it had. A blow it survives
// only hurts it.
TEST(ShippedPlayingRadialServices, ABlastKillsAWorkerByItsStandardDeath) {
  constexpr std::uint32_t WORKER = 4;
  for (const std::uint32_t health : {1u, 1500u}) {
    SCOPED_TRACE(health);
    testkit::WorkerWorld w;
    const Entity& born = w.born(WORKER, 0x8000, 0x8000);
    ASSERT_EQ(born.intro2_type8_runtime->birth_pending, true);
    entity::EntityManager& store = w.store;
    sat::SpecializedActorTaskScheduler scheduler;
    scheduler.owners.push_back(sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::Intro2Type8>(w.owner()));
    Entity& worker = w.worker();
    worker.damage_profile = pass_through_profile();
    worker.health_state = decltype(Entity::health_state)::known(health);
    const pr::PlayingRadialOutcome outcome = blast_of_300_on(worker, scheduler, store, w.world);
    ASSERT_FALSE(outcome.blocked) << pr::debug_text(*outcome.blocked);
    const Entity& hit = *store.find_entity(WORKER);
    const auto owners = sat::find_entity_owners(scheduler.owners, WORKER);
    ASSERT_TRUE(owners.first);
    const auto* owner = scheduler.owners[*owners.first].get_if<sat::SpecializedActorTaskFamily::Intro2Type8>();
    ASSERT_NE(owner, nullptr);
    const auto graph = Intro2Type8Owner::published_graph(hit);
    ASSERT_TRUE(graph);
    if (health > 300) {
      EXPECT_LT(*hit.health_state.known_value(), health) << "hurt";
      EXPECT_EQ(hit.state_flags.value & 0x4000u, 0u) << "not dying";
      EXPECT_NE(graph->kind, intro2_type8::TaskKind::Exploding);
      continue;
    }
    EXPECT_EQ(*hit.health_state.known_value(), 0u);
    EXPECT_NE(hit.state_flags.value & 0x4000u, 0u) << "dying";
    EXPECT_EQ(graph->kind, intro2_type8::TaskKind::Exploding);
    EXPECT_EQ(owner->kind, intro2_type8::TaskKind::Exploding);
    EXPECT_EQ(owner->task_id, graph->task_id);
    EXPECT_TRUE(Intro2Type8Owner::completed_hit_boundary(*owner, store));
  }
}

}  // namespace qel_game::playing_radial_services::playing_radial_services_test

namespace qel_game::playing_radial_services::playing_radial_services_test {

// A person a blast kills dies its own family's standard death, whichever
// person it is (the four-choice persons and the diver, type 123): dying with
// no health left, and the scheduler holding the dying person's owner, its
// exploding graph, in place of the one it had. A blow it survives only hurts.
TEST(ShippedPlayingRadialServices, ABlastKillsAPersonByItsStandardDeath) {
  constexpr std::uint32_t PERSON = 4;
  for (const std::uint32_t type : {78u, 86u, 95u, 7u, 123u}) {
    for (const std::uint32_t health : {1u, 1500u}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", health " << health);
      testkit::FourChoiceWorld w;
      w.born(PERSON, type, 0x8000, 0x8000);
      entity::EntityManager& store = w.store;
      sat::SpecializedActorTaskScheduler scheduler;
      const bool own_type = type == native_type123::TYPE123;
      if (own_type) {
        scheduler.owners.push_back(
            sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::NativeType123>(w.type123_owner(PERSON)));
      } else {
        scheduler.owners.push_back(
            sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::NativeType86>(w.owner(PERSON)));
      }
      Entity& person = w.person(PERSON);
      person.damage_profile = pass_through_profile();
      person.health_state = decltype(Entity::health_state)::known(health);
      const pr::PlayingRadialOutcome outcome = blast_of_300_on(person, scheduler, store, w.world);
      ASSERT_FALSE(outcome.blocked) << pr::debug_text(*outcome.blocked);
      const Entity& hit = *store.find_entity(PERSON);
      const auto owners = sat::find_entity_owners(scheduler.owners, PERSON);
      ASSERT_TRUE(owners.first);
      const auto& owner = scheduler.owners[*owners.first];
      bool exploding = false;
      if (own_type) {
        const auto* record = owner.get_if<sat::SpecializedActorTaskFamily::NativeType123>();
        ASSERT_NE(record, nullptr);
        exploding = record->graph.kind == native_type123::TaskKind::Exploding;
      } else {
        const auto* record = owner.get_if<sat::SpecializedActorTaskFamily::NativeType86>();
        ASSERT_NE(record, nullptr);
        exploding = record->graph.kind == native_type86::TaskKind::Exploding;
      }
      if (health > 300) {
        EXPECT_LT(*hit.health_state.known_value(), health) << "hurt";
        EXPECT_EQ(hit.state_flags.value & 0x4000u, 0u) << "not dying";
        EXPECT_FALSE(exploding);
        continue;
      }
      EXPECT_EQ(*hit.health_state.known_value(), 0u);
      EXPECT_NE(hit.state_flags.value & 0x4000u, 0u) << "dying";
      EXPECT_TRUE(exploding);
    }
  }
}

}  // namespace qel_game::playing_radial_services::playing_radial_services_test
