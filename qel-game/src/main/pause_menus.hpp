#pragma once

// What stops play before a `Playing` frame simulates anything: the window
// closing, the leave request, a pause key or the window losing its focus,
// and the full-screen map. A single-player game is frozen under the pause
// menu in `Paused`; a network game cannot be frozen, so its pause menu and
// its suspended screen lie over the running world in an overlay shell. Also
// the work of the `Paused` state around the shared menu frame: focus changes,
// the return to play and the leave. What these steps do to the run goes
// through `PauseServices`, so that the rules can be checked on their own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/flow/gameplay_interruption.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/game_state.hpp"

namespace qel_game::pause_menus {

using game_state::MenuCommand;
using game_state::MenuShell;

// The primary weapon stays silent this long after play resumes under a menu.
inline constexpr std::uint32_t FIRE_HOLD_OFF_US = 500000;
inline constexpr std::uint32_t LEAVE_SOUND = 3;
inline constexpr std::int32_t MAP_KEY = 109;
inline constexpr std::uint8_t PAD_MAP_OPEN = 6;
inline constexpr std::uint8_t PAD_MAP_CLOSE = 7;
// The suspended screen's kinds: over a running network game, and over a frozen one.
inline constexpr std::uint32_t NETWORK_SUSPENDED = 1;
inline constexpr std::uint32_t SINGLE_PLAYER_SUSPENDED = 3;

// The closing fly-out of an overlay shell refused to show the suspended screen.
inline constexpr const char* SUSPEND_REFUSED_MESSAGE =
    "Pause: the window went inactive during the pause      menu's closing fly-out; retail's stall with no screen is "
    "blocked and play resumes";

// A network game's menu over the running world, with its own Shift state.
struct NetworkOverlay {
  MenuShell shell;
  bool shift_held = false;
};

// What the checks keep from frame to frame.
struct PauseMemory {
  // Set by Shift+Escape in the closing scene; the next check leaves the game.
  bool leave_request = false;
  // A pause, a suspension or the map holds the world's audio.
  bool world_audio_suspended = false;
  bool redraw_paused_scene = false;
  // The keys held as the map's frames see them.
  std::vector<std::int32_t> map_held_keys;
  std::optional<NetworkOverlay> overlay;
};

// What stopping and resuming play does to the run.
class PauseServices {
 public:
  virtual ~PauseServices() = default;
  virtual bool network_game() const = 0;
  // A level is loaded and its entity store exists.
  virtual bool level_running() const = 0;
  // In play's held-key set.
  virtual bool key_held(std::int32_t key) const = 0;
  virtual game_state::MenuCtx menu_ctx() const = 0;

  virtual void play_global_sound(std::uint32_t sound) = 0;
  virtual void pause_music() = 0;
  virtual void reapply_music_gate() = 0;
  virtual void suspend_world_audio() = 0;
  // Clears the held keys and pad buttons of play.
  virtual void release_held_input() = 0;
  virtual void set_fire_hold_off(std::uint32_t us) = 0;
  virtual void forget_campaign_checkpoint() = 0;
  // Takes the campaign move the world-complete flow chose, as the load it starts.
  virtual std::optional<GameState::Loading> take_campaign_move() = 0;

  // The full-screen map's status; none while the level's map resources are missing.
  virtual gameplay_radar::MapAnimation* map() = 0;
  // The map drawn over the frozen world, or the frame begun and cleared to black.
  virtual void draw_map() = 0;
  virtual void clear_frame() = 0;
  virtual void present() = 0;

  // The world frozen as the last frame left it, the backdrop captured.
  virtual void freeze_world() = 0;
  // A fresh shell: the pause menu without the save row, or the suspended
  // screen of `suspended_kind`; the network pause menu for the overlay.
  virtual MenuShell new_pause_menu() = 0;
  virtual MenuShell new_network_pause_menu() = 0;
  virtual MenuShell new_suspended(std::uint32_t suspended_kind) = 0;
  // The cheat rows the run's cheat flags enable.
  virtual void apply_cheat_enables(MenuShell& shell) = 0;

