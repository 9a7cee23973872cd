#pragma once

// The one-frame return to the front end: a level and any network session are
// torn down in a fixed order, the run's carried-over records go back to a new
// game's, and the front end's menu opens with a fresh captured frame. The
// frame draws nothing and ends without the debug panel's refresh.

#include <cstdint>
#include <optional>

#include "qel_game/main/frame_loop.hpp"

namespace qel_game {

// Where the front end's camera looks from: raw position words, heading word
// and the float the scene cameras carry.
struct FrontendCameraEye {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t z = 0;
  std::uint16_t heading = 0;
  float value = 0.0f;
  friend constexpr bool operator==(const FrontendCameraEye&, const FrontendCameraEye&) = default;
};

// What the tear-down does to the run, one operation per piece of the run it
// releases or resets.
class FrontendTeardown {
 public:
  virtual ~FrontendTeardown() = default;
  virtual void drop_overlay_shell() = 0;
  // Takes the network game out and closes it, switches the world effects'
  // network sends off, clears the loop's network-play flag and removes the
  // cache's network cell journal. False when no network game exists.
  virtual bool close_network_game() = 0;
  virtual void drop_card_shell() = 0;
  // The closing scene's camera record, the scene dropped; none without a scene.
  virtual std::optional<FrontendCameraEye> take_closing_scene_eye() = 0;
  // The glide's eye, the glide ended; none while no glide runs.
  virtual std::optional<FrontendCameraEye> end_world_start_glide() = 0;
  virtual void set_frontend_eye(const FrontendCameraEye& eye) = 0;
  // Stops every sound of the mixer, when there is one, and resets the world
  // audio's voice slots after the stop.
  virtual void stop_sounds() = 0;
  // Retires the world's radars, drops the entity store and empties the
  // gameplay overlay frame.
  virtual void drop_world() = 0;
  // Clears the scheduler after the store's reset and empties the per-level id sets.
  virtual void clear_scheduler() = 0;
  // Clears the level flag, drops the gameplay radar, clears the world effects
  // and the per-level counters.
  virtual void clear_level_effects() = 0;
  virtual void renew_static_damage_scheduler() = 0;
  virtual void release_held_input() = 0;
  // The timer record stopped, a fresh carried player record, the craft
  // settings' defaults, cheat flags and per-level counters cleared.
  virtual void reset_carried_player_records() = 0;
  // No session save row; the continue-save and the pending card shell dropped.
  virtual void drop_session_choices() = 0;
  // Unloads the level from the cache and stops the music, when a player exists.
  virtual void unload_level_and_music() = 0;
  // Creates the front-end shell (not the first time) and keeps it for the new state.
  virtual void create_frontend_shell() = 0;
  virtual void advance_world_random(std::uint32_t steps) = 0;
  // Captures the presented frame and, unless the step is fixed, arms the
  // loading-card timer; both are kept for the menu's frame.
  virtual void hand_over_card() = 0;
  // The state becomes `Menu` with the shell made above.
  virtual void enter_menu() = 0;
  // Re-bases the frame pump; the front end's idle choice becomes none and its
  // second idle timer takes the first one's value; the return request, the
  // attract start, the once-per-load report and the other per-level flags clear.
  virtual void reset_frontend_timing() = 0;
};

// Runs the tear-down in its order and takes the short frame end.
FrameEnd return_to_frontend(FrontendTeardown& teardown, LoopValues& values);

}  // namespace qel_game
