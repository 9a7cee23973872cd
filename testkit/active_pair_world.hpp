#pragma once

// A small world for the active-pair contacts: the exploding deaths' level
// with the craft's model (41) and the actors' model made collision spheres,
// a player craft of type 46 that passes the pair code's checks (capability
// word 5, its hull record matching its health, buffer, mass and profile),
// and actors whose pair callbacks are settled, so that the player's pair
// resolution takes them. Header only.

#include <array>
#include <cstdint>

#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/player_hit.hpp"

namespace testkit {

struct ActivePairWorld : Class49DeathWorld {
  static constexpr std::uint32_t CRAFT = 1;
  static constexpr std::uint16_t CRAFT_MODEL = 41;
  static constexpr std::uint16_t CRAFT_MASS = 200;

  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  qel_game::player_hit::PlayerHullState hull;
  qel_game::player_hit::PlayerScreenState screen;
  FixedDyingModels dying_models;
  RecordingHoldBodies holds;
  qel_game::player_hit::PlayerHitContext hit{hull, fx, screen, 500, false, std::nullopt};
  std::array<std::uint32_t, 14> profile{};  // every channel passes whole

  ActivePairWorld() {
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    sphere_model(CRAFT_MODEL, 256);
    sphere_model(SOURCE_MODEL, 256);
  }

  void sphere_model(std::uint16_t model, std::uint16_t radius) {
    replace_cache_models(cache, {{model, collision_model(CollisionProgramWriter().sphere(radius, slot_id(0)).end().bytes(),
                                                         {slots::point(0, 0, 0)}, radius)}});
  }

  // The craft at raw x, moving at raw speed vx, healthy, with its hull record.
  qel_game::entity::Entity& craft(std::uint16_t x, std::int16_t vx, std::int32_t health = 40000) {
    using namespace qel_game;
    entity::Entity e;
    e.id = CRAFT;
    e.entity_type = player_active_contact::CRAFT_TYPE;
    e.body_class = 0;
    e.capability_flags = player_active_contact::CRAFT_CAPABILITY_FLAGS;
    e.state_flags = {0x8000, 0xFFFFFFFF};
    e.model_slots = {CRAFT_MODEL, 0, CRAFT_MODEL, 0};
    e.mass = CRAFT_MASS;
    e.damage_profile = profile;
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    e.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    e.pair_callbacks = entity::EntityPairCallbackRuntimeState::fresh_player_craft();
    e.set_motion_raw(std::uint64_t{x} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32,
                     std::uint64_t{static_cast<std::uint16_t>(vx)});
    store.append_live_entity(e);
    store.player_id = CRAFT;
    hull.health = health;
    hull.buffer = 0;
    return *store.find_entity(CRAFT);
  }

  // A still actor at raw x whose pair callbacks are settled (no modifier, no
  // hit callback, an empty triple, no external frame).
  qel_game::entity::Entity& admitted_actor(std::uint32_t id, std::uint16_t x, std::int32_t health = 1000000) {
    using namespace qel_game;
    entity::Entity& e = actor(id, 8, entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
    e.set_motion_raw(std::uint64_t{x} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32, 0);
    e.mass = 100;
    e.damage_profile = profile;
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    e.pair_callbacks.callback_identity = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
    e.pair_callbacks.second_word = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
    e.pair_callbacks.tagged_words =
        entity_collision_state::RetailRuntimeValue<std::array<std::optional<std::uint32_t>, 3>>::known({});
    e.pair_callbacks.marker_word = 0;  // no external frame
    return e;
  }

  qel_game::player_active_contact::PlayerPairWorld pair_world() {
    return {.cache = cache,
            .scheduler = tasks,
            .fx = fx,
            .hit = hit,
            .dying_models = dying_models,
            .holds = holds,
            .hull_mass = CRAFT_MASS,
            .hull_profile = qel_game::damage::DamageProfile::from_words(profile),
            .animation_time = 40};
  }
};

}  // namespace testkit
