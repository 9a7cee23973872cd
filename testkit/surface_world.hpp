#pragma once

// World effects over a small level for the surface responses: flat ground
// below a sea, the terrain view the traversal hands its dispatchers (ground
// selector n for terrain type n, water selector 6), full density, and
// particles placed with the exact raw velocity and water states a test
// wants. Header only: the test kit itself does not link the game component.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

// A spot over cell (50, 60), whose rounded position lies in the same cell.
inline constexpr float SPOT_X = 50.25f;
inline constexpr float SPOT_Z = 60.25f;
inline constexpr std::uint16_t SPOT_X_RAW = 50 * 256 + 64;
inline constexpr std::uint16_t SPOT_Z_RAW = 60 * 256 + 64;

struct SurfaceWorld {
  qel_formats::terrain::TerrainGrid grid;
  qel_game::world_fx::TerrainCollisionContext terrain;
  qel_game::world_fx::WorldFx fx;

  explicit SurfaceWorld(std::int8_t ground = -10, std::int16_t sea_raw = 0)
      : grid(terrain_grid(flat_terrain(ground, sea_raw))) {
    terrain.terrain = &grid;
    terrain.parameters = {0, 1, 2, 3, 4, 5, 6, 7};
    terrain.surface_kind.fill(6);
    fx.density_factor = qel_game::world_fx::FULL_DENSITY;
  }
  SurfaceWorld(const SurfaceWorld&) = delete;
  SurfaceWorld& operator=(const SurfaceWorld&) = delete;

  qel_game::world_fx::BirthContext context() const { return qel_game::world_fx::BirthContext::over_terrain(grid, 0); }
  // A particle of `particle_class` at `position` moving at `velocity_raw`,
  // now in `water_state` and the step before in `previous`.
  qel_game::world_fx::SlotIndex add(std::uint8_t particle_class, const qel_game::world_fx::WorldPoint& position,
                                    const std::array<std::int32_t, 3>& velocity_raw = {},
                                    std::uint8_t water_state = qel_game::world_fx::water_state::AIR,
                                    std::uint8_t previous = qel_game::world_fx::water_state::AIR) {
    const auto* row = qel_game::particle_descriptors::find_class(particle_class);
    const qel_game::world_fx::SpawnRecord spawn{
        .life = row->life, .radius = static_cast<std::uint16_t>(row->radius), .particle_class = particle_class};
    const auto slot =
        fx.materialize_particle_spawn_with_birth_context(position, spawn, qel_game::world_fx::BirthContext::none());
    qel_game::world_fx::WorldParticle& p = *fx.pool.particles[*slot];
    p.velocity = qel_game::world_fx::world_velocity(velocity_raw);
    p.water_state = water_state;
    p.previous_water_state = previous;
    return *slot;
  }
  qel_game::world_fx::WorldParticle& particle(qel_game::world_fx::SlotIndex slot) { return *fx.pool.particles[slot]; }
  // The live particles other than `except`, in the order they were born
  // (births take the free slots from 199 down).
  std::vector<const qel_game::world_fx::WorldParticle*> born(qel_game::world_fx::SlotIndex except) const {
    std::vector<const qel_game::world_fx::WorldParticle*> out;
    for (std::size_t s = qel_game::world_fx::POOL_SIZE; s-- > 0;) {
      if (s != except && fx.pool.particles[s]) out.push_back(&*fx.pool.particles[s]);
    }
    return out;
  }
  std::vector<std::uint8_t> born_classes(qel_game::world_fx::SlotIndex except) const {
    std::vector<std::uint8_t> out;
    for (const auto* p : born(except)) out.push_back(p->particle_class);
    return out;
  }
  // Raw velocity words of a particle.
  static std::array<std::int32_t, 3> velocity_raw(const qel_game::world_fx::WorldParticle& p) {
    return {qel_game::world_fx::raw_velocity_word(p.velocity[0]), qel_game::world_fx::raw_velocity_word(p.velocity[1]),
            qel_game::world_fx::raw_velocity_word(p.velocity[2])};
  }
};

}  // namespace testkit
