/*
 * Decides for a frame of play whether the world runs on, gives way to a menu or map, or is left.
 * playing_checks tries the closing scene, then the open map, then the interruption code, and
 * returns early once one of them claims the frame. Outside network games a pause moves a menu
 * shell into GameState::Paused; in network games the shell sits in PauseMemory and overlay_frame
 * drives it while play goes on. For the paused state there are separate entry points for focus
 * changes, settings and cheats, and finish_paused_frame decides how that state ends.
 */
#include "qel_game/main/pause_menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/main/menu_frame.hpp"

namespace qel_game::pause_menus {

namespace {

namespace cmd = game_state::menu_command;
namespace keys = menu_frame::keys;
using game_state::MenuKey;
using game_state::MenuShellPhase;
using I = GameplayInterruption;

bool is_shift(std::int32_t key) { return key == keys::LEFT_SHIFT || key == keys::RIGHT_SHIFT; }

bool on_suspended_screen(const MenuShell& shell) { return shell.top_screen() == game_state::screens::SUSPENDED; }

bool open_and_idle(const MenuShell& shell) { return shell.phase == MenuShellPhase::Open; }

void verbose_line(const char* text) {
  if (qel_core::verbose()) fmt::print(stderr, "{}\n", text);
}

// A Shift key held in play, or pressed in this frame before the first pause key.
bool shift_for_pause(std::span<const WindowInput> events, const PauseServices& services) {
  // Keys already down count at once; otherwise the event order decides. Shift then P gives true, P
  // then Shift gives false, because the scan stops at the first pause key.
  if (services.key_held(keys::LEFT_SHIFT) || services.key_held(keys::RIGHT_SHIFT)) return true;
  for (const WindowInput& event : events) {
    const auto* down = std::get_if<WindowInput::KeyDown>(&event.value);
    if (down == nullptr) continue;
    if (down->key == PAUSE_KEY_ESCAPE || down->key == PAUSE_KEY_P) return false;
    if (is_shift(down->key)) return true;
  }
  return false;
}

bool has_resize(std::span<const WindowInput> events) {
  return std::ranges::any_of(
      events, [](const WindowInput& e) { return std::holds_alternative<WindowInput::Resized>(e.value); });
}

bool pad_pressed(std::span<const PadAction> pads, std::uint8_t kind) {
  return std::ranges::any_of(pads, [kind](PadAction a) { return a.kind == kind; });
}

// Keeps the map's own held-key set; true when M went down while it was not held.
bool fresh_map_key(std::span<const WindowInput> events, std::vector<std::int32_t>& held) {
  bool fresh = false;
  for (const WindowInput& event : events) {
    if (const auto* down = std::get_if<WindowInput::KeyDown>(&event.value)) {
      // A repeated key-down for a key still in the set is skipped, so holding M counts as one
      // press until its key-up removes it.
      if (std::ranges::find(held, down->key) != held.end()) continue;
      held.push_back(down->key);
      fresh = fresh || down->key == MAP_KEY;
    } else if (const auto* up = std::get_if<WindowInput::KeyUp>(&event.value)) {
      std::erase(held, up->key);
    }
  }
  return fresh;
}

// Takes over the frame: input is released and sound stopped before the map is drawn and presented,
// and FrameDone tells the caller that no gameplay step follows.
PlayingCheck open_map(gameplay_radar::MapAnimation& map, PauseMemory& memory, PauseServices& services) {
  services.release_held_input();
  memory.map_held_keys = {MAP_KEY};  // its release is needed before it can close the map
  services.suspend_world_audio();
  services.pause_music();
  map.open_map();
  services.draw_map();
  services.present();
  memory.world_audio_suspended = true;
  return PlayingCheck::FrameDone;
}

PlayingCheck map_frame(const FrameInput& input, std::uint32_t frame_step_us, gameplay_radar::MapAnimation& map,
                       PauseMemory& memory, PauseServices& services) {
  if (input.has_quit()) return PlayingCheck::Quit;
  // The held set must be updated on each map frame, even when the pad closes the map, or a missed
  // key-up would make a later M press look like a repeat.
  const bool fresh_m = fresh_map_key(input.events, memory.map_held_keys);
  if (fresh_m || pad_pressed(input.pad_actions, PAD_MAP_CLOSE)) {
    services.reapply_music_gate();
    // Assigning a new value drops the animation's progress, so the next opening does not continue
    // from the old one.
    map = gameplay_radar::MapAnimation{};
    services.release_held_input();
    memory.world_audio_suspended = false;
    return PlayingCheck::FrameDone;
  }
  map.advance(frame_step_us);
  // Without a running level the frame is cleared instead, but it is still presented below.
  if (services.level_running()) {
    services.draw_map();
  } else {
    services.clear_frame();
  }
  services.present();
  return PlayingCheck::FrameDone;
}

// The keys and pad actions that end the closing scene; Shift+Escape asks to
// leave instead. True when the game returns to the front end at once.
bool closing_scene_input(const FrameInput& input, PauseMemory& memory, PauseServices& services) {
  // Shift is gathered from the whole frame before any Escape is looked at, so Escape then Shift in
  // one frame still counts as Shift+Escape. This differs from shift_for_pause, where the order
  // matters.
  bool shift = services.key_held(keys::LEFT_SHIFT) || services.key_held(keys::RIGHT_SHIFT);
  bool end = std::ranges::any_of(input.pad_actions, [](PadAction a) { return a.kind == 3 || a.kind == 4; });
  for (const WindowInput& event : input.events) {
    const auto* down = std::get_if<WindowInput::KeyDown>(&event.value);
    if (down != nullptr && is_shift(down->key)) shift = true;
  }
  for (const WindowInput& event : input.events) {
    const auto* down = std::get_if<WindowInput::KeyDown>(&event.value);
    if (down == nullptr) continue;
    if (down->key == keys::ESCAPE && shift) {
      // The flag stays set between frames, so repeated Shift+Escape presses play the sound once.
      if (!memory.leave_request) services.play_global_sound(LEAVE_SOUND);
      memory.leave_request = true;
    } else if (down->key == keys::RETURN || down->key == keys::ESCAPE || down->key == keys::SPACE ||
               down->key == keys::P) {
      end = true;
    }
  }
  // A leave request wins over an ending key in the same frame. Returning false lets playing_checks
  // go on and hand the request to the interruption code.
  if (!end || memory.leave_request) return false;
  // In the last stage the scene is finished in place and the frame continues; in earlier stages
  // the caller goes back to the front end.
  if (services.closing_scene_in_last_stage()) {
    services.finish_closing_scene();
    return false;
  }
  return true;
}

// Network games: a pause or a focus loss opens the overlay shell instead of freezing the world.
GameplayInterruption network_checks(GameplayInterruption code, const FrameInput& input, PauseMemory& memory,
                                    PauseServices& services) {
  const game_state::MenuCtx ctx = services.menu_ctx();
  if (code == I::Suspend) {
    // With no overlay yet, one is created on the suspended screen. An overlay already open is
    // asked to suspend itself, which keeps its menu; a refusal is only reported.
    if (!memory.overlay) {
      memory.overlay.emplace(NetworkOverlay{services.new_suspended(NETWORK_SUSPENDED), false});
    } else if (!memory.overlay->shell.suspend(ctx)) {
      fmt::print(stderr, "{}\n", SUSPEND_REFUSED_MESSAGE);
    }
    services.release_held_input();
    services.pause_music();
    memory.world_audio_suspended = true;
    verbose_line("Network: the game is suspended while the window is inactive");
    // None keeps playing_checks out of enter_paused, which would freeze the world.
    return I::None;
  }
  if (memory.overlay) {
    if (input.focus_regained_now) memory.overlay->shell.end_suspension(ctx);
    // A pause key is swallowed here because the open overlay reads the same events itself; the
    // other codes pass through.
    return code == I::Pause ? I::None : code;
  }
  if (code != I::Pause) return code;
  if (shift_for_pause(input.events, services)) {
    services.play_global_sound(LEAVE_SOUND);
    return I::Leave;
  }
  services.suspend_world_audio();
  services.release_held_input();
  memory.overlay.emplace(NetworkOverlay{services.new_network_pause_menu(), false});  // it uses up the pad actions
  verbose_line("Network: the pause menu opens over the running world");
  return I::None;
}

// The overlay shell's keys and pad actions, as menu commands.
class OverlayInput {
 public:
  // Holds references only, so the overlay, context and services must outlive the reader.
  // overlay_frame keeps them alive for the whole frame.
  OverlayInput(NetworkOverlay& overlay, const game_state::MenuCtx& ctx, PauseServices& services)
      : overlay_(overlay), shell_(overlay.shell), ctx_(ctx), services_(services) {}

