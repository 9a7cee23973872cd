/*
 * Decides whether a hive's component may run, by comparing the hive's type, program, primary task
 * and mouth with those of a live hive. The checks go from the entity to the component and stop at
 * the first mismatch; nothing is changed.
 */
#include "qel_game/actors/hive_controller.hpp"

#include "qel_game/actors/quiet_death_checks.hpp"

namespace qel_game::hive_controller {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;

constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
constexpr std::uint32_t LIVE_HIVE_TICK = 0x425EA0;

}  // namespace

bool live_component_authenticates(const entity::Entity& hive, const entity::HiveComponent* component) {
  if (hive.entity_type != HIVE_TYPE) return false;
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(ALIEN_HIVE_CLASS);
  if (program == nullptr || !entity::context_matches_catalogue_entry(hive.behavior_context, *program, std::nullopt))
    return false;
  const ActorTaskRuntime* primary = hive.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  if (primary == nullptr ||
      !(*primary == ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(HiveRadialTaskState{LIVE_HIVE_TICK})))
    return false;
  // The record must be tested before its mouth word is read.
  if (!hive.hive || hive.hive->mouth_word == 2 || hive.hive->mouth_word == 3) return false;
  if (component == nullptr || !component->anchor) return false;
  // A mouth word of 1 passes the test above but fails here: 0 is the one value accepted, with all
  // three anchor words equal.
  return hive.hive->mouth_word == 0 && hive.hive->mouth_raw == *component->anchor;
}

bool live_component_authenticates(const entity::Entity& hive) {
  // A hive without a record or without a component passes null, which the full check refuses.
  return live_component_authenticates(hive, hive.hive && hive.hive->component ? &*hive.hive->component : nullptr);
}

}  // namespace qel_game::hive_controller
