/*
 * Runs one frame of a ground creature's shared retarget task, and opens the same kind of visit for
 * the defecate wander. The opening checks the Primary slot, then adds the step to the task's clock
 * and settles its target inside an exact visit. The mover next walks the creature on a working
 * copy of the task's route, and the shared end of the step writes that copy back and closes the
 * visit. Whoever gets a visit from one of the openings must therefore finish it, or the task stays
 * marked as being in its callback.
 */
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::live {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
constexpr auto SHARED_RETARGET_FAMILY = ActorTaskRuntimeFamily::SharedRetarget;

// The block for a Primary task that is not a shared retarget: the behaviour
// the creature is in, when it has one to name.
NativeGroundActorBlock not_a_retarget(const entity::Entity& actor) {
  // A context can be present without naming a program, so both pointers are tested; either one
  // missing gives the plain graph block.
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return NativeGroundActorBlock::graph();
  return {ground_block::BehaviorTransition{program->class_id, context->style_table_index_raw_at_0x10}};
}

}  // namespace

mover::NativeGroundMoverInput mover_input(const NativeGroundStepInput& input) {
  // The two times change names on the way: the mover's `elapsed_micros` is the step's time, and
  // the step's own `elapsed_micros` becomes `frame_micros`. The allocation check is left out here,
  // and `opened_task_mover_input` adds it.
  return {.wave_clock = input.wave_clock,
          .metadata = input.metadata,
          .terrain = input.terrain,
          .elapsed_micros = input.step_micros,
          .frame_micros = input.elapsed_micros,
          .start_flag = input.draw,
          .metadata_accepted_by = input.metadata_accepted_by,
          .mover_velocity = input.mover_velocity,
          .rows = input.rows};
}

mover::NativeGroundMoverInput opened_task_mover_input(const NativeGroundStepInput& input) {
  mover::NativeGroundMoverInput moving = mover_input(input);
  moving.allocation_accepted_by = input.allocation_accepted_by;
  return moving;
}

namespace {

// The opening of a wander of family F: `lifetime` the task's limit.
template <ActorTaskRuntimeFamily F, class Lifetime>
std::expected<std::optional<SharedRetargetVisit>, NativeGroundActorBlock> open_wander_visit(
    entity::Entity& actor, std::uint32_t step_micros, qel_formats::world_random::WorldRandom& random, Lifetime lifetime) {
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return std::nullopt;
  // The actor's position as the frame found it, before the mover moves it.
  const std::uint64_t actor_position_raw = actor.position_raw();
  const auto* wrapper = actor.actor_tasks.wrappers().find(*task_id);
  // The family is settled before the visit opens, because the callback below dereferences
  // `get_if<F>()` without a test of its own.
  if (wrapper == nullptr || !wrapper->state || wrapper->state->template get_if<F>() == nullptr) {
    return std::unexpected(not_a_retarget(actor));
  }
  std::uint32_t lifetime_ms = 0;
  // Time and target go into the task at once; the visit works on a copy.
  auto opened = begin_visit_of_own_state(
      actor.actor_tasks, ActorTaskSlot::Primary, *task_id, [&](actor_task_dispatcher::ActorTaskRuntime& runtime) {
        auto& task = *runtime.template get_if<F>();
        // The clock counts this step before the mover runs, so the lifetime test at the end of the
        // frame already includes it.
        actor_task_owner::advance_task_clock(task.elapsed_ms, step_micros);
        (void)shared_retarget_mover::stage_shared_retarget_callback(task.private_state, actor_position_raw, random);
        lifetime_ms = lifetime(task);
        // Both values leave as copies. The lifetime test can then be made after the mover, without
        // looking the task up again.
        return std::pair{task.elapsed_ms, task.private_state};
      });
  // A refused visit, such as one on a task already in its callback, has not run the lambda: clock,
  // target and generator are as they were.
  if (!opened) return std::unexpected(NativeGroundActorBlock::graph());
  return SharedRetargetVisit{*task_id, lifetime_ms, opened->first, opened->second};
}

}  // namespace

std::expected<std::optional<SharedRetargetVisit>, NativeGroundActorBlock> open_shared_retarget_visit(
    entity::Entity& actor, std::uint32_t step_micros, qel_formats::world_random::WorldRandom& random) {
  return open_wander_visit<SHARED_RETARGET_FAMILY>(actor, step_micros, random,
                                                   [](const SharedRetargetTaskState& t) { return t.lifetime_ms; });
}

std::expected<std::optional<SharedRetargetVisit>, NativeGroundActorBlock> open_defecate_wander_visit(
    entity::Entity& actor, std::uint32_t step_micros, qel_formats::world_random::WorldRandom& random) {
  // The wander is over from 2001 ms on: strictly past 2000.
  return open_wander_visit<ActorTaskRuntimeFamily::DefecateMorbexWander>(
      actor, step_micros, random, [](const DefecateMorbexWanderTaskState&) { return std::uint32_t{2000}; });
}

PrimaryStepResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                    const NativeGroundStepInput& input, world_fx::WorldFx& world_fx) {
  auto opened = open_shared_retarget_visit(actor, input.step_micros, world_fx.random);
  if (!opened) return std::unexpected(opened.error());
  // An empty slot is a success that asks for no new behaviour, and it must be caught before the
  // visit is dereferenced.
  if (!*opened) return false;
  SharedRetargetVisit& visit = **opened;
  const mover::GroundMoverResult moved = detail::move_within_visit<SHARED_RETARGET_FAMILY>(
      profile, actor, visit.task_id, visit.working, opened_task_mover_input(input), world_fx);
  // The visit is already finished at this point, also when the mover refused, so returning the
  // error leaves no visit open.
  if (!moved) return std::unexpected(moved.error());
  // Either reason is enough to choose again: the lifetime has passed, or the mover itself returned
  // false. With a lifetime of 1000 ms, a clock going from 980 to 1000 goes on, and one going from
  // 981 to 1001 reselects.
  return visit.lifetime_passed() || !*moved;
}

}  // namespace qel_game::native_ground_actor::live
