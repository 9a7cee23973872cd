#pragma once

// Turning a chosen behaviour class into the tasks a ground creature runs:
// the new behaviour context, the program's state-bit policy merged into the
// state word, and the class's tasks in the three slots. A refusal is decided
// before the first change, so a creature that is refused keeps its old
// behaviour whole; a class whose tasks fail part-way leaves the creature on
// the initializer-failure fallback instead.

#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/defecate_morbex_owner.hpp"
#include "qel_game/families/common/native_ground_actor/neighbours.hpp"

namespace qel_game::native_ground_actor::publication {

// What the publication reads of the creature's type besides its metadata:
// the lifetime of the infection terrain task, which the metadata record does
// not carry (unresolved: every class is refused).
struct RootClassType {
  const EntityTypeRuntimeMetadata& metadata;
  entity_collision_state::RetailRuntimeValue<std::uint16_t> infection_lifetime_ms;
};

// True when the class's tasks are installed. `kind_mask` becomes the actor
// common axis's target-kind filter for classes 7, 9, 10 and 32.
bool publish_shared_root_class(entity::Entity& creature, const RootClassType& type,
                               const entity_behavior::BehaviorProgram& program,
                               const entity_behavior::BehaviorContextRuntime& context, std::uint32_t kind_mask,
                               qel_formats::world_random::WorldRandom& random,
                               const GroundBehaviorNeighbours& neighbours = shipped_ground_behavior_neighbours());

// The class's tasks alone, for a creature whose publication has already
// stored the new context, merged the flags and written its axis: true when
// they are installed; otherwise the creature takes the initializer-failure
// fallback of `context`.
bool install_root_class_tasks(entity::Entity& creature, const RootClassType& type,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random,
                              const GroundBehaviorNeighbours& neighbours = shipped_ground_behavior_neighbours());

// The acquiring pair: the Tertiary task retired, a target acquisition with
// `filter_override` into Secondary and a 500 ms shared retarget into Primary,
// a speed drawn for each. False when a check of the setup fails (the creature
// keeps what the setup had already done).
bool install_acquiring_pair(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                            std::uint32_t filter_override, qel_formats::world_random::WorldRandom& random);

// The program's state-bit policy merged into `word`: every written bit
// becomes known, and a value bit that is not known is dropped.
void merge_state_policy(entity_collision_state::RetailStateWord& word, const entity_behavior::BehaviorProgram& program);

// Arms the creature's walking speed for a task about to be installed: the
// Sub-H chain restarts, one draw, speed base + base × (s >> 24) / 2560.
void arm_target_speed(const EntityTypeRuntimeMetadata& metadata, entity::SubAPropulsionRuntime* propulsion,
                      sub_h_external_frame::SubHRuntimeState* sub_h_chain, qel_formats::world_random::WorldRandom& random);

// The infection setup's task builder: the terrain request gives the terrain
// task (its lifetime the request's word), the wander request the wander from
// the creature's own place; any other request, a type that cannot walk, or a
// setup that does not hold the drive gives none.
class InfectionComponentBuilder final : public defecate_morbex_owner::DefecateMorbexTaskBuilder {
 public:
  std::optional<actor_task_dispatcher::ActorTaskRuntime> build(
      const defecate_morbex_owner::DefecateMorbexSetupRequest& request, defecate_morbex_owner::SubARequirementCell& cell,
      const defecate_morbex_owner::DefecateMorbexBuilderContext& context) override;
};

// The builder's one call, as the setup makes it.
std::optional<actor_task_dispatcher::ActorTaskRuntime> build_infection_component(
    const defecate_morbex_owner::DefecateMorbexBuilderContext& context,
    const defecate_morbex_owner::DefecateMorbexSetupRequest& request, defecate_morbex_owner::SubARequirementCell& cell);

}  // namespace qel_game::native_ground_actor::publication
