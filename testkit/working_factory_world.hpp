/*
 * Turns a list of spawns into a populated entity store, together with the resources a factory's
 * frame needs. working_factory_spawn packs a FactoryTemplate into a spawn's parameter block; the
 * world's constructor builds the store from such spawns and notes the ids of the factories in it.
 * factory() then looks one up by its place in that list, and frame() bundles pointers to the
 * world's own members, so the world must stay in place while a frame is in use.
 */
#pragma once

// A campaign world of working factories (type 66), built by the real
// construction path from a written level on a land terrain, with the
// factory's models 210 and 225 loaded, each carrying effect spheres, and the
// first release's pickup record (type 61) for its products.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type66/live.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/main_base_world.hpp"

namespace testkit {

// A factory's production template as its spawn record's parameter block
// carries it.
struct FactoryTemplate {
  std::uint32_t output = 128018;
  std::int32_t capacity = 0;
  std::int32_t threshold_micros = 1'000'000;
  std::int32_t delivery_micros = 5'000'000;
  std::int32_t cooldown_micros = -1000;
  std::int32_t understaffed_limit_micros = 0;
  std::uint8_t template_flags = 0;
  std::int32_t primary_sound = 1;
  std::int32_t secondary_sound = 2;
};

inline LevelDescWriter::Spawn working_factory_spawn(std::uint64_t index, std::uint16_t x, std::uint16_t z,
                                                    const FactoryTemplate& t = {}) {
  LevelDescWriter::Spawn s = qel_game::entity::test_world::spawn(66, index, x, 0, z);
  ByteWriter block;
  block.u32(t.output).i32(t.capacity).i32(t.threshold_micros).i32(t.delivery_micros).i32(t.cooldown_micros);
  // The first six words take bytes 0 to 23 and the flags byte 24. The 55 zeros reach byte 79, so
  // the sounds land at 80 and 84 and the block is exactly the 88 bytes of the array below; a
  // longer one would overrun the copy.
  block.i32(t.understaffed_limit_micros).u8(t.template_flags).zeros(55).i32(t.primary_sound).i32(t.secondary_sound);
  std::array<std::uint8_t, 88> bytes{};
  const auto written = block.bytes();
  std::copy(written.begin(), written.end(), bytes.begin());
  s.block = bytes;
  return s;
}

// The terrain and type table are initialised with the members, before the constructor body runs,
// because build() reads both.
struct WorkingFactoryWorld {
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types = qel_game::entity::test_world::authored_types(
      67, {{66, level_one_working_factory_type()}, {61, level_one_power_up_type()}});
  qel_game::resource_cache::ResourceCache cache;
  qel_game::world_fx::WorldFx effects;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  qel_game::entity::EntityManager manager;
  std::vector<std::uint32_t> ids;  // the factories, in store order

  explicit WorkingFactoryWorld(const std::vector<LevelDescWriter::Spawn>& spawns, std::size_t effect_points = 4)
      : cache(effect_model_cache(effect_points, {210, 225}, 225, 67)) {
    auto built = build(spawns);
    if (!built) throw std::runtime_error(built.error().debug());
    manager = std::move(*built);
    // Other types may stand among the spawns, so only type 66 is listed. Ids are kept rather than
    // pointers, and factory() searches the store anew on each call.
    for (const qel_game::entity::Entity& e : manager.entities())
      if (e.entity_type == 66) ids.push_back(e.id);
  }

  // Leaves the world's own store alone and hands back any error, where the constructor throws it
  // as text.
  std::expected<qel_game::entity::EntityManager, qel_game::entity::FreshNewGameEntityConstructionError> build(
      const std::vector<LevelDescWriter::Spawn>& spawns) {
    return build_campaign_store(spawns, types, terrain);
  }

  // An n past the listed factories throws std::out_of_range.
  qel_game::entity::Entity& factory(std::size_t n = 0) { return *manager.find_entity(ids.at(n)); }

  qel_game::intro2_type66::WorkingFactoryFrame frame(std::uint32_t level_tick, std::uint32_t micros = 20'000) {
    return {.resources = &cache,
            .effects = &effects,
            .terrain = &terrain,
            .notifications = &notifications,
            .frame_micros = micros,
            .level_tick = level_tick};
  }
};

}  // namespace testkit
