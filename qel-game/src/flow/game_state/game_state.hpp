#pragma once

// Game flow: the menu shell and its data, the campaign and its map, saves,
// the opening story, attract demo, closing scene and results. It may include
// the folders of the world it starts and shows; never main/.

// The menu shell: the one object through which the main loop runs every menu
// of the game (the front end, the in-game menus, the "Suspended" screen, the
// loading card). It owns a menu engine, the view the menu scene draws, the
// host character's card, the save/load slot overlay and the transitions that
// slide views in and out. The main loop feeds it one key at a time, advances
// it once per frame and carries out the commands it returns; the shell itself
// never touches the game world.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/flow/game_state/menu_settings.hpp"
#include "qel_game/flow/game_state/menu_views.hpp"
#include "qel_game/flow/game_state/orvan_card.hpp"
#include "qel_game/flow/menu_engine.hpp"

namespace qel_game::game_state {

using menu_engine::MenuEffect;
using menu_engine::MenuEffects;
using menu_engine::MenuEngineInterface;

enum class MenuShellPhase : std::uint8_t {
  Hidden = 0,    // nothing shown yet; the owner starts SlideIn
  SlideOut = 1,  // the outgoing view slides out
  SlideIn = 2,   // the view slides in
  Exiting = 3,   // the menu leaves for good; ends with `done`
  CardExit = 4,  // waits until the card has opened, then `done`
  CardWait = 5,  // loading and post-intro cards
  Open = 6,      // the view is shown and takes input
};

enum class MenuKey : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, Accept = 4, Back = 5 };

// What the shell asks the main loop to do.
namespace menu_command {
struct PlaySound {
  std::uint32_t sound = 0;
  friend bool operator==(const PlaySound&, const PlaySound&) = default;
};
struct Exit {
  friend bool operator==(const Exit&, const Exit&) = default;
};
struct Play {
  friend bool operator==(const Play&, const Play&) = default;
};
struct QuitGame {
  friend bool operator==(const QuitGame&, const QuitGame&) = default;
};
struct LoadSlot {
  std::uint64_t slot = 0;
  friend bool operator==(const LoadSlot&, const LoadSlot&) = default;
};
// Save the campaign checkpoint, then report the outcome with complete_save.
struct SaveToSlot {
  std::uint64_t slot = 0;
  friend bool operator==(const SaveToSlot&, const SaveToSlot&) = default;
};
// apply_setting_to_config, then re-apply what changed and refresh.
struct ChangeSetting {
  std::uint32_t value = 0;
  std::uint32_t setting = 0;
  std::uint32_t operand = 0;  // the setting row's address; the main loop ignores it
  friend bool operator==(const ChangeSetting&, const ChangeSetting&) = default;
};
struct Cheat {
  std::uint32_t kind = 0;  // 7: skip to world `value`
  std::uint32_t value = 0;
  friend bool operator==(const Cheat&, const Cheat&) = default;
};
struct ReplayWorld {
  friend bool operator==(const ReplayWorld&, const ReplayWorld&) = default;
};
// Show the host-address screen with the current address.
struct HostSetup {
  friend bool operator==(const HostSetup&, const HostSetup&) = default;
};
struct Host {
  friend bool operator==(const Host&, const Host&) = default;
};
struct Join {
  std::uint64_t session = 0;
  friend bool operator==(const Join&, const Join&) = default;
};
}  // namespace menu_command

using MenuCommand =
    std::variant<menu_command::PlaySound, menu_command::Exit, menu_command::Play, menu_command::QuitGame,
                 menu_command::LoadSlot, menu_command::SaveToSlot, menu_command::ChangeSetting, menu_command::Cheat,
                 menu_command::ReplayWorld, menu_command::HostSetup, menu_command::Host, menu_command::Join>;

// The command's number as the main loop's logs name it (0 PlaySound, 2 Exit, ... 12 Join).
std::uint32_t command_tag(const MenuCommand& command);
// "PlaySound(3)", "SaveToSlot(0)", "ChangeSetting(14, 0, 0)", "Exit".
std::string debug_text(const MenuCommand& command);

// A slot overlay prepared at the front-end root, installed when the next
// SlideIn ends.
struct PendingSlotOverlay {
  MenuState view;
  SlotOverlay overlay;
};

// A full transition: about 0.626 s.
inline constexpr std::int32_t TRANSITION_UNITS = 0x7000;

