#pragma once

// A store holding one published rolling boulder (type 3, or type 27 in its
// flagged form) on the every-frame gate, with the retail boulder types at 3
// and 27 and a cache whose global models 647 and 648 have their own number as
// extent, for the boulder's tests; and a level whose game data holds the
// boulder types, for its hits and its split. Header only.

#include <array>
#include <cstdint>
#include <map>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

// The first release's boulder type record of either kind.
inline CollisionSpec rolling_boulder_type(std::uint8_t flagged) {
  namespace rb = qel_game::rolling_boulder;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(12 + 2 * i, rb::boulder_model(flagged));
  e.u16_at(4, rb::boulder_base_mass(flagged)).u32_at(8, rb::BOULDER_TYPE_FLAGS);
  e.u32_at(20, flagged != 0 ? rb::FLAGGED_BOULDER_HEALTH : rb::BOULDER_HEALTH);
  const std::array<std::uint32_t, 14> mover = {0, flagged != 0 ? 10000u : 8000u, 4000, 10000, 200, 0, 0, 0,
                                               256, 256, 0, 128, 0, 0};
  for (std::size_t i = 0; i < mover.size(); ++i) e.u32_at(24 + 4 * i, mover[i]);
  e.u32_at(0xa8, flagged != 0 ? rb::FLAGGED_BOULDER_DEATH_CLASS : rb::BOULDER_DEATH_CLASS);
  e.u32_at(0xa4, rb::ENVIRONMENT_COMPANION);
  e.u32_at(0xc0, rb::ROLLING_ENVIRONMENT);
  e.trailer = {{1, 1, rb::BOULDER_PROGRAM}};
  return e;
}

inline qel_game::entity::EntityTypeRuntimeMetadata authored_metadata_of(const CollisionSpec& record) {
  return qel_game::entity::test_world::authored_types(1, {{0, record}}).front();
}
inline qel_game::entity::EntityTypeRuntimeMetadata rolling_boulder_metadata(std::uint8_t flagged) {
  return authored_metadata_of(rolling_boulder_type(flagged));
}

// A published boulder of either kind, rolling at `at` on the every-frame
// gate, with the store's lease as its native handle.
inline qel_game::entity::Entity published_rolling_boulder(const qel_game::entity::EntityManager& manager, std::uint32_t id,
                                                          std::uint8_t flagged, std::array<std::uint16_t, 3> at) {
  namespace rb = qel_game::rolling_boulder;
  qel_game::entity::Entity e;
  e.id = id;
  e.entity_type = rb::boulder_type(flagged);
  e.model_slots.fill(rb::boulder_model(flagged));
  e.active_model = rb::boulder_model(flagged);
  e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
  e.state_flags = {rb::boulder_bit::ROLLING | rb::boulder_bit::TASK_DRIVEN | rb::boulder_bit::EVERY_FRAME, 0xFFFFFFFFu};
  e.scheduler_clock = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  e.behavior_context = qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
      *qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *qel_game::entity_behavior::audited_behavior_program(rb::BOULDER_PROGRAM)));
  e.rolling_boulder = rb::RollingBoulderNative{.state = rb::RollingBoulderNative::State::Published,
                                               .native_handle = manager.actor_lease(id),
                                               .entity_id = id,
                                               .birth_raw = at,
                                               .flagged = flagged};
  rb::install_style_tasks(e, rb::RollingBoulderStyle::Rolling);
  return e;
}

struct RollingBoulderWorld {
  qel_game::entity::EntityManager manager;
  qel_game::resource_cache::ResourceCache cache{extent_model_overlays(649)};
  qel_formats::world_random::WorldRandom random{};

  explicit RollingBoulderWorld(std::uint8_t flagged = 0, std::array<std::uint16_t, 3> at = {0x8000, 0x200, 0x8000}) {
    manager.type_metadata = qel_game::entity::test_world::authored_types(
        28, {{3, rolling_boulder_type(0)}, {27, rolling_boulder_type(1)}});
    manager.lease_high_word = 7;
    manager.append_live_entity(published_rolling_boulder(manager, 1, flagged, at));
  }

  std::uint32_t id() const { return 1; }
  qel_game::entity::Entity& boulder() { return *manager.find_entity(1); }
  qel_game::RollingBoulderOwner owner() { return *qel_game::rolling_boulder::adopt(manager, 1); }
};

// A level whose game type table holds the boulder records, on flat ground,
// with one boulder as its level construction leaves it: its health, damage
// profile and mass from its type, checked damage on, and its owner with the
// scheduler. The store is filled up to `records` entities with plain ones.
struct RollingBoulderLevel {
  InPlayWorld world{28,
                    {{3, rolling_boulder_type(0)}, {27, rolling_boulder_type(1)}},
                    terrain_grid(flat_terrain(2, -2000)),
                    700,
                    {.shared_records = true}};
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  static constexpr std::uint32_t ID = 1;

  explicit RollingBoulderLevel(std::uint8_t flagged = 1, std::size_t records = 1) {
    namespace rb = qel_game::rolling_boulder;
    qel_game::entity::Entity e = published_rolling_boulder(world.manager, ID, flagged, {0x8000, 0x200, 0x8000});
    const qel_game::entity::EntityTypeRuntimeMetadata& m = world.manager.type_metadata[rb::boulder_type(flagged)];
    e.live = 1;
    e.health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(m.initial_health.value_or(0));
    e.damage_profile = m.raw_block_at_0x18;
    e.mass = m.mass;
    e.capability_flags = m.capability_flags;
    e.state_flags.value |= 0x8000 | 0x4000000;  // checked damage on, and a hit knocks it back
    world.manager.append_live_entity(std::move(e));
    scheduler.register_rolling_boulder(*rb::adopt(world.manager, ID));
    for (std::uint32_t id = 500; world.manager.entities().size() < records; ++id) {
      qel_game::entity::Entity plain;
      plain.id = id;
      plain.live = 1;
      plain.state_flags = {0, 0xFFFFFFFFu};
      world.manager.append_live_entity(std::move(plain));
    }
    world.manager.next_entity_id = 1000;  // past every id above
  }
  qel_game::entity::EntityManager& store() { return world.manager; }
  qel_game::entity::Entity& boulder() { return *world.manager.find_entity(ID); }
};

}  // namespace testkit
