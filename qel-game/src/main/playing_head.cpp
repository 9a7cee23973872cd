/*
 * Decides what a frame of the playing state does before gameplay, and finishes the frame in which
 * a load ends. The end of a load may start a camera glide; while it runs, the frame head spends
 * its frames on it. After that a pending world exit or a return request changes the state, and
 * otherwise the frame goes on to gameplay. PlayingSeams holds the requests and flags that carry
 * over between frames, and the services do the work on world, camera and sound.
 */
#include "qel_game/main/playing_head.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"

namespace qel_game {

namespace {

// The chase camera takes over from where the glide's eye stands, and the reset request is left for
// a later reader.
void end_glide(PlayingSeams& seams, PlayingSeamServices& services) {
  seams.glide_running = false;
  services.chase_from_glide_eye();
  seams.camera_reset_request = true;
}

// The kind alone marks an exit as pending, and it must be cleared once handled or the next frame
// would leave again.
void clear_world_exit(PlayingSeams& seams) {
  seams.world_exit.kind = NO_WORLD_EXIT;
  seams.world_exit.words = {NO_WORLD_EXIT, NO_WORLD_EXIT};
}

// Starts the glide from the player, when the new state plays a world of ours
// that has a player.
void start_glide(const GameState& state, PlayingSeams& seams, PlayingSeamServices& services, const LoopValues& values) {
  if (!state.is<GameState::Playing>() || services.network_or_closing_scene()) return;
  const auto player = services.player_position_raw();
  if (!player) return;
  const auto world = services.last_loaded_world();
  if (!world) return;
  // The eye has to be placed before the first visit, which moves the glide on from it.
  services.start_eye_after_load(place_camera_proxy(position_words(*player), 0, *world));
  // The glide can be over on its first visit; then the running flag must stay off and the camera
  // is handed over at once.
  if (services.visit_glide(*player, values.frame_step_us)) {
    end_glide(seams, services);
  } else {
    seams.glide_running = true;
  }
}

// The player's position is read before the clock and the world advance, so the glide uses the
// position from the start of the frame. Quit returns at once, and events after it in the list are
// dropped.
PlayingHeadResult glide_frame(const FrameInput& input, PlayingSeams& seams, PlayingSeamServices& services,
                              LoopValues& values) {
  for (const auto& event : input.events) {
    if (std::holds_alternative<qel_render::window::WindowInput::Quit>(event.value)) {
      return {PlayingHead::Done, FrameEnd::Quit};
    }
    if (const auto* down = std::get_if<qel_render::window::WindowInput::KeyDown>(&event.value)) {
      services.hold_key(down->key, true);
    } else if (const auto* up = std::get_if<qel_render::window::WindowInput::KeyUp>(&event.value)) {
      services.hold_key(up->key, false);
    } else if (std::holds_alternative<qel_render::window::WindowInput::FocusLost>(event.value)) {
      services.release_held_input();
    }
  }
  const auto player = services.player_position_raw();
  values.advance_game_clock();
  services.advance_glide_world(values);
  // Without a player the glide ends and isn't visited, as there is no position to pass.
  if (!player || services.visit_glide(*player, values.frame_step_us)) {
    end_glide(seams, services);  // this frame presents nothing
  } else {
    services.present_glide_frame();
  }
  return {PlayingHead::Done, FrameEnd::Short};
}

PlayingHeadResult world_exit(GameState& state, PlayingSeams& seams, PlayingSeamServices& services, LoopValues& values) {
  const std::uint32_t kind = seams.world_exit.kind;
  const bool leaves_for_a_leg = kind == 3 || kind == 4 || kind == 5;
  if (leaves_for_a_leg) services.stop_sounds();

  SceneCameraProxy eye;
  // A closing scene's camera comes first for any kind of exit. Without one, kinds 3 and 4 use the
  // last scene camera; the others, 5 included, build the eye from the player and need both a
  // player and a loaded world.
  if (const auto scene = services.take_closing_scene_camera()) {
    eye.position = scene->position;
    eye.heading = scene->heading;
  } else if (kind == 3 || kind == 4) {
    const LastSceneCamera last = services.last_scene_camera();
    eye.position = last.position;
    eye.heading = last.heading;
  } else {
    const auto player = services.player_position_raw();
    if (!player) qel_core::fatal_stop("Replay this World and phase-5 exits leave worlds with a player");
    const auto world = services.last_loaded_world();
    if (!world) qel_core::fatal_stop("a world left through an exit is loaded");
    eye = place_camera_proxy(position_words(*player), 0, *world);
  }
  services.set_opening_camera_eye(eye);
  services.release_held_input();

  // A reference into the seams, so the exit may be cleared only after the new state has copied its
  // values.
  const PendingWorldExit& e = seams.world_exit;
  state.value = GameState::ClosingSceneLeg{
      services.new_post_intro_shell(), kind, e.words, e.exit_word, e.word_a, e.world_number, e.word_b};
  clear_world_exit(seams);
  values.game_clock_us = 0;
  return {PlayingHead::Done, FrameEnd::Short};
}

}  // namespace

// Unlike the frame head, this doesn't check that an exit is pending; the caller must have filled
// in seams.world_exit.
PlayingHeadResult open_closing_scene_leg(GameState& state, PlayingSeams& seams, PlayingSeamServices& services,
                                         LoopValues& values) {
  return world_exit(state, seams, services, values);
}

// The new state is installed first because the last card and the glide both depend on it.
FrameEnd finish_load_frame(GameState next, GameState& state, PlayingSeams& seams, PlayingSeamServices& services,
                           LoopValues& values) {
  state = std::move(next);
  services.take_pending_card_shell();

  const std::uint32_t card_us = services.wait_for_card_callback().value_or(UNTIMED_LAST_CARD_US);
  if (qel_core::verbose()) std::fputs(fmt::format("Loading card: final callback {} us\n", card_us).c_str(), stderr);
  const auto* opening = std::get_if<GameState::OpeningCinematic>(&state.value);
  services.draw_last_card(card_us, opening != nullptr && opening->stage.mode != 1);

  // Both flags are cleared before the glide starts, since start_glide may set either one: a glide
  // that ends on its first visit leaves a reset request that must survive.
  seams.glide_running = false;
  seams.camera_reset_request = false;
  start_glide(state, seams, services, values);

  services.close_load();
  clear_world_exit(seams);
  values.game_clock_us = 0;
  services.clear_load_flags();
  return FrameEnd::Normal;
}

// The order decides which request wins: a running glide holds back exits and returns, and an exit
// goes before a return. Resizes are handled ahead of all of them, so no branch misses one.
PlayingHeadResult playing_frame_head(const FrameInput& input, GameState& state, PlayingSeams& seams,
                                     PlayingSeamServices& services, LoopValues& values) {
  for (const auto& event : input.events) {
    if (const auto* resized = std::get_if<qel_render::window::WindowInput::Resized>(&event.value)) {
      services.resize(resized->width, resized->height);
    }
  }
  if (seams.glide_running) return glide_frame(input, seams, services, values);
  if (seams.world_exit.kind != NO_WORLD_EXIT) return world_exit(state, seams, services, values);
  if (seams.return_request) {
    seams.return_request = false;
    clear_world_exit(seams);
    state.value = GameState::ReturningToFrontend{};
    return {PlayingHead::Done, FrameEnd::Short};
  }
  return {PlayingHead::Gameplay, FrameEnd::Normal};
}

}  // namespace qel_game
