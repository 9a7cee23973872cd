/*
 * Ticks the aim of one entity through the shared ground-family aim code, using the type 94 member
 * that the walker aim code provides.
 */
#include "qel_game/families/intro2_type94/aim.hpp"

#include "qel_game/families/intro2_type16/walker_aim.hpp"

namespace qel_game::intro2_type94::aim {

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError>
tick_intro2_type94_aim(bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t id,
                         std::uint32_t elapsed_us, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  // Only the member is chosen here; outcomes and errors come back unchanged.
  return ground_family_aim::tick_member_aim(intro2_type16::walker_aim::type94_aim_member(), hold, manager, fx, id,
                                            elapsed_us, metadata);
}

}  // namespace qel_game::intro2_type94::aim
