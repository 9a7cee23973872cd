/*
 * Runs one frame of a guard's wander in two stages. The first opens a visit on the Primary task,
 * advances its clock and may draw a new target about the anchor; the second moves the actor with a
 * copy of the task's private state. The result tells the frame whether to choose a new behaviour.
 */
#include "qel_game/families/common/native_ground_actor/guard_wander.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::guard {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
constexpr auto GUARD_WANDER_FAMILY = ActorTaskRuntimeFamily::OrdinaryType9Wander;

}  // namespace

live::PrimaryStepResult tick_wander_primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor, const NativeGroundStepInput& input,
                                                 world_fx::WorldFx& world_fx) {
  // Anchor and slot are both checked before anything is written, so a step refused here leaves the
  // task, its clock and the random state as they were.
  const std::optional<wander_near_location::RawPositionWords> anchor = profile.wander_anchor(actor);
  if (!anchor) return std::unexpected(NativeGroundActorBlock::runtime("wander anchor"));
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return std::unexpected(NativeGroundActorBlock::graph());
  // Time and target go into the task at once; the visit works on a copy.
  auto opened = begin_visit_of_own_state(
      actor.actor_tasks, ActorTaskSlot::Primary, *task_id, [&](actor_task_dispatcher::ActorTaskRuntime& runtime) {
        OrdinaryType9WanderTaskState* task = runtime.get_if<GUARD_WANDER_FAMILY>();
        // An empty slot is an ordinary block, but a task of another family means the step was
        // dispatched wrongly.
        if (task == nullptr) qel_core::fatal_stop("the guard wander step runs a wander task");
        actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, input.step_micros);
        (void)task->private_state.retarget_tick(wander_near_location::pack_position_words(*anchor), world_fx.random);
        return *task;
      });
  if (!opened) return std::unexpected(NativeGroundActorBlock::graph());
  const std::uint32_t elapsed_ms = opened->lifetime.elapsed_ms;
  wander_near_location::WanderNearPrivateState working = opened->private_state;
  const mover::GroundMoverResult moved = live::detail::move_within_visit<GUARD_WANDER_FAMILY>(
      profile, actor, *task_id, working, live::opened_task_mover_input(input), world_fx);
  // A mover failure does not undo the first stage: the new time and target stay in the task.
  if (!moved) return std::unexpected(moved.error());
  // The clock already includes this frame and the comparison is strict: 4980 + 20 = 5000 goes on,
  // 4981 + 20 = 5001 reselects.
  return !*moved || elapsed_ms > GUARD_WANDER_LIFETIME_MS;
}

}  // namespace qel_game::native_ground_actor::guard
