#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"

#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::ordinary_type9_outer_tail {

namespace {

constexpr std::uint32_t OT_DYING_BIT = 1u << 14;
constexpr std::uint32_t OT_IMMEDIATE_BIT = 1u << 25;
constexpr std::uint16_t OT_MASS_STEP = 10;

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

std::uint16_t class14_frame_word(std::uint16_t base) {
  const auto word = static_cast<std::uint16_t>(base + OT_MASS_STEP);
  return word == 0 ? 1 : word;
}

Class14SchedulerPrefix apply_class14_scheduler_prefix(entity::EntityManager& store, std::uint64_t lease_key,
                                                      std::uint32_t id, std::uint32_t elapsed_micros,
                                                      qel_formats::world_random::WorldRandom& random) {
  using Kind = Class14SchedulerPrefix::Kind;
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr || lease_key != store.actor_lease(id)) return {};
  if ((e->state_flags.known_mask & OT_IMMEDIATE_BIT) == 0) return {};
  const bool immediate = (e->state_flags.value & OT_IMMEDIATE_BIT) != 0;
  // The frame-word lock is the pending mass change; its base the mass
  // gathered on the body.
  const bool locked = e->attached_particles.update_flag != 0;
  const auto base = static_cast<std::uint16_t>(e->attached_particles.attached_mass);
  if (immediate && locked) return {};
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, elapsed_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return {};
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e->attached_particles.update_flag = 0;
    return {Kind::Idle, 0};
  }
  if (locked) return {};
  e->mass = class14_frame_word(base);
  return {Kind::Fired, plan.step};
}

}  // namespace qel_game::ordinary_type9_outer_tail
