#include "qel_game/main/frontend_return.hpp"

#include <cstdio>

#include "qel_core/verbose.hpp"

namespace qel_game {

FrameEnd return_to_frontend(FrontendTeardown& teardown, LoopValues& values) {
  teardown.drop_overlay_shell();
  // The session goes first, so that no peer hears of the tear-down below.
  teardown.close_network_game();
  teardown.drop_card_shell();
  std::optional<FrontendCameraEye> eye = teardown.take_closing_scene_eye();
  if (!eye) eye = teardown.end_world_start_glide();
  if (eye) teardown.set_frontend_eye(*eye);
  if (qel_core::verbose()) std::fputs("Returning to menu...\n", stderr);
  teardown.stop_sounds();
  teardown.drop_world();
  teardown.clear_scheduler();
  teardown.clear_level_effects();
  teardown.renew_static_damage_scheduler();
  teardown.release_held_input();
  teardown.reset_carried_player_records();
  teardown.drop_session_choices();
  teardown.unload_level_and_music();
  teardown.create_frontend_shell();
  // A return before the front end's first frame ever ran makes that frame's
  // two draws from the generator here, so that the run draws them all the same.
  if (values.first_menu_frame) teardown.advance_world_random(2);
  teardown.hand_over_card();
  teardown.enter_menu();
  teardown.reset_frontend_timing();
  values.reset_game_clock();
  values.first_menu_frame = false;
  return FrameEnd::Short;
}

}  // namespace qel_game
