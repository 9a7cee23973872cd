#pragma once

// A small running level for the class-0 actors: the class-0 types with their
// first-release records, a flat terrain, and a way to build placed actors in
// it and tick them. Header only: the test kit itself does not link the game
// component.

#include <cstdint>

#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/class0_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

struct Class0World {
  InPlayWorld world;

  Class0World()
      : world(119,
              {{36, class0_host_type(36)},
               {50, class0_host_type(50)},
               {54, class0_host_type(54)},
               {63, class0_host_type(63)},
               {64, class0_autobot_type()},
               {65, class0_host_type(65)},
               {68, class0_zero_record_type()},
               {89, class0_host_type(89)},
               {110, class0_host_type(110)},
               {118, class0_host_type(118)}},
              terrain_grid(flat_terrain(2, 0))) {}

  qel_game::entity::EntityManager& store() { return world.manager; }
  qel_formats::terrain::TerrainGrid& terrain() { return *world.cache.level_terrain(); }
  qel_game::entity::Entity& entity(std::uint32_t id) { return *store().find_entity(id); }

  // A placed actor of `type`, built and in the store: its id, or 0 when its
  // construction refused. `model_height` answers a grounded type's model
  // height; none answers nothing.
  std::uint32_t add(std::uint32_t type, qel_game::entity::RawPosition position,
                    const qel_game::entity::class0_actor::ModelHeightQuery* model_height = nullptr) {
    namespace c0 = qel_game::entity::class0_actor;
    const std::uint32_t id = store().take_next_entity_id();
    qel_game::entity::Entity body;
    qel_game::entity::native_instance_body(body, id, std::uint16_t{1}, store().type_metadata[type], &terrain(),
                                           qel_game::entity::NativeBodyPlacement{type, position, 0});
    const auto placed = qel_game::entity::RawPosition::from_packed(body.position_raw());
    const c0::Class0ConstructionRequest request{.input = c0::Class0SpawnInput::placed(type, placed),
                                                .metadata = store().type_metadata[type],
                                                .lease = store().actor_lease(id),
                                                .entity_id = id,
                                                .model_height = model_height,
                                                .terrain = &terrain(),
                                                .surface_bits = 0};
    auto runtime = c0::construct_class0_actor(body, request, world.world_fx.random);
    if (!runtime) return 0;
    store().append_live_entity(std::move(body));
    store().class0_runtimes[id] = *runtime;
    return id;
  }

  qel_game::entity::class0_actor::live::Class0TickContext context(std::uint32_t frame_micros) {
    return {.resource_cache = &world.cache,
            .live_terrain = &terrain(),
            .world_fx = &world.world_fx,
            .callback = nullptr,
            .frame_micros = frame_micros,
            .frame_word = 0,
            .first_signal = false,
            .second_signal = false};
  }
};

}  // namespace testkit
