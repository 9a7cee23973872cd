#pragma once

// A small world for exploding deaths: the terrain effects' level with a
// store of actors, global entity-type records in system overlay 2 (each
// type's explosion template and death sound settable), the death's
// neighbours scripted, and the opening scene's custody noting what was
// parked and handed over. Header only.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/class49_death.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace testkit {

struct Class49DeathWorld : TerrainEffectsWorld {
  static constexpr std::uint16_t SOURCE_MODEL = 100;  // stands 100 raw high: the debris spread
  qel_game::entity::EntityManager store;
  ExplosionSourceFamiliesDouble families;
  Class49DeathServicesDouble services;
  OpeningCustodyDouble custody;
  qel_game::intro2_radial::UntouchedLiveTargets live;

  Class49DeathWorld() {
    store.lease_high_word = 0x55;
    store.type_metadata.resize(130);
    types().entries.resize(130);
  }
  qel_formats::collision::CollisionModel& types() {
    auto& level = const_cast<qel_game::level::LevelState&>(cache.newest_with_id(2)->level);
    if (!level.collision) level.collision.emplace();
    return *level.collision;
  }
  // The type's explosion: radii, impulse, two channels and two amounts.
  void explosion(std::uint32_t type, std::int16_t inner, std::int16_t outer, std::int32_t amount) {
    auto& header = types().entries[type].header;
    const auto put = [&](std::size_t at, std::uint32_t v) {
      for (std::size_t i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0x50, static_cast<std::uint16_t>(inner) | std::uint32_t{static_cast<std::uint16_t>(outer)} << 16);
    put(0x54, 0);
    put(0x58, 1);
    put(0x5C, 1);
    put(0x60, static_cast<std::uint32_t>(amount));
    put(0x64, 0);
  }
  // A live, locally owned actor with every state bit resolved, standing on
  // cell (x, z), running `program`'s initial style.
  qel_game::entity::Entity& actor(std::uint32_t id, std::uint32_t type, std::uint32_t program, std::uint8_t x = 10,
                                  std::uint8_t z = 20) {
    qel_game::entity::Entity e;
    e.id = id;
    e.entity_type = type;
    e.state_flags = {0x8000, 0xFFFFFFFF};
    e.model_slots = {SOURCE_MODEL, SOURCE_MODEL, SOURCE_MODEL, SOURCE_MODEL};
    e.set_position_raw(std::uint64_t{static_cast<std::uint16_t>(x * 256 + 128)} | std::uint64_t{320} << 16 |
                       std::uint64_t{static_cast<std::uint16_t>(z * 256 + 128)} << 32);
    e.behavior_context = decltype(e.behavior_context)::known(
        qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
            *qel_game::entity_behavior::behavior_program(program)));
    store.append_live_entity(e);
    return *store.find_entity(id);
  }
  qel_game::class49_terminal::Class49TerminalFrame frame() {
    return {.pending_calls = {},
            .store = store,
            .cache = cache,
            .world_fx = fx,
            .static_damage = scheduler,
            .time = 40,
            .form = qel_game::class49_terminal::Class49OpeningForm{custody, live},
            .services = services,
            .families = families};
  }
};

}  // namespace testkit
