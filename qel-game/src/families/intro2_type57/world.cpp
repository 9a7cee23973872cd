/*
 * Ends a live type-57 frame by handing the shared type-10 finish a table of this type's flying
 * styles and its own environment step. finish turns away a level with a wind mode, then
 * finish_with runs with TYPE57_FINISH. effective_flags tests the active style against the same
 * style table, so both agree on which styles count as flying.
 */
#include "qel_game/families/intro2_type57/world.hpp"

#include <array>

#include "qel_game/population/environment.hpp"

namespace qel_game::intro2_type57::world {

namespace {

constexpr std::array<std::uint32_t, 4> W57_FLYING_STYLES = {0x4C7A50, 0x4C7A98, 0x4C7F60, 0x4C7FA8};

// Gravity and the air's drag on the actor's raw velocity.
Type10Step<void> w57_drag(const entity::EntityManager& manager, entity::Entity& e,
                          const qel_formats::terrain::TerrainGrid*, std::uint32_t elapsed) {
  // The step works on a copy of the velocity, so without the write-back below gravity and drag
  // would be lost.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  entity::apply_type13_common_environment_raw(velocity, elapsed, e.mass, false, manager.environment.air_drag);
  entity::set_velocity_raw(e, velocity);
  return {};
}

constexpr intro2_type10::world::FinishTwin TYPE57_FINISH{
    .flying_styles = W57_FLYING_STYLES, .recheck_flags_word = true, .environment = &w57_drag};

}  // namespace

Type10Step<std::uint32_t> effective_flags(const entity::Entity& e) {
  return intro2_type10::world::effective_flags_among(e, W57_FLYING_STYLES);
}

Type10Step<void> finish(entity::EntityManager& manager, std::uint32_t entity_id,
                        const intro2_type10::ecs::EntityTypeRuntimeMetadata& metadata,
                        const resource_cache::ResourceCache* resources, world_fx::WorldFx* world,
                        const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed,
                        std::uint32_t masked_state, std::uint32_t flags) {
  // w57_drag takes only the air drag from the environment, so a level with wind is refused here,
  // before finish_with can change the actor.
  if (manager.environment.mode != 0) {
    return std::unexpected(intro2_type10::Intro2Type10Block::runtime("wind mode"));
  }
  return intro2_type10::world::finish_with(TYPE57_FINISH, manager, entity_id, metadata, resources, world, terrain,
                                           elapsed, masked_state, flags);
}

}  // namespace qel_game::intro2_type57::world
