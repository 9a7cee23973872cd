/*
 * Builds the two inputs of a drawn world: level_cache() assembles a resource cache from two
 * layers, and actors() fills an entity manager around a camera the caller has already placed. The
 * functions share no state; the actors' model numbers cycle through 0 to 2, one for each sample
 * shape. Positions and headings follow from the index and arguments alone, so equal arguments give
 * equal scenes.
 */
#pragma once

// The level both world-drawing benchmarks draw: 1,000 actors (the sample
// installation's cube, pyramid and wedge) over flat terrain with its sea, a
// level descriptor with its view distance and fog band.

#include <cmath>
#include <cstring>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/camera.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace bench {

inline constexpr int WORLD_ACTORS = 1000;

inline qel_game::resource_cache::ResourceCache level_cache() {
  qel_game::level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::sample_model_section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  overlay.color_palettes.emplace();
  for (std::uint16_t i = 0; i < 40; ++i) overlay.color_palettes->push_back({static_cast<std::uint16_t>(0x2100 + i)});

  qel_game::level::LevelState level;
  level.terrain = testkit::terrain_grid(testkit::flat_terrain(2, 64));
  level.level_desc.emplace();
  auto& header = level.level_desc->header;
  const std::uint32_t view_distance = 30;
  const std::uint32_t fog_band = 8;
  // The header is raw bytes, so memcpy stores each value in host byte order without needing an
  // aligned offset.
  std::memcpy(header.data() + qel_formats::levels::draw_field::DRAW_DEPTH, &view_distance, 4);
  std::memcpy(header.data() + 0x50, &fog_band, 4);
  std::vector<qel_game::level::LevelState> layers;
  layers.push_back(std::move(overlay));
  layers.push_back(std::move(level));
  return qel_game::resource_cache::ResourceCache(std::move(layers));
}

// 1,000 actors on a grid over `side` × `side` units centred on the camera.
inline qel_game::entity::EntityManager actors(const qel_render::camera::Camera& camera, float side) {
  qel_game::entity::EntityManager store;
  const int per_row = 32;
  // The same step serves both axes: 1,000 actors fill 31 rows of 32 and 8 places of the last. With
  // side 64 the step is 2, and actor 33 (column 1, row 1) stands 29 units below the camera on x
  // and z.
  const float step = side / static_cast<float>(per_row);
  for (int i = 0; i < WORLD_ACTORS; ++i) {
    auto e = qel_game::entity::Entity::unresolved_port_entity(static_cast<std::uint32_t>(i + 1), 5, 0, 1);
    const float x = camera.position[0] - side / 2.0f + (static_cast<float>(i % per_row) + 0.5f) * step;
    const float z = camera.position[2] - side / 2.0f + (static_cast<float>(i / per_row) + 0.5f) * step;
    // Wraps into 0 to 256: -3 becomes 253. fmod keeps the sign of its dividend, so 256 is added
    // first, which suffices down to -256.
    e.position = {std::fmod(x + 256.0f, 256.0f), 1.0f, std::fmod(z + 256.0f, 256.0f)};
    e.heading = static_cast<float>(i) * 0.1f;
    e.active_model = static_cast<std::uint64_t>(i % 3);
    store.append_live_entity(std::move(e));
  }
  return store;
}

}  // namespace bench
