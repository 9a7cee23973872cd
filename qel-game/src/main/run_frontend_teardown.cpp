/*
 * Takes a run apart in separate steps and puts the front end's menu in its place. The steps work
 * on one shared RunContext, and its session, sound and music are tested before use because a run
 * can be without them. Two steps hand back a camera eye, and taking it also ends its source. A
 * prepared shell waits in shell_ until enter_menu moves it into the state.
 */
#include "qel_game/main/run_frontend_teardown.hpp"

#include <utility>

#include "qel_game/families/common/world_radar_retirement.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game {

void RunFrontendTeardown::drop_overlay_shell() { run_.play.handoff = {}; }

bool RunFrontendTeardown::close_network_game() {
  // When close_game reports false, the network settings below stay untouched.
  if (!run_.network.close_game()) return false;
  run_.fx->set_network_sends(false);
  // A copy that left its host's game follows no host in the worlds it plays next.
  run_.fx->network_client = false;
  run_.play.gameplay.step.network_play = false;
  if (run_.session) run_.session->cache().set_network_cell_journal(std::nullopt);
  return true;
}

void RunFrontendTeardown::drop_card_shell() { run_.loading.card_shell.reset(); }

std::optional<FrontendCameraEye> RunFrontendTeardown::take_closing_scene_eye() {
  // The slot is emptied as it is read, so a second call finds nothing.
  auto slot = std::exchange(run_.play.scene_slot, std::nullopt);
  if (!slot) return std::nullopt;
  const LastSceneCamera camera = scene_camera_record(*slot);
  return FrontendCameraEye{camera.position[0], camera.position[1], camera.position[2], camera.heading,
                           slot->proxy.value};
}

std::optional<FrontendCameraEye> RunFrontendTeardown::end_world_start_glide() {
  // Clearing the flag ends the glide, so its eye is returned once and a repeated call gives
  // nullopt.
  if (!std::exchange(run_.play.seams.glide_running, false)) return std::nullopt;
  const auto& glide = run_.play.glide;
  return FrontendCameraEye{glide.eye[0], glide.eye[1], glide.eye[2], glide.heading, 0.0f};
}

void RunFrontendTeardown::release_held_input() { run_.menu_memory.held_keys.clear(); }

void RunFrontendTeardown::drop_world() {
  run_.play.radar.reset();
  // The world's radars take their coverage back before their store goes.
  if (run_.session) {
    world_radar_retirement::retire_world_radars(run_.loading.entities ? &*run_.loading.entities : nullptr,
                                                run_.session->cache(), *run_.fx);
  }
  run_.loading.entities.reset();
}

void RunFrontendTeardown::clear_scheduler() {
  run_.play.scheduler.clear_after_manager_reset();
  run_.play.notifications = {};
  run_.play.census = {};
}

void reset_carried_player_records(RunContext& run) {
  run.play.player = {};
  // The weapons are refilled from fresh_inventory, unlike the player record, which goes back to
  // its defaults.
  run.play.weapons = weapon_inventory::fresh_inventory();
}

void RunFrontendTeardown::reset_carried_player_records() { qel_game::reset_carried_player_records(run_); }

void RunFrontendTeardown::drop_session_choices() {
  run_.play.continue_save.reset();
  run_.play.pending_card_shell.reset();
}

void RunFrontendTeardown::stop_sounds() {
  if (run_.sound) run_.sound->stop_all();
}

void RunFrontendTeardown::clear_level_effects() {
  run_.loading.world.loaded_level.reset();
  run_.play.radar.reset();
  run_.fx->clear();
}

void RunFrontendTeardown::unload_level_and_music() {
  if (run_.session) run_.session->cache().unload_level();
  if (run_.music) run_.music->stop();
}

void RunFrontendTeardown::create_frontend_shell() { shell_.emplace(new_frontend_shell(run_, true)); }

void RunFrontendTeardown::advance_world_random(std::uint32_t steps) {
  // The values are thrown away; what counts is that later draws come from further on in the
  // sequence, by the given number of steps.
  for (std::uint32_t i = 0; i < steps; ++i) run_.fx->random.next();
}

void RunFrontendTeardown::hand_over_card() { frontend_.hand_over_card(clock_.fixed()); }

void RunFrontendTeardown::enter_menu() {
  // Covers the case that create_frontend_shell has not run since the last menu was entered.
  if (!shell_) shell_.emplace(new_frontend_shell(run_, true));
  run_.state.value = GameState::Menu{std::move(*shell_)};
  // A moved-from optional still counts as filled; without the reset the next enter_menu would skip
  // building a shell and use the emptied one.
  shell_.reset();
}

void RunFrontendTeardown::reset_frontend_timing() {
  clock_.pump().rebase();
  // This resets glide_running as well, so end_world_start_glide has to run earlier if its eye is
  // wanted.
  run_.play.seams = {};
  frontend_.restart_idle();
}

void RunFrontendTeardown::set_frontend_eye(const FrontendCameraEye& eye) {
  // Only the position is handed on here; the eye's heading and last value are not used.
  run_.frontend_camera.look_from({eye.x, eye.y, eye.z});
}

}  // namespace qel_game
