/*
 * Assembles the entity in a single call and returns it by value, so each caller gets its own copy
 * and must append it to a store itself if a test needs one there. Model, state bits, behaviour,
 * hive record and tasks are set directly, with no birth step run.
 */
#pragma once

// A live hive (type 67) that is ready to die: its live model 41, its dying model 67, the
// hive's radial task in Primary and the queen's in Tertiary. Header only.

#include <cstdint>

#include "qel_game/actors/entity.hpp"

namespace testkit {

inline constexpr std::uint32_t HIVE_LIVE_MODEL = 41;
inline constexpr std::uint32_t HIVE_DYING_MODEL = 67;

inline qel_game::entity::Entity ready_hive_entity(std::uint32_t id = 30) {
  using qel_game::actor_task_dispatcher::ActorTaskRuntime;
  using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
  using qel_game::actor_task_owner::ActorTaskSlot;
  constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
  qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 67, 67);
  // Live and dying models alternate, so slots 0 and 2 hold 41 and slots 1 and 3 hold 67; the
  // active model starts as the live one.
  e.model_slots = {HIVE_LIVE_MODEL, HIVE_DYING_MODEL, HIVE_LIVE_MODEL, HIVE_DYING_MODEL};
  e.active_model = HIVE_LIVE_MODEL;
  // Value, then the mask of known bits: 0x2001 under 0x6001 means bits 0 and 13 are set and bit 14
  // is known to be clear.
  e.state_flags = {0x2000 | 0x1, 0x6000 | 0x1};
  // Both dereferences rely on class 46 having a program and on that program yielding a context.
  e.behavior_context = decltype(e.behavior_context)::known(
      *qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *qel_game::entity_behavior::behavior_program(ALIEN_HIVE_CLASS)));
  e.actor_assignment = qel_game::entity::ActorAssignmentRecord{.index = 3, .value = 8, .counter = 99};
  e.hive = qel_game::entity::HiveRecord{
      .mouth_word = 0,
      .mouth_active = qel_game::entity_collision_state::RetailRuntimeValue<bool>::known(true),
      .mouth_raw = {},
      .mouth_triggered = false,
      .component = std::nullopt};
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(
                                  qel_game::HiveRadialTaskState{0x425ea0}));
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::Queen>());
  return e;
}

}  // namespace testkit
