/*
 * Checks what blasts run through with_playing_radial and FrameWorldRadial take from a craft's hull
 * record and from the health of actors. RippleWorld owns the store, the scheduler of the actors
 * and the craft's record, and hands out a FrameRadialWorld that refers to them, so it must outlive
 * that view. Positions are in world units but radii are in raw units, 256 to one world unit, and
 * this ratio decides who stands within a radius.
 */
#include "qel_game/main/frame_radial.hpp"

#include <gtest/gtest.h>

#include "qel_game/main/world_rules.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::frame_radial::frame_radial_test {

using entity::Entity;
namespace sat = specialized_actor_task_production;

constexpr std::uint32_t CRAFT = 7;
// The hive test counts on from this id for its further bodies, 9 and 10, so those two must stay
// free.
constexpr std::uint32_t ACTOR = 8;

// A body with 1000 health and no shield, so that a blast's damage can be read straight off its
// health. The 256 in the last seven profile entries lets the damage used here through in full: a
// packet of 300 leaves 700.
Entity body(std::uint32_t id, std::uint32_t type, float x) {
  Entity e;
  e.id = id;
  e.entity_type = type;
  e.position = {x, 0.0f, 10.0f};
  e.state_flags = {(1u << 15) | (1u << 11), 0xFFFF'FFFFu};
  std::array<std::uint32_t, 14> profile{};
  for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
  e.damage_profile = profile;
  e.health_state = decltype(e.health_state)::known(1000);
  e.shield_state = decltype(e.shield_state)::known(0);
  return e;
}

// A flat level with the craft and a plain actor beside a blast at (10, 0, 10).
struct RippleWorld : testkit::TerrainEffectsWorld {
  entity::EntityManager store;
  sat::SpecializedActorTaskScheduler actors;
  PlayerStatusRecord status{.type = {.craft_words = {}, .wide_word = 0, .max_hull = 40000, .hull_parameter = 100},
                            .hull = 1000,
                            .shield = 0,
                            .dead = 0};
  player_hit::PlayerScreenState screen;
  testkit::FixedDyingModels models;
  // The inner radius is 1 world unit and the outer 4. The craft stands 0.5 units (128 raw) from
  // the blast and the actor 1 unit (256 raw), so both take the full 300.
  radial_damage::RadialDamageTemplate blast{.inner_radius_raw = 256, .outer_radius_raw = 1024, .impulse_raw = 0,
                                            .packet = {{1, 0}, {300, 0}}};
  RippleWorld() {
    Entity craft = body(CRAFT, 46, 10.5f);
    craft.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        testkit::audited_context(24));
    // The craft goes in before the actor: a walk that stops at the craft then leaves the actor
    // unhurt, which the run without a hull record checks.
    store.append_live_entity(craft);
    store.player_id = CRAFT;
    store.append_live_entity(body(ACTOR, 20, 11.0f));
    blast.trailing_raw = {9, 0};
  }
  // Only `status` depends on `with_craft`. The screen and the dying models stay set, so the absent
  // hull record alone turns the craft's hit off.
  FrameRadialWorld world(bool with_craft) {
    return {.store = store,
            .scheduler = actors,
            .fx = fx,
            .cache = cache,
            .static_damage = scheduler,
            .families = sat::shipped_family_table(),
            .status = with_craft ? &status : nullptr,
            .screen = &screen,
            .dying_models = &models,
            .network_play = false,
            .tick = 3,
            .verbose = false};
  }
  // Needs an entity that is still in the store and whose health is known.
  std::int32_t health(std::uint32_t id) {
    return static_cast<std::int32_t>(*store.find_entity(id)->health_state.known_value());
  }
};

// A ripple's blast hurts the actors and the craft, whose hull record takes
// the hit; without the record the walk stops at the craft.
TEST(FrameRadial, ARippleBlastReachesTheActorsAndTheCraftsHull) {
  RippleWorld w;
  FrameWorldRadial radial(w.world(true));
  const terrain_ripple::RadialDamageWorld ripple_world{w.cache, w.store.entities(), w.scheduler, w.fx};
  // The position packs raw x into the low 32 bits and raw z into the high ones, here 10 * 256 =
  // 2560 in each.
  radial.apply_playing_world_radial(ripple_world, std::uint64_t{10 * 256} | std::uint64_t{10 * 256} << 32, w.blast);
  EXPECT_EQ(w.status.hull, 700);
  EXPECT_EQ(w.health(ACTOR), 700);

  RippleWorld no_hull;
  const bool applied = with_playing_radial(no_hull.world(false), [&](const world_rules::PlayingRadialContext& c) {
    return world_rules::apply_playing_world_radial(c, std::uint64_t{10 * 256} | std::uint64_t{10 * 256} << 32,
                                                   no_hull.blast);
  });
  EXPECT_FALSE(applied);
  EXPECT_EQ(no_hull.status.hull, 1000);
  EXPECT_EQ(no_hull.health(ACTOR), 1000);
}

// A dying hive's burst: its blast (channels 1 and 4, 10,000 and 8,000, inner
// radius 512) reaches the craft and the actor beside it, not one beyond its
// outer radius of 1,024 raw units.
TEST(FrameRadial, AHivesDeathBurstsAndItsBlastReachesWhatIsNear) {
  RippleWorld w;
  w.status.hull = 30000;
  // The entity's health is raised along with the hull record, both above the packet's 10,000 +
  // 8,000 = 18,000.
  w.store.find_entity(CRAFT)->health_state = decltype(w.store.find_entity(CRAFT)->health_state)::known(30000);
  // This body stands at the very centre of the burst, and its 100,000 health outlasts the packet,
  // so the exact loss can be checked.
  Entity near = body(ACTOR + 1, 20, 10.0f);
  near.health_state = decltype(near.health_state)::known(100000);
  w.store.append_live_entity(near);
  w.store.append_live_entity(body(ACTOR + 2, 20, 15.0f));  // 5 world units: 1,280 raw away
  w.store.find_entity(ACTOR)->health_state = decltype(near.health_state)::known(100000);
  const world_rules::PendingOrdinaryHiveDeath death{
      .dying_model = 0, .hive_id = 99, .position_raw = std::uint64_t{10 * 256} | std::uint64_t{10 * 256} << 32};
  const bool applied = with_playing_radial(w.world(true), [&](const world_rules::PlayingRadialContext& c) {
    return world_rules::apply_ordinary_hive_death_burst_and_radial(c, death);
  });
  EXPECT_TRUE(applied);
  EXPECT_LT(w.status.hull, 30000);
  EXPECT_EQ(w.health(ACTOR + 1), 100000 - 18000) << "the whole packet within the inner radius";
  EXPECT_EQ(w.health(ACTOR + 2), 1000) << "beyond the outer radius";
}

}  // namespace qel_game::frame_radial::frame_radial_test
