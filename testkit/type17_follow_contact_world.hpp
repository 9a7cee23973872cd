#pragma once

// The static-contact world with a first-world type-17 follower that
// follows a beacon under its own following owner: born as the first
// level's construction bears it, handed over to its beacon, then set on
// cell (10, 20), where object 5 stands unless `object` is false, with the
// level's objects, the static damage's queue and the world effects its
// contact reads, its record's damage profile and no hit sound, as a level
// gives it to a collision. Header only.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_production.hpp"
#include "qel_game/families/intro2_type17/type17_static_contact_live.hpp"
#include "testkit/static_contact_world.hpp"
#include "testkit/type17_follower_world.hpp"

namespace testkit {

struct Type17FollowContactWorld : StaticContactWorld {
  static constexpr std::uint32_t FOLLOWER = FollowerWorld::FOLLOWER;
  static constexpr std::uint32_t BEACON = 9;

  qel_game::Type17FollowBeaconsFollowingOwner owner{};

  explicit Type17FollowContactWorld(bool object = true) {
    namespace live17 = qel_game::type17_follow_beacons_live;
    namespace ecs = qel_game::entity_collision_state;
    using qel_game::actor_task_owner::ActorTaskSlot;
    if (object) place(10, 20, OBJECT, burning_kind());
    sphere_model(qel_game::actor_standard_death_live::TYPE17_MODEL, 200);

    // Born in the first level and handed over to a beacon in its range.
    FollowerWorld born;
    qel_game::entity::Entity beacon = born.prepared(BEACON, 12, std::nullopt, 101.0f, 100.0f);
    beacon.capability_flags |= 0x100;
    beacon.beacon_score = 5;
    beacon.state_flags = {0x1, 0xFFFFFFFFu};
    beacon.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    born.store.append_live_entity(std::move(beacon));
    // The craft's words all known, so that the scan passes it by.
    born.store.find_entity(FollowerWorld::PLAYER)->state_flags = {0, 0xFFFFFFFFu};
    qel_game::entity::Entity& f = born.follower();
    const qel_game::Type17FollowBeaconsAcquiringOwner acquiring{*f.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                                                                *f.actor_tasks.task_in_slot(ActorTaskSlot::Secondary),
                                                                FOLLOWER};
    const auto handed = live17::acquire_and_handoff(acquiring, born.store, born.metadata(TYPE17), born.fx.random);
    if (!handed) throw std::logic_error("the follower's scan refused it: " + std::to_string(handed.error().index()));
    if (!*handed) throw std::logic_error("the follower took no beacon");
    owner = {(*handed)->primary_task_id, FOLLOWER, (*handed)->target_id};

    // Now on the object's cell, moving along +x, every scan word known.
    qel_game::entity::Entity e = born.follower();
    e.set_position_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.subject_scan_gate = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    store.append_live_entity(std::move(e));
    store.type_metadata[TYPE17] = born.metadata(TYPE17);
    // As a level gives it to a collision: its record's damage profile, no hit sound.
    store.type_metadata[TYPE17].raw_block_at_0x18 = follower().damage_profile;
    follower().checked_hit.generic_hit_sound = ecs::RetailOptional<std::uint16_t>::known(std::nullopt);
    store.fresh_level_one_construction = true;
    moving(1000);
  }

  static constexpr std::uint32_t TYPE17 = FollowerWorld::TYPE17;

  qel_game::entity::Entity& follower() { return *store.find_entity(FOLLOWER); }
  void moving(std::int16_t vx) {
    follower().set_motion_raw(follower().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  void health(std::uint32_t value) {
    follower().health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(value);
  }
  qel_game::type17_static_contact_live::Type17FollowContactWorld contact_world() {
    return {.cache = cache, .static_damage = scheduler, .fx = fx, .presentation_time = 40};
  }
  qel_game::type17_static_contact_live::Type17FollowStaticContactOutcome resolve() {
    return qel_game::type17_static_contact_live::resolve_type17_follow_static_contact(
        store, owner, store.type_metadata[TYPE17], contact_world());
  }
  // The following owner's whole frame: the walk, then the contact.
  qel_game::type17_follow_beacons_production::Type17FollowBeaconsTick tick() {
    const qel_game::type17_static_contact_live::Type17FollowContactWorld objects = contact_world();
    return qel_game::type17_follow_beacons_production::tick_type17_follow_beacons_scheduler_owner(
        {owner, FOLLOWER}, store, {.fx = fx, .terrain = terrain(), .elapsed_micros = 20000, .contact = &objects});
  }
  const qel_formats::terrain::TerrainGrid* terrain() {
    const auto* level = cache.level_layer();
    return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
  }
};

}  // namespace testkit
