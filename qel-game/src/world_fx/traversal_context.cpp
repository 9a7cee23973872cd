/*
 * Hands a smoke particle's raw velocity to the common mover's wind and drag step, with the wind
 * settings taken from the environment's snapshot.
 */
#include "qel_game/world_fx/traversal_context.hpp"

#include "qel_game/actors/common_mover/environment.hpp"

namespace qel_game::world_fx {

std::array<std::int16_t, 3> CommonParticleWind::apply_particle_wind_drag_raw(
    std::array<std::int16_t, 3> velocity, const RawPosition& position, const entity::WorldFxEnvironment& environment,
    const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t dt_us) const {
  const entity::EnvironmentSnapshot& frame = environment.snapshot;
  // Only a `present` of exactly 1 counts, but any nonzero `medium_flag` does: 2 in both gives
  // false, then true.
  const common_mover::environment::CommonWindDrag wind{.present = frame.present == 1,
                                                       .applies_above_sea_level = frame.medium_flag != 0,
                                                       .wind_vector_raw = frame.wind,
                                                       .shelter_cap_raw = frame.wind_height_cap,
                                                       .drag_rate_raw = frame.air_drag};
  // Changes `velocity` in place; it is this call's own copy, so the caller must take the returned
  // array.
  common_mover::environment::apply_particle_wind_drag_raw(velocity, position.x, position.y, position.z, wind, terrain,
                                                          dt_us);
  return velocity;
}

}  // namespace qel_game::world_fx
