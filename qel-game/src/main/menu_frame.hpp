#pragma once

// The frame that the front end (`Menu`) and a frozen single-player game
// (`Paused`) share: the frame's keys and pad actions become menu keys for the
// menu shell, the automatic new game of a probe run feeds one select, and the
// commands the shell returns are carried out in order. What a command does to
// the run goes through a host, so that the frame's rules can be checked on
// their own.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/config.hpp"

namespace qel_game::menu_frame {

using game_state::MenuCommand;
using game_state::MenuCtx;
using game_state::MenuKey;
using game_state::MenuShell;

enum class MenuFrameKind : std::uint8_t { Menu, Paused };

// The key codes the menus read.
namespace keys {
inline constexpr std::int32_t BACKSPACE = 8;
inline constexpr std::int32_t RETURN = 13;
inline constexpr std::int32_t ESCAPE = 27;
inline constexpr std::int32_t SPACE = 32;
inline constexpr std::int32_t SEMICOLON = 59;
inline constexpr std::int32_t P = 112;
inline constexpr std::int32_t RIGHT = 0x4000004F;
inline constexpr std::int32_t LEFT = 0x40000050;
inline constexpr std::int32_t DOWN = 0x40000051;
inline constexpr std::int32_t UP = 0x40000052;
inline constexpr std::int32_t KEYPAD_ENTER = 0x40000058;
inline constexpr std::int32_t KEYPAD_1 = 0x40000059;
inline constexpr std::int32_t KEYPAD_2 = 0x4000005A;
inline constexpr std::int32_t KEYPAD_3 = 0x4000005B;
inline constexpr std::int32_t LEFT_SHIFT = 0x400000E1;
inline constexpr std::int32_t LEFT_ALT = 0x400000E2;
inline constexpr std::int32_t RIGHT_SHIFT = 0x400000E5;
inline constexpr std::int32_t RIGHT_ALT = 0x400000E6;
}  // namespace keys

// The network screens whose keys always go through the key mapping.
inline constexpr std::array<std::uint32_t, 4> NETWORK_SCREENS = {0x4c1198, 0x4c11d0, 0x4c10f0, 0x4c1160};
inline constexpr std::uint32_t IDLE_RESET_MS = 60000;
inline constexpr std::uint32_t WINDOW_MODE_SETTING = 6;
inline constexpr std::uint32_t LOADABLE_SLOT = 4;
inline constexpr std::uint32_t ACCEPTED_SOUND = 3;
inline constexpr std::uint32_t REFUSED_SOUND = 0;

// What the menu frame keeps from one frame to the next.
struct MenuFrameMemory {
  std::vector<std::int32_t> held_keys;
  std::array<std::uint32_t, 2> idle_timers{IDLE_RESET_MS, IDLE_RESET_MS};
  std::uint8_t host_world_digit = 0;  // 1 to 6 once typed
  bool host_world_typed = false;
  // The automatic new game: its tick while it is armed.
  std::optional<std::uint32_t> new_game_after_ticks;

  bool holds(std::int32_t key) const;
  void reset_idle() { idle_timers = {IDLE_RESET_MS, IDLE_RESET_MS}; }
};

// The state a front-end frame chose replaces the current one. A typed host
// world belongs to the load it chose: any other next state forgets it.
void enter_state_from_menu(MenuFrameMemory& memory, GameState& state, GameState::Value next);

// What reading the input needs of the run.
class MenuInputHost {
 public:
  virtual ~MenuInputHost() = default;
  virtual qel_render::config::WindowMode window_mode() const = 0;
  // Saves the settings, as the menus do before they go back a screen.
  virtual std::expected<void, std::string> save_settings() = 0;
  // The window's new size: the renderer and the world projection follow it.
  virtual void resize(std::int32_t width, std::int32_t height) = 0;
  // A key typed on the address entry screen; false when it goes on to the key
  // mapping (Escape, which backs out of the screen).
  virtual bool address_key(std::int32_t key) = 0;
};

struct MenuInputOutcome {
  std::vector<MenuCommand> commands;
  bool quit = false;
  bool redraw_paused_scene = false;
};

// At the first screen of the stack with no slot list open.
bool at_root_in_plain_navigation(const MenuShell& shell);

// The frame's window events, then its pad actions. A quit, or Escape with
// Shift held, ends the loop and drops the frame's commands.
MenuInputOutcome read_menu_input(MenuFrameKind kind, MenuShell& shell, const MenuCtx& ctx, MenuFrameMemory& memory,
                                 std::span<const WindowInput> events, std::span<const PadAction> pads,
                                 MenuInputHost& host);

// The automatic new game: in the front end, once the tick has reached the
// armed value while the shell is open, one select; then it is disarmed.
std::vector<MenuCommand> feed_new_game(MenuFrameKind kind, MenuShell& shell, const MenuCtx& ctx,
                                       MenuFrameMemory& memory, std::uint64_t tick);

// What the commands do to the run.
class MenuCommandHost {
 public:
  virtual ~MenuCommandHost() = default;
  virtual void play_sound(std::uint32_t sound) = 0;
  virtual void quit() = 0;
  virtual void resume() = 0;
  virtual void leave_game() = 0;
  virtual void load_slot(std::uint64_t slot) = 0;
  virtual void save_checkpoint(std::uint64_t slot) = 0;
  virtual void change_setting(const game_state::menu_command::ChangeSetting& change) = 0;
  virtual void cheat(const game_state::menu_command::Cheat& cheat) = 0;
  virtual void replay_world() = 0;
  virtual void edit_address() = 0;
  virtual void host_session() = 0;
  virtual void join_session(std::uint64_t row) = 0;
};

// Carries the commands out in order. Resume, leaving the game and replaying
// the world belong to a paused game; the front end ignores them.
void dispatch_menu_commands(std::span<const MenuCommand> commands, MenuFrameKind kind, MenuCommandHost& host);

// --- cheats ------------------------------------------------------------------

// The item cheat that a hold cheat of `kind` (1 or 2) gives on a level of
// `level_class`; none for a class out of range.
std::optional<std::uint16_t> hold_cheat_code(std::uint32_t kind, std::uint32_t level_class);

// What the menu's cheats change in a paused game.
class CheatHost {
 public:
  virtual ~CheatHost() = default;
  virtual bool has_entity_store() const = 0;
  virtual std::uint32_t level_class() const = 0;
  virtual bool item_cheats_enabled() const = 0;
  virtual bool all_weapons_enabled() const = 0;
  virtual bool player_exists() const = 0;
  virtual bool player_alive() const = 0;
  virtual void play_sound(std::uint32_t sound) = 0;
  // One cheat operation word: the payload's amount above its selector byte.
  virtual void apply_operation(std::uint32_t word) = 0;
  virtual void all_weapons() = 0;
  // True when the world's terrain changed; the block reason when it may not complete.
  virtual std::expected<bool, std::string> complete_this_world() = 0;
  virtual void invalidate_terrain_cache() = 0;
  // The campaign's flag word of every world (bit 0: completed).
  virtual std::span<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> world_flags() = 0;
  virtual std::uint32_t& cheat_flags() = 0;
  // Clears held keys and pad buttons and leaves for `Playing` with the skip pending.
  virtual void skip_to_world(std::uint32_t world) = 0;
};

// One `Cheat` command of a paused game.
void apply_menu_cheat(const game_state::menu_command::Cheat& cheat, CheatHost& host);

}  // namespace qel_game::menu_frame