  // The overlay shell's frame.
  virtual std::expected<void, std::string> save_settings() = 0;
  // The setting applied with `music_held` (a pause or the map holds the
  // world's audio); true when it touched the display.
  virtual bool apply_setting(MenuShell& shell, const game_state::menu_command::ChangeSetting& change,
                             bool music_held) = 0;
  virtual void update_shell(MenuShell& shell, std::uint32_t frame_step_us) = 0;

  // The scene after the last world. A run that never plays it keeps these.
  virtual bool closing_scene_runs() const { return false; }
  // Its camera has reached its last stage, so the scene can end on its own.
  virtual bool closing_scene_in_last_stage() const { return false; }
  // Asks the scene to end on its own: the full-frame sprite, then the world's end.
  virtual void finish_closing_scene() {}
};

// The interruption of this frame: a pause, or nothing, in a frame that lost
// the focus suspends the game.
GameplayInterruption interruption_code(bool leave_request, const FrameInput& input);

enum class PlayingCheck : std::uint8_t {
  Gameplay,  // the gameplay step follows
  // The gameplay step follows without the frame's pad actions: a menu over
  // the running world or the closing scene used them up.
  GameplayWithoutPad,
  FrameDone,  // the map took the frame, or play stopped under a menu
  Quit,       // the frame loop ends
};

// Everything before the gameplay step of a `Playing` frame.
PlayingCheck playing_checks(const FrameInput& input, std::uint32_t frame_step_us, GameState& state, PauseMemory& memory,
                            PauseServices& services);

// How a `Paused` frame's own work ends.
enum class PausedEnd : std::uint8_t { Stays, Resumed, Left };

// Focus changes while the pause menu or the suspended screen is the root.
void paused_focus(MenuShell& shell, const FrameInput& input, PauseServices& services);

// After the shell's update: a finished closing fly-out or the resume command
// returns to play (or starts the pending campaign move); the leave command
// returns to the front end.
PausedEnd finish_paused_frame(GameState& state, bool resume_command, bool leave_command, PauseMemory& memory,
                              PauseServices& services);

// A setting changed in the `Paused` menu; a change that touched the display
// has the frozen world drawn again for the backdrop.
void change_paused_setting(MenuShell& shell, const game_state::menu_command::ChangeSetting& change, PauseMemory& memory,
                           PauseServices& services);

// Play's operations that the pause menu's cheats hand the frozen world.
class PlayCheats {
 public:
  virtual ~PlayCheats() = default;
  // One cheat operation word: the payload's amount above its selector byte.
  virtual void apply_operation(std::uint32_t word) = 0;
  virtual void all_weapons() = 0;
  // True when the world's terrain changed; the block reason when it may not complete.
  virtual std::expected<bool, std::string> complete_this_world() = 0;
  virtual void invalidate_terrain_cache() = 0;
};

// The frozen game as the pause menu's cheats see it.
struct PausedCheatWorld {
  bool entity_store = false;
  bool player_exists = false;
  bool player_alive = false;
  std::uint32_t& cheat_flags;
  std::span<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> world_flags;
  PlayCheats& play;
};

// The cheat bits that enable the Cargo menu's item cheats and the Weapons
// menu's "All weapons".
inline constexpr unsigned ITEM_CHEATS_BIT = 3;
inline constexpr unsigned ALL_WEAPONS_BIT = 1;

// The pause menu's cheat. The world skip clears the held input and leaves
// `cheat_skip_world` for the level-end checks of the next gameplay step; true
// when play resumes for it. The others act on `world` as their cheat bits
// and the player allow.
bool paused_cheat(const game_state::menu_command::Cheat& cheat, std::optional<std::uint32_t>& cheat_skip_world,
                  PausedCheatWorld& world, PauseServices& services);

}  // namespace qel_game::pause_menus
