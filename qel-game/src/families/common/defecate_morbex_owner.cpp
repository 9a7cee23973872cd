/*
 * Sets up an actor in two phases, terrain first and wander second, and publishes each task only
 * after the builder has returned it. One requirement cell goes through both builds, and its value
 * after the second decides whether the drive's target speed is overwritten. The phase index in an
 * error tells the caller how far the setup got.
 */
#include "qel_game/families/common/defecate_morbex_owner.hpp"

namespace qel_game::defecate_morbex_owner {

DefecateMorbexSetupRequest defecate_morbex_terrain_request(std::uint16_t parameter) {
  return {0, parameter, {0, 5, 0x50000, 0, 0}, 0, {0x402820, 0x402850}, ActorTaskSlot::Tertiary,
          DefecateMorbexTaskRole::TerrainInfection};
}

DefecateMorbexSetupRequest defecate_morbex_wander_request() {
  return {1, 0, {2000, 0x401350, 0x407120, 0x402DA0, 0x402CA0}, 1, {0x4032A0, 0x402BA0}, ActorTaskSlot::Primary,
          DefecateMorbexTaskRole::Wander};
}

std::expected<void, DefecateMorbexSetupError> apply_defecate_morbex_setup_with_component_suffix(
    ActorTasks& owner, std::uint16_t parameter, entity::SubAPropulsionRuntime* sub_a_runtime,
    const DefecateMorbexBuilderContext& context, DefecateMorbexTaskBuilder& builder) {
  // Comes before either build, so the Secondary slot ends up empty even when the terrain build is
  // refused.
  owner.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  SubARequirementCell cell{1, sub_a_runtime};

  std::optional<ActorTaskRuntime> terrain = builder.build(defecate_morbex_terrain_request(parameter), cell, context);
  if (!terrain) {
    return std::unexpected(DefecateMorbexSetupError{0, ActorTaskSlot::Tertiary, DefecateMorbexTaskRole::TerrainInfection,
                                                    DefecateMorbexSetupFailure::PreparationRequired});
  }
  owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, std::move(*terrain));

  const DefecateMorbexSetupError wander_failed{1, ActorTaskSlot::Primary, DefecateMorbexTaskRole::Wander,
                                               DefecateMorbexSetupFailure::PreparationRequired};
  std::optional<ActorTaskRuntime> wander = builder.build(defecate_morbex_wander_request(), cell, context);
  if (!wander) return std::unexpected(wander_failed);
  // The cell starts at 1, so a builder that leaves it alone gets the fixed speed. A 0 keeps the
  // builder's speed, and any other value, such as 7, fails before the wander is published.
  if (cell.value == 1) {
    // The wander creeps: its drive stands at 1 whatever speed the builder drew.
    if (cell.runtime != nullptr) cell.runtime->target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(1);
  } else if (cell.value != 0) {
    DefecateMorbexSetupError unresolved = wander_failed;
    unresolved.failure = DefecateMorbexSetupFailure::RequiredSubATopologyUnresolved;
    return std::unexpected(unresolved);
  }
  owner.replace_prepared_with_retirement(ActorTaskSlot::Primary, std::move(*wander));
  return {};
}

}  // namespace qel_game::defecate_morbex_owner
