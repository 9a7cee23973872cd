#pragma once

// A store holding one published portable radar (type 83) set down on flat
// ground, with the retail radar type at 83, and a cache whose level has a
// complete terrain, its objects and an initialised terrain radar (base level
// 10, scale 2, strength 2 and radius 2 unless a test asks otherwise), for the
// radar's tests. Header only.

#include <cstdint>

#include "qel_core/fatal.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace testkit {

// The first release's radar type record.
inline CollisionSpec portable_radar_type() {
  namespace pr = qel_game::portable_radar;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(12 + 2 * i, pr::RADAR_MODEL);
  e.u16_at(4, pr::RADAR_MASS).u32_at(8, pr::RADAR_TYPE_FLAGS).u32_at(20, pr::RADAR_HEALTH);
  const std::array<std::uint32_t, 14> mover = {0, 5000, 1000, 1000, 200, 0, 0, 0, 256, 256, 256, 0, 0, 0};
  for (std::size_t i = 0; i < mover.size(); ++i) e.u32_at(24 + 4 * i, mover[i]);
  e.u16_at(0x72, 0).u32_at(0x74, 1).u16_at(0x94, pr::RADAR_SECOND_DESCRIPTOR).u16_at(0x96, pr::RADAR_THIRD_DESCRIPTOR);
  e.u16_at(0x98, pr::RADAR_DESCRIPTOR_WORD);
  e.u32_at(0xa8, pr::RADAR_DEATH_CLASS).u32_at(0xa4, pr::ENVIRONMENT_COMPANION).u32_at(0xc0, pr::RADAR_ENVIRONMENT);
  e.component('K', sub_k_component(0, 0));
  e.trailer = {{1, 1, pr::RADAR_PROGRAM}};
  return e;
}

inline qel_game::entity::EntityTypeRuntimeMetadata portable_radar_metadata() {
  return qel_game::entity::test_world::authored_types(1, {{0, portable_radar_type()}}).front();
}

// A published radar at raw `at`, charging, task-driven on the every-frame
// gate, with the store's lease as its native handle.
inline qel_game::entity::Entity published_portable_radar(const qel_game::entity::EntityManager& manager, std::uint32_t id,
                                                         std::array<std::uint16_t, 3> at) {
  namespace pr = qel_game::portable_radar;
  using qel_game::entity::RetailRuntimeValue;
  qel_game::entity::Entity e;
  e.id = id;
  e.live = 1;
  e.entity_type = pr::RADAR_TYPE;
  e.model_slots.fill(pr::RADAR_MODEL);
  e.active_model = pr::RADAR_MODEL;
  e.mass = pr::RADAR_MASS;
  e.capability_flags = pr::RADAR_TYPE_FLAGS;
  e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
  e.state_flags = {pr::radar_bit::TASK_DRIVEN | pr::radar_bit::EVERY_FRAME, 0xFFFFFFFFu};
  e.health_state = RetailRuntimeValue<std::uint32_t>::known(pr::RADAR_HEALTH);
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(pr::RADAR_ENVIRONMENT);
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  e.behavior_context = qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
      *qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *qel_game::entity_behavior::audited_behavior_program(pr::RADAR_PROGRAM)));
  e.portable_radar = qel_game::entity::PortableRadarRecord{
      .deployment_word = 0, .prefix_state = 0, .native_handle = manager.actor_lease(id), .entity_id = id};
  e.actor_tasks.replace_prepared_with_retirement(
      qel_game::actor_task_owner::ActorTaskSlot::Primary,
      qel_game::actor_task_dispatcher::ActorTaskRuntime::make<
          qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::PortableRadar>());
  return e;
}

// Gives `carrier` an attachment list holding `ids`, with room for four.
inline void hold_cargo(qel_game::entity::Entity& carrier, std::vector<std::uint32_t> ids) {
  carrier.sub_j_runtime = qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(
      qel_game::sub_j_attachment::SubJAttachmentRuntime{.ids = std::move(ids), .authored_slots = 4, .capacity = 4});
}

struct RadarCoverageParams {
  std::uint32_t shade_base = 10;
  std::uint32_t shade_gain = 2;
  std::uint32_t strength = 2;
  std::uint32_t radius = 2;
};

// A cache whose level is a complete flat terrain with its objects, and the
// radar parameters in system overlay 3; the terrain radar is initialised.
inline qel_game::resource_cache::ResourceCache radar_coverage_cache(const RadarCoverageParams& p,
                                                                   qel_formats::world_random::WorldRandom& random) {
  qel_game::level::LevelState system3;
  system3.system_id = 3;
  system3.fixup_data = qel_formats::system::FixupTable{{0, 0, p.shade_base, p.shade_gain, p.strength, p.radius}};
  qel_game::level::LevelState level;
  level.terrain.emplace();
  level.terrain->cells.resize(qel_formats::terrain::CELL_COUNT);
  level.anim_frames.emplace(16);
  level.level_desc.emplace();
  std::vector<qel_game::level::LevelState> preload = {system3};
  qel_game::resource_cache::ResourceCache cache(std::move(preload));
  cache.append_level(level);
  if (!cache.initialize_level_terrain_radar(random)) qel_core::fatal_stop("the radar test level's terrain radar");
  return cache;
}

struct PortableRadarWorld {
  static constexpr std::uint32_t ID = 1;
  qel_game::entity::EntityManager manager;
  qel_formats::world_random::WorldRandom random{};
  qel_game::resource_cache::ResourceCache cache;

  explicit PortableRadarWorld(RadarCoverageParams params = {}, std::array<std::uint16_t, 3> at = {0x8080, 0, 0x4080})
      : cache(radar_coverage_cache(params, random)) {
    manager.type_metadata = qel_game::entity::test_world::authored_types(84, {{83, portable_radar_type()}});
    manager.lease_high_word = 7;
    manager.append_live_entity(published_portable_radar(manager, ID, at));
  }
  qel_game::entity::Entity& radar() { return *manager.find_entity(ID); }
  qel_game::PortableRadarOwner owner() { return *qel_game::portable_radar::adopt(manager, ID); }
};

// A level whose game type table holds the radar record, on flat ground, with
// one radar as its level construction leaves it: its health, damage profile
// and mass from its type, checked damage on, and its owner with the scheduler.
struct PortableRadarLevel {
  InPlayWorld world{
      84, {{83, portable_radar_type()}}, terrain_grid(flat_terrain(2, -2000)), 700, {.shared_records = true}};
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  static constexpr std::uint32_t ID = 1;

  PortableRadarLevel() {
    namespace pr = qel_game::portable_radar;
    qel_game::entity::Entity e = published_portable_radar(world.manager, ID, {0x8000, 0x40, 0x8000});
    const qel_game::entity::EntityTypeRuntimeMetadata& m = world.manager.type_metadata[pr::RADAR_TYPE];
    e.damage_profile = m.raw_block_at_0x18;
    e.state_flags.value |= 0x8000 | pr::radar_bit::REACTION;  // checked damage on, and a hit knocks it back
    world.manager.append_live_entity(std::move(e));
    scheduler.register_portable_radar(*pr::adopt(world.manager, ID));
    world.manager.next_entity_id = 1000;
  }
  qel_game::entity::EntityManager& store() { return world.manager; }
  qel_game::entity::Entity& radar() { return *world.manager.find_entity(ID); }
};

}  // namespace testkit