// How far one frame of `dt_us` moves a phase timer, a view clock and a slide value.
std::int32_t phase_decrement(std::uint32_t dt_us);
std::uint16_t clock_increment(std::uint32_t dt_us);
std::int32_t decay_slide(std::int32_t value, std::uint32_t dt_us);

class MenuShell {
 public:
  // Each constructor takes a fresh engine (a newly loaded tree, default
  // settings, nothing stacked), sets its mode mask and pushes the first screen.
  static MenuShell new_frontend(const MenuCtx& ctx, bool wait, std::unique_ptr<MenuEngineInterface> engine);
  static MenuShell new_single_player_menu(const MenuCtx& ctx, bool can_save,
                                          std::unique_ptr<MenuEngineInterface> engine);
  static MenuShell new_network_pause_menu(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine);
  static MenuShell new_suspended(const MenuCtx& ctx, std::uint32_t mask, std::unique_ptr<MenuEngineInterface> engine);
  static MenuShell new_post_intro(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine);
  // Seeds the engine's settings from the configuration and sets everything
  // else to its start; `phase` is Hidden or SlideIn.
  static MenuShell new_with_engine(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine,
                                   MenuShellPhase phase, bool in_game);

  // --- per frame and per key ------------------------------------------------
  void update(std::uint32_t dt_us, MenuSoundRuntime& sound);
  // One key press; nothing happens unless the phase is Open.
  std::vector<MenuCommand> input(MenuKey key, const MenuCtx& ctx);
  // Turns the engine's effects into shell state and commands, in order.
  std::vector<MenuCommand> apply_commands(const MenuEffects& effects);

  // --- the owner's operations -------------------------------------------------
  void open_screen(std::uint32_t screen, const MenuCtx& ctx);
  void refresh(const MenuCtx& ctx);
  // Puts `rows` on the items after the first one of `screen` (at most
  // `max_rows` items); the items left over are hidden.
  void set_rows(std::uint32_t screen, std::uint64_t max_rows, const std::vector<std::string>& rows, const MenuCtx& ctx);
  bool suspend(const MenuCtx& ctx);
  void end_suspension(const MenuCtx& ctx);
  bool close_to_play(const MenuCtx& ctx);
  void start_attract();
  void idle_pop(bool force, const MenuCtx& ctx);
  void complete_save(bool success, const MenuCtx& ctx);
  // The pause key pressed again while an in-game menu is open.
  std::vector<MenuCommand> select_continue(const MenuCtx& ctx);

  // --- the view -----------------------------------------------------------------
  void rebuild_view(const MenuCtx& ctx);
  void keep_in_view();

  // --- the host character's card ---------------------------------------------------
  void update_orvan(std::uint32_t dt_us, MenuSoundRuntime& sound) { card.step(dt_us, &sound); }
  // The same step for a card that was only sent StartOpening: it needs no
  // sound and no random draw, and stops the program if it would.
  void update_orvan_without_sound(std::uint32_t dt_us) { card.step(dt_us, nullptr); }

  // The current screen, if any.
  std::optional<std::uint32_t> top_screen() const;

  std::unique_ptr<MenuEngineInterface> engine;
  MenuState view;
  std::vector<std::uint64_t> row_items;  // per row of a tree view, the item it shows
  std::optional<MenuState> outgoing_view;
  std::optional<PendingSlotOverlay> pending_overlay;
  OrvanCard card;
  OrvanHandoff handoff;  // Orvan's morph over the world the shell hands over to
  SlotOverlay overlay;
  MenuShellPhase phase = MenuShellPhase::Hidden;
  std::uint8_t armed = 0;
  std::int32_t phase_timer = TRANSITION_UNITS;
  std::uint64_t scroll_top = 0;
  float open_ms = 0;              // in Open since the last screen change
  float scroll_ms = 0;            // in Open since the last scroll
  std::int32_t scroll_slide = 0;  // 1/200 row
  std::uint8_t done = 0;          // the owner reads and clears it
  std::uint8_t continue_chosen = 0;
  std::uint8_t in_game = 0;
  std::uint8_t resume = 0;  // 1 closing so that play resumes; 2 the closing has finished

 private:
  std::vector<MenuCommand> overlay_input(MenuKey key, const MenuCtx& ctx);
  std::vector<MenuCommand> close_overlay();
  void slide_out_for_good();
  void settle_scroll();
  void reset_scroll();
};

}  // namespace qel_game::game_state
