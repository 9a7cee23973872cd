#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"

#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::ordinary_type9_outer_tail {

namespace {

constexpr std::uint32_t OT_DYING_BIT = 1u << 14;

}  // namespace

std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(std::span<const entity::Entity> entities,
                                                                                 std::uint64_t lease_key,
                                                                                 std::uint32_t id) {
  const entity::Entity* person = nullptr;
  for (const entity::Entity& e : entities) {
    if (e.id == id) {
      person = &e;
      break;
    }
  }
  if (person == nullptr) return std::nullopt;
  const auto* context = person->behavior_context.known_value();
  const entity_behavior::BehaviorProgram* exploding =
      entity_behavior::audited_behavior_program(main_base_type9_abort::EXPLODING_PERSON_CLASS);
  if (context == nullptr || !*context || exploding == nullptr) return std::nullopt;
  const entity_behavior::BehaviorProgram* program = (*context)->descriptor.program();
  if (program == nullptr || !(*program == *exploding)) return std::nullopt;
  if ((person->state_flags.value & OT_DYING_BIT) == 0 || (person->state_flags.known_mask & OT_DYING_BIT) == 0) {
    return std::nullopt;
  }
  const std::optional<actor_task_owner::ActorTaskId> task =
      person->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  if (!task) return std::nullopt;
  const auto* runtime = person->actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  const auto* death = runtime != nullptr
                          ? runtime->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>()
                          : nullptr;
  if (death == nullptr || death->lifetime_ms != ordinary_type9_standard_death::DEATH_TASK_LIFETIME_MS) {
    return std::nullopt;
  }
  return Class14ExplodingTaskLease{lease_key, id, *task};
}

}  // namespace qel_game::ordinary_type9_outer_tail
