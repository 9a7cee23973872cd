#pragma once

// A small world for the surface contacts: flat ground at a chosen height
// under a sea at raw 0, a collision sphere model, entity type records, and
// one flyer known to be above the water. Header only: the test kit itself
// does not link the game component.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

inline std::uint64_t raw_at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}
inline std::uint64_t raw_speed(std::int16_t y) { return std::uint64_t{static_cast<std::uint16_t>(y)} << 16; }
inline std::int16_t raw_y(std::uint64_t packed) { return static_cast<std::int16_t>(packed >> 16); }

// Flat ground at `ground_step` (32 raw units a step) under a sea at raw 0,
// the level's ground-response selector `ground_selector` for every material
// and water kind 0; one flyer of type `type` at (0x4000, y, 0x4000) falling
// at `speed`, known to be above the water, with every other state bit known.
struct Flight {
  static constexpr std::uint32_t FLYER = 40;
  static constexpr std::uint16_t SPHERE_MODEL = 5;  // a collision sphere of radius 200 about the centre
  static constexpr std::uint32_t GROUND_SEEN = 1u << 23;
  static constexpr std::uint32_t ABOVE = 1u << 22;
  static constexpr std::size_t SELECTORS_AT = 0xA8;  // the level description's response selectors
  static constexpr std::size_t TYPE_RECORDS = 130;

  qel_game::resource_cache::ResourceCache cache{overlays()};
  qel_game::entity::EntityManager store;
  qel_game::world_fx::WorldFx fx;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::flying_surface_contact::SurfaceContactWorld world{
      store, cache, fx, testkit::refusing_death_publishers(), scheduler, 100};

  Flight(std::int8_t ground_step, std::int16_t y, std::int16_t speed, std::uint8_t ground_selector = 0,
         std::uint32_t type = 10) {
    qel_game::level::LevelState level;
    level.terrain = terrain_grid(flat_terrain(ground_step, 0));
    level.level_desc.emplace();
    for (std::size_t i = 0; i < 8; ++i) level.level_desc->header[SELECTORS_AT + 4 * i] = ground_selector;
    level.level_desc->header[SELECTORS_AT] = 0;  // water kind 0
    cache.append_level(std::move(level));
    qel_game::entity::Entity e;
    e.id = FLYER;
    e.entity_type = type;
    e.state_flags = {(1u << 15) | (1u << 16) | ABOVE, 0xFFFFFFFFu & ~GROUND_SEEN};
    e.model_slots = {SPHERE_MODEL, SPHERE_MODEL, SPHERE_MODEL, SPHERE_MODEL};
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.mass = 100;
    e.set_motion_raw(raw_at(0x4000, y, 0x4000), raw_speed(speed));
    store.append_live_entity(e);
    store.type_metadata.resize(TYPE_RECORDS);
  }
  qel_game::entity::Entity& flyer() { return *store.find_entity(FLYER); }

  // The store's type-60 record made the first release's ring record, so a
  // hard entry can build its ring.
  static constexpr std::uint32_t RING_TYPE = 60;
  void hold_ring_record() {
    CollisionWriter writer;
    for (std::uint32_t type = 0; type <= RING_TYPE; ++type) {
      writer.entry(type == RING_TYPE ? exploding_ring_type() : CollisionSpec{});
    }
    const auto records = *qel_formats::collision::parse_collision(writer.section().payload);
    store.type_metadata.resize(std::max(store.type_metadata.size(), std::size_t{RING_TYPE + 1}));
    store.type_metadata[RING_TYPE] =
        qel_game::entity::EntityTypeRuntimeMetadata::from_section12(records.entries[RING_TYPE]);
  }

  static std::vector<qel_game::level::LevelState> overlays() {
    qel_game::level::LevelState overlay;
    overlay.system_id = 2;
    overlay.models.emplace();
    overlay.models->entries.resize(SPHERE_MODEL + 1);
    overlay.models->entries[SPHERE_MODEL] =
        collision_model(CollisionProgramWriter().sphere(200, slot_id(0)).end().bytes(), {slots::point(0, 0, 0)}, 200);
    for (std::size_t i = 0; i < overlay.models->entries.size(); ++i) overlay.models->entries[i].index = i;
    overlay.collision.emplace();
    for (std::size_t i = 0; i < TYPE_RECORDS; ++i) {
      qel_formats::collision::CollisionEntry record;
      record.index = i;
      overlay.collision->entries.push_back(record);
    }
    std::vector<qel_game::level::LevelState> preload;
    preload.push_back(std::move(overlay));
    return preload;
  }
};

}  // namespace testkit
