#pragma once

// The two seams around play: the frame end of a successful load (the next
// state, the last loading-card frame, the world-start glide) and the head of
// every `Playing` frame (the glide's frames, a pending world exit, a return
// to the front end), before the gameplay frame proper runs.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/load_completion.hpp"

namespace qel_game {

inline constexpr std::uint32_t NO_WORLD_EXIT = 6;
// The card's time when no loading-card timer runs for it.
inline constexpr std::uint32_t UNTIMED_LAST_CARD_US = 7800;

// A world exit the gameplay asked for: its kind (6: none) and its record.
struct PendingWorldExit {
  std::uint32_t kind = NO_WORLD_EXIT;
  std::array<std::uint32_t, 2> words{NO_WORLD_EXIT, NO_WORLD_EXIT};
  std::uint32_t exit_word = 0;
  std::uint64_t word_a = 0;
  std::uint32_t world_number = 0;
  std::uint64_t word_b = 0;
  friend constexpr bool operator==(const PendingWorldExit&, const PendingWorldExit&) = default;
};

// What the loop keeps across these seams.
struct PlayingSeams {
  bool glide_running = false;
  bool camera_reset_request = false;
  PendingWorldExit world_exit;
  bool return_request = false;
};

class PlayingSeamServices {
 public:
  virtual ~PlayingSeamServices() = default;
  // The frame end of a load.
  // A pending card shell, if any, goes into its hand-off presentation, is
  // advanced by 125000 µs and becomes the card shell.
  virtual void take_pending_card_shell() = 0;
  // The armed loading-card timer's callback time; none when no timer is armed.
  virtual std::optional<std::uint32_t> wait_for_card_callback() = 0;
  // Advances the card's host (the opening stage's shell when `stage_hosts`,
  // else the card shell) by `card_us`, adds it to the card clock and draws the card.
  virtual void draw_last_card(std::uint32_t card_us, bool stage_hosts) = 0;
  // Whether a network game runs or a closing scene exists.
  virtual bool network_or_closing_scene() const = 0;
  virtual std::optional<std::uint64_t> player_position_raw() const = 0;
  virtual std::optional<LoadedWorld> last_loaded_world() const = 0;
  virtual void start_eye_after_load(const SceneCameraProxy& proxy) = 0;
  // Advances the glide; true when it has ended (its eye is then final).
  virtual bool visit_glide(std::uint64_t player_position_raw, std::uint32_t frame_step_us) = 0;
  // The glide's eye becomes the chase camera's starting eye, and the front
  // end's camera looks from it.
  virtual void chase_from_glide_eye() = 0;
  // Crash-log phase "the frame", the frame pump re-based, the load's leftovers released.
  virtual void close_load() = 0;
  // Clears the once-per-load report flag and the other per-load flags.
  virtual void clear_load_flags() = 0;

  // The playing frame.
  // Passes a new window size to the renderer and re-applies the projection.
  virtual void resize(std::int32_t width, std::int32_t height) = 0;
  virtual void hold_key(std::int32_t key, bool pressed) = 0;
  virtual void release_held_input() = 0;
  // Glide frame steps 3 to 6: the full-frame sprite, the card shell's update,
  // the opening eye's advance, the glide world's effects and particles.
  virtual void advance_glide_world(const LoopValues& values) = 0;
  // Glide frame step 8: the world through the glide's viewport, the card
  // shell's overlay, audio and the present.
  virtual void present_glide_frame() = 0;

  // The world exit.
  virtual void stop_sounds() = 0;
  // The closing scene's camera record (the scene dropped); none without one.
  virtual std::optional<LastSceneCamera> take_closing_scene_camera() = 0;
  virtual LastSceneCamera last_scene_camera() const = 0;
  virtual void set_opening_camera_eye(const SceneCameraProxy& eye) = 0;
  virtual game_state::MenuShell new_post_intro_shell() = 0;
};

// The frame end after a successful load: installs `next` and starts the glide.
FrameEnd finish_load_frame(GameState next, GameState& state, PlayingSeams& seams, PlayingSeamServices& services,
                           LoopValues& values);

// What the head of a `Playing` frame decided.
enum class PlayingHead : std::uint8_t {
  Gameplay,  // the gameplay frame runs now
  Done,      // the head took the frame; it ends with `end`
};
struct PlayingHeadResult {
  PlayingHead head = PlayingHead::Gameplay;
  FrameEnd end = FrameEnd::Short;
};

// Opens the closing-scene leg of the pending world exit at once: the eye from
// the scene slot (or the player), the held input released, a new post-intro
// shell, and the game clock restarted. The pending world exit is cleared.
PlayingHeadResult open_closing_scene_leg(GameState& state, PlayingSeams& seams, PlayingSeamServices& services,
                                         LoopValues& values);

PlayingHeadResult playing_frame_head(const FrameInput& input, GameState& state, PlayingSeams& seams,
                                     PlayingSeamServices& services, LoopValues& values);

}  // namespace qel_game
