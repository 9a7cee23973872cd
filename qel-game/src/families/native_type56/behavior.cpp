/*
 * Stores the drawn context on the actor, then installs the first tasks its program's class calls
 * for. Search and flight share one path, while infection goes through the root-class installer. An
 * unmet precondition returns false at once; an unknown class or a refused acquiring pair publishes
 * the fallback first.
 */
#include "qel_game/families/native_type56/behavior.hpp"

#include "qel_game/families/common/single_type_ground.hpp"

namespace qel_game::native_type56::behavior {

namespace bc = entity_behavior::behavior_class;
namespace stg = single_type_ground;

bool publish_selection(entity::Entity& creature, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random) {
  stg::store_context(creature, program, context);
  switch (program.class_id) {
    case bc::SEARCH_AND_ATTACK_TARGET:
    case bc::RUN_AWAY: {
      if (!stg::write_axis_filter(creature, TYPE56_FILTER_WORD)) return false;
      const std::uint32_t* argument = program.initializer_argument_raw.known_value();
      if (argument == nullptr || !stg::holds_drive_and_limbs(creature)) return false;
      // A refusal here leaves the switch and reaches the fallback, unlike the plain returns above
      // it.
      if (native_ground_actor::publication::install_acquiring_pair(creature, metadata, *argument, random)) return true;
      break;
    }
    case bc::DEFECATE_MORBEX:
      if (!stg::holds_drive_and_limbs(creature)) return false;
      // The installer's answer is passed on as it is, so false from here publishes no fallback.
      return native_ground_actor::publication::install_root_class_tasks(creature, stg::root_type(metadata), program,
                                                                        context, random);
    default:
      break;
  }
  creature.publish_behavior_initializer_failure_fallback(context);
  return false;
}

}  // namespace qel_game::native_type56::behavior
