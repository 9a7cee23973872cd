/*
 * Runs one gameplay step over the run's world and returns how it ended. It first settles what the
 * memory keeps between frames, then gathers references and pointers to the world into a
 * WorldPasses object that lives for this call only, and hands that to run_gameplay_step. What must
 * last from frame to frame therefore belongs in GameplayFrameMemory, not in the passes object. The
 * memory's later subsystems must be set before the call, because they are dereferenced without a
 * check.
 */
#include "qel_game/main/gameplay_frame/run_frame.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::gameplay_frame {

GameplayStepResult run_gameplay_frame(GameplayFrameMemory& memory, const RunWorld& world, LoopValues& values,
                                      const FrameInput& input) {
  // This has to come first: both enter_level and the world built below dereference the optional
  // store.
  if (!world.entities) qel_core::fatal_stop("the Playing state has an entity store");
  // The network passes' memory is replaced by a fresh one only when enter_level returns true; on
  // other frames it carries over.
  if (enter_level(memory, *world.entities, world.level)) memory.passes.network = {};
  // Copied on every frame, not just on entering a level, so the step follows the world's present
  // value.
  memory.step.network_play = world.network_play;
  // Designated initialisers must keep the order in which GameplayWorld declares its members, so a
  // new entry has to go in at its declared place.
  WorldPasses passes(GameplayWorld{.entities = &*world.entities,
                                   .scheduler = world.scheduler,
                                   .fx = world.fx,
                                   .cache = world.cache,
                                   .static_damage = memory.later->static_damage(),
                                   .notifications = world.notifications,
                                   .camera = world.camera,
                                   .renderer = world.renderer,
                                   .terrain_frames = world.terrain_frames,
                                   .player_dead = world.player_dead,
                                   .status = world.status,
                                   .values = values,
                                   .step = memory.step,
                                   .input = input,
                                   .craft = world.craft,
                                   .inventory = world.inventory,
                                   .targetter_overlay = world.targetter_overlay,
                                   .chase = world.chase,
                                   .camera_reset_request = world.camera_reset_request,
                                   .active_camera = world.active_camera,
                                   .craft_settings = world.craft_settings,
                                   .sound = world.sound,
                                   .world_audio_muted = world.world_audio_muted,
                                   .pad_held_keys = &input.pad_held_keys,
                                   .vtol_trace = world.vtol_trace,
                                   .verbose = world.verbose,
                                   .level_end = world.level_end,
                                   .families = nullptr,
                                   .scene = world.scene,
                                   .scene_eye = world.scene_eye,
                                   .network = world.network,
                                   .default_player_model = world.default_player_model},
                     memory.passes, *memory.later);
  const GameplayStepResult result = run_gameplay_step(memory.step, values, world.notifications, passes, memory.policy);
  // A skip request lasts for one step. It is cleared only after the step has had its chance to
  // read it, which is why the result is held in a local first.
  memory.step.cheat_skip_world.reset();
  return result;
}

}  // namespace qel_game::gameplay_frame