  void keys(std::span<const WindowInput> events) {
    if (on_suspended_screen(shell_)) return;
    for (const WindowInput& event : events) {
      if (const auto* up = std::get_if<WindowInput::KeyUp>(&event.value)) {
        if (is_shift(up->key)) overlay_.shift_held = false;
      } else if (const auto* down = std::get_if<WindowInput::KeyDown>(&event.value)) {
        key(down->key);
      }
    }
  }

  void pads(std::span<const PadAction> actions) {
    for (const PadAction action : actions) {
      // Tested again for each action, since the one before may have started a transition or
      // changed the screen.
      if (!open_and_idle(shell_) || on_suspended_screen(shell_)) return;
      const bool root = menu_frame::at_root_in_plain_navigation(shell_);
      if (action.kind == 1) {
        // At the root there is no screen to go back to, so the back action selects continue;
        // deeper down it is passed on as Back.
        append(root ? shell_.select_continue(ctx_) : shell_.input(MenuKey::Back, ctx_));
      } else if (action.kind == 0 && action.argument <= 5 && !(action.argument == 5 && root)) {
        feed(static_cast<MenuKey>(action.argument));
      }
    }
  }

  std::vector<MenuCommand> commands;

 private:
  void key(std::int32_t key) {
    if (is_shift(key)) {
      // Stored in the overlay rather than in this reader, which lives for one frame, so Shift
      // pressed in one frame still applies to Escape in a later one.
      overlay_.shift_held = true;
      return;
    }
    // Placed before the idle test, so leaving works even while the shell is in a phase that takes
    // no other keys.
    if (key == keys::ESCAPE && overlay_.shift_held) {
      commands.push_back(cmd::PlaySound{LEAVE_SOUND});
      commands.push_back(cmd::QuitGame{});
      return;
    }
    if (!open_and_idle(shell_)) return;
    switch (key) {
      case keys::UP:
        return feed(MenuKey::Up);
      case keys::DOWN:
        return feed(MenuKey::Down);
      case keys::LEFT:
        return feed(MenuKey::Left);
      case keys::RIGHT:
        return feed(MenuKey::Right);
      case keys::RETURN:
      case keys::SPACE:
        return feed(MenuKey::Accept);
      case keys::P:
        shell_.close_to_play(ctx_);
        return;
      case keys::ESCAPE:
        break;
      default:
        return;
    }
    if (menu_frame::at_root_in_plain_navigation(shell_)) {
      // The sound is queued only if the shell agrees to close.
      if (shell_.close_to_play(ctx_)) commands.push_back(cmd::PlaySound{LEAVE_SOUND});
      return;
    }
    // Escape below the root saves the settings before going back. A failed save is printed and
    // does not block the step back.
    if (auto saved = services_.save_settings(); !saved) {
      fmt::print(stderr, "Could not save settings: {}\n", saved.error());
    }
    feed(MenuKey::Back);
  }

