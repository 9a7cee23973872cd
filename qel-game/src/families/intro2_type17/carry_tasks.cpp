/*
 * Connects a type-17 frame to the ground actors' shared carry code. Each call packs the frame's
 * values into the shared input, runs the shared step and turns a failure into this type's own
 * block. The carry step and the capture root go through steps_of, so a frame that names other
 * steps redirects both, while acquisition goes to the shipped neighbours directly. A true result
 * from tick_primary tells the caller to run capture_root next.
 */
#include "qel_game/families/intro2_type17/carry_tasks.hpp"

#include <utility>

#include "qel_game/families/common/native_ground_actor/neighbours.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::carry_tasks {

namespace {

// The block is moved into the container held by CaptureTask, so the caller's copy must not be read
// afterwards.
Intro2Type17Block carry_block(native_ground_actor::CaptureTaskBlock block) {
  type17_block::CaptureTask boxed;
  boxed.boxed.push_back(std::move(block));
  return {std::move(boxed)};
}

}  // namespace

// Returns a reference in both cases, so steps named by a frame must outlive its use.
NativeGroundFrameSteps& steps_of(const Type17Frame& frame) {
  return frame.steps != nullptr ? *frame.steps : native_ground_actor::live::shipped_frame_steps();
}

bool carrying_variant(const Type17Frame& frame, const entity::Entity& actor) {
  return steps_of(frame).carrying_variant(actor);
}

std::expected<bool, Intro2Type17Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                    const mover::Intro2Type17TickContext& context,
                                                    const Type17Frame& frame, world_fx::WorldFx& world) {
  // Two clocks meet here: the step length comes from the mover's context, the elapsed time from
  // the frame. Swapping them would still compile.
  const native_ground_actor::live::CarryStepInput input{.metadata = context.metadata,
                                                        .terrain = context.terrain,
                                                        .step_micros = context.elapsed_micros,
                                                        .elapsed_micros = frame.frame_micros,
                                                        .draw = context.mover_mode,
                                                        .wave_clock = frame.tick};
  native_ground_actor::live::CarryStepResult carried = steps_of(frame).carry_step(manager, id, input, world);
  if (!carried) return std::unexpected(carry_block(std::move(carried.error())));
  // A plain false is a successful frame with the carry still running, not a failure.
  return *carried;
}

std::expected<std::optional<Intro2CommonDyingOwner>, Intro2Type17Block> capture_root(entity::EntityManager& manager,
                                                                                    std::uint32_t id,
                                                                                    const Type17Frame& frame) {
  const native_ground_actor::CaptureRootContext context{.task_custody = frame.capture_custody,
                                                        .resource_cache = frame.resources,
                                                        .world_fx = frame.world,
                                                        .scheduler_record = nullptr,
                                                        .word64 = 0,
                                                        .word16 = 0,
                                                        .game_tick = frame.tick,
                                                        .flag = true};
  // The false argument is what makes this root unforced. An empty optional in a successful result
  // means no dying owner was handed back.
  native_ground_actor::live::CaptureRootResult root = steps_of(frame).capture_root(manager, id, false, context);
  if (!root) return std::unexpected(Intro2Type17Block{type17_block::Capture{root.error()}});
  return std::move(*root);
}

Type17Result acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world) {
  // The sense is reversed compared with the calls above: a value here is the failure, and an empty
  // optional is success.
  std::optional<native_ground_actor::CaptureTaskBlock> failed =
      native_ground_actor::shipped_ground_behavior_neighbours().carry_tasks_acquire(manager, id, world);
  if (failed) return std::unexpected(carry_block(std::move(*failed)));
  return {};
}

}  // namespace qel_game::intro2_type17::carry_tasks
