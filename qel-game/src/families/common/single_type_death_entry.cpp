/*
 * Starts the standard death of type 40 or 56 and turns its outcome into the form the ground
 * actors' frame takes.
 */
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type40/death.hpp"
#include "qel_game/families/native_type56/death.hpp"

namespace qel_game::single_type_ground {

std::optional<native_ground_actor::NativeGroundStandardDeath> begin_single_type_standard_death(
    std::uint32_t type, entity::EntityManager& manager, std::uint32_t id,
    const native_ground_actor::NativeGroundStandardDeathInputs& inputs) {
  namespace sd = single_type_ground::death;
  // Both deaths need the world effects. A missing input and a refused death give the same empty
  // answer.
  if (inputs.world_fx == nullptr) return std::nullopt;
  sd::StandardDeathOutcome died;
  // Only 40 is tested and every other number takes type 56's death, so callers must pass one of
  // these two.
  if (type == 40) {
    if (inputs.resource_cache == nullptr || inputs.task_custody == nullptr) return std::nullopt;
    died = native_type40::death::begin_type40_standard_death(
        manager, id, {*inputs.resource_cache, *inputs.world_fx, *inputs.task_custody, inputs.wave_clock});
  } else {
    died = native_type56::death::begin_type56_standard_death(manager, id, *inputs.world_fx);
  }
  return sd::ground_death_of(died, id, native_ground_actor::NativeGroundTerminalSlot::RECORD0);
}

}  // namespace qel_game::single_type_ground
