/*
 * Binds the type-94 world row to the shared walker code, both for working out an actor's effective
 * flags and for finishing its frame. The two functions must use the same row, and they return the
 * shared results and errors unchanged.
 */
#include "qel_game/families/intro2_type94/world.hpp"

namespace qel_game::intro2_type94::world {

std::expected<std::uint32_t, intro2_type16::WalkerFrameBlock> effective_flags(const entity::Entity& actor) {
  return intro2_type16::world::walker_effective_flags(intro2_type16::world::type94_world_row(), actor);
}

WalkerResult finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, WalkerTickContext& context,
                    std::uint32_t elapsed_micros, std::uint32_t frame_bits, std::uint32_t flags,
                    WalkerDyingSlot& dying) {
  return intro2_type16::world::finish_walker(intro2_type16::world::type94_world_row(), manager, id, metadata, context,
                                             elapsed_micros, frame_bits, flags, dying);
}

}  // namespace qel_game::intro2_type94::world
