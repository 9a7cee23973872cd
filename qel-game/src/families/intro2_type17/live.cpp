#include "qel_game/families/intro2_type17/live.hpp"

#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"

namespace qel_game::intro2_type17::live {

namespace {

using actor_task_owner::ActorTaskSlot;
constexpr auto SHARED_RETARGET = actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget;

std::unexpected<Intro2Type17Block> not_a_retarget(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return std::unexpected(Intro2Type17Block{type17_block::Graph{}});
  return std::unexpected(
      Intro2Type17Block{type17_block::BehaviorTransition{program->class_id, context->style_table_index_raw_at_0x10}});
}

}  // namespace

Intro2Type17StepResult tick_primary(entity::Entity& actor, Intro2Type17Record& record,
                                    const mover::Intro2Type17TickContext& context, world_fx::WorldFx& world) {
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return false;
  const std::uint64_t actor_position_raw = actor.position_raw();
  const auto* wrapper = actor.actor_tasks.wrappers().find(*task_id);
  if (wrapper == nullptr || !wrapper->state || wrapper->state->get_if<SHARED_RETARGET>() == nullptr) {
    return not_a_retarget(actor);
  }
  std::uint32_t duration_ms = 0;
  auto opened = actor.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, *task_id, [&](actor_task_dispatcher::ActorTaskRuntime& runtime) {
        SharedRetargetTaskState& task = *runtime.get_if<SHARED_RETARGET>();
        actor_task_owner::advance_task_clock(task.elapsed_ms, context.elapsed_micros);
        (void)shared_retarget_mover::stage_shared_retarget_callback(task.private_state, actor_position_raw,
                                                                    world.random);
        duration_ms = task.lifetime_ms;
        return task;
      });
  if (!opened) return std::unexpected(Intro2Type17Block{type17_block::Graph{}});
  const std::uint32_t total_ms = opened->elapsed_ms;
  wander_near_location::WanderNearPrivateState working = opened->private_state;
  const Intro2Type17StepResult moved = mover::run_walk_step(actor, record, context, working, world.random);
  if (auto* state = actor.actor_tasks.exact_callback_state_mut(*task_id, ActorTaskSlot::Primary)) {
    if (auto* held = state->get_if<SHARED_RETARGET>()) held->private_state = working;
  }
  // A task retired meanwhile is `Graph`, whatever the mover gave.
  if (!actor.actor_tasks.finish_exact_visit(*task_id)) return std::unexpected(Intro2Type17Block{type17_block::Graph{}});
  if (!moved) return moved;
  return !*moved || duration_ms < total_ms;
}

std::uint16_t type17_mass_word(std::uint16_t metadata_mass, std::uint16_t mass_adjustment) {
  const auto sum = static_cast<std::uint16_t>(metadata_mass + mass_adjustment);
  return sum <= 1 ? std::uint16_t{1} : sum;
}

}  // namespace qel_game::intro2_type17::live