  // The shell acts on the key at once; the commands it returns are queued and run later by
  // overlay_frame.
  void feed(MenuKey key) { append(shell_.input(key, ctx_)); }
  void append(std::vector<MenuCommand> more) {
    commands.insert(commands.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  NetworkOverlay& overlay_;
  MenuShell& shell_;
  const game_state::MenuCtx& ctx_;
  PauseServices& services_;
};

// One frame of the overlay shell over the running world; true when it asked to leave the game.
bool overlay_frame(const FrameInput& input, std::uint32_t frame_step_us, PauseMemory& memory, PauseServices& services) {
  // The caller must have checked that an overlay exists, as dereferencing an empty optional is
  // undefined.
  NetworkOverlay& overlay = *memory.overlay;
  const game_state::MenuCtx ctx = services.menu_ctx();
  OverlayInput reader(overlay, ctx, services);
  reader.keys(input.events);
  reader.pads(input.pad_actions);

  services.update_shell(overlay.shell, frame_step_us);
  // The value 2 reports that the shell is done and play should resume. It is read after
  // update_shell, which may have just set it, and then reset so that it is acted on once.
  const bool flown_out = overlay.shell.resume == 2;
  if (flown_out) overlay.shell.resume = 0;

  bool leave = false;
  // The commands run before the overlay is destroyed below, because apply_setting still needs its
  // shell.
  for (const MenuCommand& command : reader.commands) {
    std::visit(qel_core::Overloaded{
                   [&](const cmd::PlaySound& c) { services.play_global_sound(c.sound); },
                   [&](const cmd::QuitGame&) { leave = true; },
                   [&](const cmd::ChangeSetting& c) {
                     services.apply_setting(overlay.shell, c, memory.world_audio_suspended);
                   },
                   [](const auto&) {},
               },
               command);
  }

  if (flown_out) {
    memory.overlay.reset();
    services.reapply_music_gate();
    services.release_held_input();
    services.set_fire_hold_off(FIRE_HOLD_OFF_US);
    memory.world_audio_suspended = false;
    verbose_line("Network: the pause menu closes");
  }
  // Resetting an optional that the branch above already emptied does nothing, so closing and
  // leaving in one frame is fine.
  if (leave) memory.overlay.reset();
  return leave;
}

void enter_paused(GameplayInterruption code, const FrameInput& input, GameState& state, PauseMemory& memory,
                  PauseServices& services) {
  services.pause_music();
  services.suspend_world_audio();
  services.release_held_input();
  services.freeze_world();
  // The caller passes Pause or Suspend, so everything other than Pause means the suspended screen.
  MenuShell shell = code == I::Pause ? services.new_pause_menu() : services.new_suspended(SINGLE_PLAYER_SUSPENDED);
  // Has to come before the move into the state below, which leaves the local shell moved from.
  services.apply_cheat_enables(shell);
  state.value = GameState::Paused{std::move(shell)};
  memory.world_audio_suspended = true;
  // Entering the pause uses up this frame's events, so a resize among them is noted here for the
  // paused scene.
  memory.redraw_paused_scene = has_resize(input.events);
  memory.leave_request = false;
}

// The pause menu's cheats over the frozen game. The level's class is not
// known to the run, so the hold cheats by class find no item.
class PausedCheats final : public menu_frame::CheatHost {
 public:
  // Adapts the frozen world to the interface that apply_menu_cheat works on. Reads and writes go
  // through to the caller's PausedCheatWorld, so cheats change it directly.
  PausedCheats(std::optional<std::uint32_t>& skip, PausedCheatWorld& world, PauseServices& services)
      : skip_(skip), world_(world), services_(services) {}

  bool has_entity_store() const override { return world_.entity_store; }
  std::uint32_t level_class() const override { return 0; }
  bool item_cheats_enabled() const override { return cheat_on(ITEM_CHEATS_BIT); }
  bool all_weapons_enabled() const override { return cheat_on(ALL_WEAPONS_BIT); }
  bool player_exists() const override { return world_.player_exists; }
  bool player_alive() const override { return world_.player_alive; }
  void play_sound(std::uint32_t sound) override { services_.play_global_sound(sound); }
  void apply_operation(std::uint32_t word) override { world_.play.apply_operation(word); }
  void all_weapons() override { world_.play.all_weapons(); }
  std::expected<bool, std::string> complete_this_world() override { return world_.play.complete_this_world(); }
  void invalidate_terrain_cache() override { world_.play.invalidate_terrain_cache(); }
  std::span<std::uint32_t, campaign_transition::WORLD_STATUS_WORDS> world_flags() override {
    return world_.world_flags;
  }
  std::uint32_t& cheat_flags() override { return world_.cheat_flags; }
  // Only records the wanted world and releases input; the move itself is left to whoever reads the
  // optional.
  void skip_to_world(std::uint32_t world) override {
    services_.release_held_input();
    skip_ = world;
    skipped = true;
  }

  // Tells a skip made by this cheat apart from a value that was already in the optional.
  bool skipped = false;

 private:
  // The shift binds tighter than the mask: with bit 3, flags 8 give 8 >> 3 & 1 = 1, and flags 4
  // give 0.
  bool cheat_on(unsigned bit) const { return (world_.cheat_flags >> bit & 1u) != 0; }

  std::optional<std::uint32_t>& skip_;
  PausedCheatWorld& world_;
  PauseServices& services_;
};

}  // namespace

namespace {

GameplayInterruption interruption_with(bool leave_request, const FrameInput& input, std::span<const PadAction> pads) {
  const GameplayInterruption code = gameplay_interruption(leave_request, input.events, pads);
  // Depends on the declaration order of GameplayInterruption: on a focus loss, Pause and the
  // values after it become Suspend, while those before it are kept. Reordering the enum changes
  // which codes win.
  if (input.focus_lost_now && code >= I::Pause) return I::Suspend;
  return code;
}

}  // namespace

GameplayInterruption interruption_code(bool leave_request, const FrameInput& input) {
  return interruption_with(leave_request, input, input.pad_actions);
}

// Calls that return FrameDone have dealt with the frame, and the caller must not step gameplay
// again. The order of the checks is the priority between them, so moving one changes which input
// wins.
PlayingCheck playing_checks(const FrameInput& input, std::uint32_t frame_step_us, GameState& state, PauseMemory& memory,
                            PauseServices& services) {
  const bool closing_scene = services.closing_scene_runs();
  if (closing_scene && closing_scene_input(input, memory, services)) {
    state.value = GameState::ReturningToFrontend{};
    return PlayingCheck::FrameDone;
  }
  // The closing scene used the pad actions up: the later checks do not see them.
  const std::span<const PadAction> pads = closing_scene ? std::span<const PadAction>{} : input.pad_actions;
  gameplay_radar::MapAnimation* map = services.map();
  // While the map is open it takes the whole frame, and no pause, suspension or overlay check is
  // reached.
  if (map != nullptr && map->open) return map_frame(input, frame_step_us, *map, memory, services);
  // Runs even when the map cannot open, to keep the held set current. M held since before the
  // level could show a map therefore does not open it later; it needs a new press.
  const bool fresh_m = fresh_map_key(input.events, memory.map_held_keys);
  if ((fresh_m || pad_pressed(pads, PAD_MAP_OPEN)) && !services.network_game() && !input.has_quit() &&
      services.level_running() && map != nullptr) {
    return open_map(*map, memory, services);
  }

  GameplayInterruption code = interruption_with(memory.leave_request, input, pads);
  if (services.network_game()) code = network_checks(code, input, memory, services);
  // An overlay shell open now, or opened just now, reads the pad itself.
  const bool pad_used = closing_scene || memory.overlay.has_value();
  if (memory.overlay && overlay_frame(input, frame_step_us, memory, services)) code = I::Leave;

  switch (code) {
    case I::Quit:
      return PlayingCheck::Quit;
    case I::Leave:
      state.value = GameState::ReturningToFrontend{};
      // Cleared so that a request already carried out does not end the next game on its first
      // frame.
      memory.leave_request = false;
      return PlayingCheck::FrameDone;
    case I::Pause:
    case I::Suspend:
      enter_paused(code, input, state, memory, services);
      return PlayingCheck::FrameDone;
    case I::None:
      break;
  }
  return pad_used ? PlayingCheck::GameplayWithoutPad : PlayingCheck::Gameplay;
}

void paused_focus(MenuShell& shell, const FrameInput& input, PauseServices& services) {
  // With no engine or an empty stack there is no root screen to read, and front() would be
  // undefined.
  if (!shell.engine || shell.engine->stack().empty()) return;
  // The bottom of the stack tells which menu was opened first, so a submenu over the pause menu
  // still counts as the pause menu.
  const std::uint32_t root = shell.engine->stack().front().screen;
  if (root != game_state::screens::PAUSE && root != game_state::screens::SUSPENDED) return;
  const game_state::MenuCtx ctx = services.menu_ctx();
  // If focus was lost and regained within one frame, the loss is the one acted on.
  if (input.focus_lost_now) {
    if (!shell.suspend(ctx)) fmt::print(stderr, "{}\n", SUSPEND_REFUSED_MESSAGE);
  } else if (input.focus_regained_now) {
    shell.end_suspension(ctx);
  }
}

// Call only while the state holds Paused; std::get throws otherwise. Resuming is tested before
// leaving, so it wins if both are asked for.
PausedEnd finish_paused_frame(GameState& state, bool resume_command, bool leave_command, PauseMemory& memory,
                              PauseServices& services) {
  auto& shell = std::get<GameState::Paused>(state.value).shell;
  if (shell.resume == 2 || resume_command) {
    services.release_held_input();
    if (auto move = services.take_campaign_move()) {
      // Assigning the state destroys the shell referred to above, so it must not be used from here
      // on. A pending campaign move replaces the usual return to play, along with its fire delay
      // and music step.
      state.value = std::move(*move);
    } else {
      state.value = GameState::Playing{};
      services.set_fire_hold_off(FIRE_HOLD_OFF_US);
      services.reapply_music_gate();
      memory.world_audio_suspended = false;
    }
    services.forget_campaign_checkpoint();
    return PausedEnd::Resumed;
  }
  if (leave_command) {
    services.release_held_input();
    state.value = GameState::ReturningToFrontend{};
    return PausedEnd::Left;
  }
  return PausedEnd::Stays;
}

void change_paused_setting(MenuShell& shell, const cmd::ChangeSetting& change, PauseMemory& memory,
                           PauseServices& services) {
  // The flag is only ever raised here, so a later change that needs no redraw does not cancel an
  // earlier one that does.
  if (services.apply_setting(shell, change, memory.world_audio_suspended)) memory.redraw_paused_scene = true;
}

bool paused_cheat(const cmd::Cheat& cheat, std::optional<std::uint32_t>& cheat_skip_world, PausedCheatWorld& world,
                  PauseServices& services) {
  // The host lives for this one cheat. A true result means that cheat_skip_world was set during
  // the call.
  PausedCheats host(cheat_skip_world, world, services);
  menu_frame::apply_menu_cheat(cheat, host);
  return host.skipped;
}

}  // namespace qel_game::pause_menus
