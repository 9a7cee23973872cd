/*
 * Sets up a store with two live entities, the craft and a type-17 follower, on top of the type
 * table its base class prepares. The constructor states the type's row first, then appends the
 * craft, then finishes the follower as a local entity and appends it last. After that, shoot() and
 * tick() both work on the same store, so a hit's effects are there for the dying ticks that
 * follow. A test reads the result through follower(), fx and feedback.
 */
#pragma once

// A fresh first level for the type-17 followers' hits and deaths: the craft
// and one beacon follower of a level record, born with the behaviour its
// construction gives it, its health, sounds and damage profile as the level
// states them. Header only.

#include <array>
#include <cstdint>

#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"
#include "qel_game/families/intro2_type17/type17_initial_behavior_live.hpp"
#include "qel_game/families/intro2_type17/type17_primary_hit_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type17_world.hpp"

namespace testkit {

// A fresh first-level world holding the craft and one beacon follower of
// level record `spawn`, born as the level's construction bears it.
struct FollowerWorld : Type17World {
  static constexpr std::uint32_t FOLLOWER = 5;
  static constexpr std::uint32_t PLAYER = 1;
  static constexpr std::uint32_t PLAYER_TYPE = 46;

  // Hits draw on this one effects state, and shoot() passes it together with feedback by
  // reference, so both carry over from one shot to the next.
  qel_game::world_fx::WorldFx fx;
  qel_game::player_feedback::PlayerFeedbackRecord feedback{};

  explicit FollowerWorld(std::uint64_t spawn = 17, bool first_world = true) {
    store.fresh_level_one_construction = first_world;
    // The death sound the type's record names, as the level states it.
    auto& dying = store.type_metadata[TYPE17].common_dying;
    // This goes into the type's row, while the entity gets its own copy of the same sound in
    // checked_hit below; a test that changes the sound has to change both to keep them equal.
    dying.death_sound_tag = 1;
    dying.death_sound_id = qel_game::actor_standard_death_live::TYPE17_DEATH_SOUND;
    dying.death_sound_attachment = 0;
    qel_game::entity::Entity craft =
        qel_game::entity::Entity::unresolved_port_entity(PLAYER, 5, PLAYER_TYPE, PLAYER_TYPE);
    craft.live = 1;
    store.append_live_entity(std::move(craft));
    store.player_id = PLAYER;
    qel_game::entity::Entity e = prepared17(FOLLOWER, spawn);
    // The second word marks which bits of the first are known; all ones means a check on any state
    // bit gets an answer.
    e.state_flags = {0x7468805, 0xFFFFFFFFu};
    e.active_model = qel_game::actor_standard_death_live::TYPE17_MODEL;
    e.sub_h_runtime =
        qel_game::entity_collision_state::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
            *qel_game::sub_h_external_frame::SubHRuntimeState::create(8));
    // Has to be set before the binding below, which is made from this selection.
    e.initial_behavior =
        qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorSelection>::known(
            qel_game::entity_behavior::BehaviorSelection{
                qel_game::type17_initial_behavior_live::FRESH_FOLLOW_BEACONS_ROW,
                qel_game::entity_behavior::behavior_program(33)});
    const qel_game::type17_initial_behavior_live::FreshType17InitialBinding binding{**e.initial_behavior.known_value(),
                                                                                    true};
    // The birth draws from its own generator seeded with 0, so it takes nothing from fx.random.
    qel_formats::world_random::WorldRandom birth{0};
    // Just records 17 to 20 go through the birth step. With spawn 16 or 21 the follower keeps the
    // selection set above, but nothing is published for it.
    if (spawn >= 17 && spawn <= 20) {
      (void)qel_game::type17_initial_behavior_live::publish_fresh_type17_initial_behavior(e, metadata(TYPE17), binding,
                                                                                          birth);
    }
    // Health, shield, profile, sounds and flags are written after the birth, so these values stand
    // whatever the birth left in them.
    e.health_state = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5000);
    e.shield_state = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    e.damage_profile = qel_game::damage::DamageProfile{{}, {256, 256, 256, 256, 256, 256, 256}}.words();
    e.checked_hit.death_sound = qel_game::entity_collision_state::RetailOptional<std::uint16_t>::known(
        qel_game::actor_standard_death_live::TYPE17_DEATH_SOUND);
    e.checked_hit.generic_hit_sound = qel_game::entity_collision_state::RetailOptional<std::uint16_t>::known(95);
    // A known nullopt states that there is no such sound, which differs from leaving the field
    // unknown.
    e.checked_hit.accepted_hit_sound =
        qel_game::entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
    e.effective_flags = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(
        qel_game::actor_standard_death_live::TYPE17_STATE_POLICY);
    e.mass = 100;
    store.append_live_entity(std::move(e));
    // Every world starts its draws from the same state, which keeps outcomes repeatable.
    fx.random.state = 0;
  }

  // Looks the entity up by id on each call and dereferences the result, so the follower must still
  // be in the store.
  qel_game::entity::Entity& follower() { return *store.find_entity(FOLLOWER); }

  // A player's shot of `amount` on channel 1 (or on `channels`).
  qel_game::type17_primary_hit_live::LevelOneType17PrimaryHitOutcome shoot(
      std::int32_t amount, std::array<std::int32_t, 2> channels = {1, 0},
      std::array<std::int16_t, 3> direction = {32767, 0, 0}) {
    // The amount goes in the first of two places and the second stays 0, so shoot(300) pairs
    // channel 1 with 300 and channel 0 with 0. The default direction, 32767 in Q15, is just under
    // 1.0 along the first axis.
    const qel_game::type17_primary_hit_live::LevelOneType17ProjectileHit hit{
        .delivery = {{channels, {amount, 0}}, PLAYER_TYPE, PLAYER},
        .target_id = FOLLOWER,
        .retail_tick = 77,
        .direction_q15 = direction,
    };
    return qel_game::type17_primary_hit_live::apply_level_one_type17_projectile_primary_hit(store, nullptr, fx,
                                                                                            feedback, hit);
  }

  // The caller keeps the dying owner and passes it in for each step; the world holds no copy. Time
  // is in microseconds, so 20000 is 20 ms.
  qel_game::type17_common_dying_production::Type17CommonDyingTick tick(std::uint32_t elapsed_us,
                                                                       const qel_game::Type17CommonDyingOwner& owner) {
    return qel_game::type17_common_dying_production::tick_type17_common_dying_owner(owner, store, {}, elapsed_us);
  }
};

}  // namespace testkit
