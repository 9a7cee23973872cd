/*
 * Turns one frame's window events and pad actions into input for the menu shell and a list of
 * commands, then carries those commands out. InputReader works through the events in order and
 * gathers the outcome, while held keys, idle timers and the typed digit live in MenuFrameMemory
 * and carry over to the next frame. Saving, resizing, commands and cheats go through host
 * interfaces. A quit skips the pad actions, whereas a pad pass that ends early keeps what was
 * gathered.
 */
#include "qel_game/main/menu_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"

namespace qel_game::menu_frame {

namespace {

namespace cmd = game_state::menu_command;
using Input = WindowInput;

bool is_arrow(std::int32_t key) {
  return key == keys::UP || key == keys::DOWN || key == keys::LEFT || key == keys::RIGHT;
}

bool is_network_screen(std::optional<std::uint32_t> screen) {
  // A shell with no top screen counts as not on a network screen.
  return screen && std::ranges::find(NETWORK_SCREENS, *screen) != NETWORK_SCREENS.end();
}

bool open(const MenuShell& shell) { return shell.phase == game_state::MenuShellPhase::Open; }

bool suspended(const MenuShell& shell) { return shell.top_screen() == game_state::screens::SUSPENDED; }

std::optional<MenuKey> mapped_key(std::int32_t key) {
  switch (key) {
    case keys::UP:
      return MenuKey::Up;
    case keys::DOWN:
      return MenuKey::Down;
    case keys::LEFT:
      return MenuKey::Left;
    case keys::RIGHT:
      return MenuKey::Right;
    case keys::RETURN:
    case keys::SPACE:
      return MenuKey::Accept;
    case keys::ESCAPE:
      return MenuKey::Back;
    default:
      return std::nullopt;
  }
}

// The front end's quick loads: 1, 2 and 3 (also on the keypad) pick the first three slots.
std::optional<std::size_t> quick_load_slot(std::int32_t key) {
  switch (key) {
    case '1':
    case keys::KEYPAD_1:
      return 0;
    case '2':
    case keys::KEYPAD_2:
      return 1;
    case '3':
    case keys::KEYPAD_3:
      return 2;
    default:
      return std::nullopt;
  }
}

class InputReader {
 public:
  InputReader(MenuFrameKind kind, MenuShell& shell, const MenuCtx& ctx, MenuFrameMemory& memory, MenuInputHost& host)
      : kind_(kind), shell_(shell), ctx_(ctx), memory_(memory), host_(host) {}

  // False when the loop ends.
  bool event(const Input& input) {
    // Only Quit, or Shift+Escape inside key_down, gives false. The generic handler at the end
    // takes the inputs that have no rule here; the handlers with an exact type win over it.
    return std::visit(qel_core::Overloaded{
                          [&](const Input::Quit&) { return end_loop(); },
                          [&](const Input::Resized& r) {
                            host_.resize(r.width, r.height);
                            // The flag stays set for the rest of the frame, even if a later quit
                            // drops the commands.
                            if (kind_ == MenuFrameKind::Paused) out.redraw_paused_scene = true;
                            return true;
                          },
                          [&](const Input::KeyUp& k) {
                            // Releases are handled on the suspended screen too, although presses
                            // are ignored there; otherwise a key let go on that screen would stay
                            // held.
                            std::erase(memory_.held_keys, k.key);
                            // Unlike the press, the release of Return resets the timers with Alt
                            // held as well.
                            if (kind_ == MenuFrameKind::Menu && (is_arrow(k.key) || k.key == keys::RETURN ||
                                                                 k.key == keys::ESCAPE || k.key == keys::SPACE)) {
                              memory_.reset_idle();
                            }
                            return true;
                          },
                          [&](const Input::KeyDown& k) { return key_down(k.key); },
                          [](const auto&) { return true; },
                      },
                      input.value);
  }

  // False when the pass ends.
  bool pad(PadAction action) {
    // This comes before the shell is checked, so a pad action counts as activity even while the
    // shell is not open.
    if (kind_ == MenuFrameKind::Menu && action.kind <= 1) memory_.reset_idle();
    // Checked again for each action, because the one before may have changed the shell's phase or
    // screen.
    if (!open(shell_) || suspended(shell_)) return false;
    const bool root = at_root_in_plain_navigation(shell_);
    if (action.kind == 1) {
      if (root) {
        append(shell_.select_continue(ctx_));
      } else {
        back();
      }
    } else if (action.kind == 0) {
      // Arguments 0 to 4 are MenuKey values as they stand, so the pad numbers depend on the order
      // of that enum: 0 moves the cursor and 4 selects. 5 is kept apart because going back must
      // save the settings first, and 6 or more does nothing.
      if (action.argument == 5) {
        if (!root) back();
      } else if (action.argument < 5) {
        feed(static_cast<MenuKey>(action.argument));
      }
    }
    return true;
  }

  MenuInputOutcome out;

 private:
  bool end_loop() {
    // Only the gathered commands go. What the shell and the memory have already taken in stays.
    out.commands.clear();
    out.quit = true;
    return false;
  }

  void append(std::vector<MenuCommand> commands) {
    out.commands.insert(out.commands.end(), std::make_move_iterator(commands.begin()),
                        std::make_move_iterator(commands.end()));
  }

  void feed(MenuKey key) { append(shell_.input(key, ctx_)); }

  // The settings are kept before the menus go back, so that a change is not lost.
  void back() {
    // A failed save is reported and then passed over, so that a full disk cannot keep the player
    // on the screen.
    if (auto saved = host_.save_settings(); !saved) fmt::print(stderr, "Could not save settings: {}\n", saved.error());
    feed(MenuKey::Back);
  }

  bool key_down(std::int32_t key) {
    // The suspended screen takes no key at all.
    if (suspended(shell_)) return true;
    // A repeated press adds no second entry. The key is recorded before the modifiers are read
    // from the same list.
    if (!memory_.holds(key)) memory_.held_keys.push_back(key);
    const bool shift = memory_.holds(keys::LEFT_SHIFT) || memory_.holds(keys::RIGHT_SHIFT);
    const bool alt = memory_.holds(keys::LEFT_ALT) || memory_.holds(keys::RIGHT_ALT);
    if (kind_ == MenuFrameKind::Menu &&
        (is_arrow(key) || key == keys::ESCAPE || key == keys::SPACE || (key == keys::RETURN && !alt))) {
      memory_.reset_idle();
    }
    // This stands before the phase check, so it works while the shell is not open. The mode itself
    // is not touched here: the command asks for 1 from a window and for 0 from either other mode.
    if (key == keys::RETURN && alt) {
      const bool windowed = host_.window_mode() == qel_render::config::WindowMode::Window;
      out.commands.push_back(cmd::ChangeSetting{windowed ? 1u : 0u, WINDOW_MODE_SETTING, 0});
      return true;
    }
    // Also ahead of the phase check, so the loop can be ended while the shell is opening or
    // closing.
    if (key == keys::ESCAPE && shift) return end_loop();
    const auto top = shell_.top_screen();
    const bool address_screen = top == game_state::screens::HOST_ADDRESS;
    // '3' - '0' gives 3. The key is not used up: in the front end '2' is remembered here and then
    // goes on to the quick load. On the address screen digits belong to the address.
    if (key >= '1' && key <= '6' && !address_screen) {
      memory_.host_world_digit = static_cast<std::uint8_t>(key - '0');
      memory_.host_world_typed = true;
    }
    if (!open(shell_)) return true;
    // P closes the menu below the root too, while Escape there has to go back one screen. If the
    // shell refuses to close, the key goes on to the ordinary handling.
    if (kind_ == MenuFrameKind::Paused &&
        ((key == keys::ESCAPE && at_root_in_plain_navigation(shell_)) || key == keys::P)) {
      if (shell_.close_to_play(ctx_)) {
        if (key == keys::ESCAPE) out.commands.push_back(cmd::PlaySound{ACCEPTED_SOUND});
        return true;
      }
    }
    // The address screen is asked before the quick loads, so that a digit typed into an address
    // does not load a slot.
    if (address_screen && host_.address_key(key)) return true;
    if (kind_ == MenuFrameKind::Menu && !is_network_screen(top)) {
      if (const auto slot = quick_load_slot(key)) {
        quick_load(*slot);
        return true;
      }
    }
    map_key(key);
    return true;
  }

  void quick_load(std::size_t slot) {
    // A missing slot table is refused like a slot that cannot be loaded, and the test in front
    // guards the dereference. The slot is 0 to 2, from quick_load_slot.
    const bool loadable = ctx_.slots && static_cast<std::uint32_t>((*ctx_.slots)[slot].kind) == LOADABLE_SLOT;
    if (loadable) {
      out.commands.push_back(cmd::PlaySound{ACCEPTED_SOUND});
      out.commands.push_back(cmd::LoadSlot{slot});
    } else {
      out.commands.push_back(cmd::PlaySound{REFUSED_SOUND});
    }
  }

  void map_key(std::int32_t key) {
    const auto menu_key = mapped_key(key);
    if (!menu_key) return;
    // Back must not be fed straight to the shell, since back() saves the settings first.
    if (*menu_key != MenuKey::Back) {
      feed(*menu_key);
      return;
    }
    // In the front end only Shift+Escape leaves the root.
    if (at_root_in_plain_navigation(shell_)) return;
    back();
  }

  MenuFrameKind kind_;
  MenuShell& shell_;
  const MenuCtx& ctx_;
  MenuFrameMemory& memory_;
  MenuInputHost& host_;
};

}  // namespace

bool MenuFrameMemory::holds(std::int32_t key) const { return std::ranges::find(held_keys, key) != held_keys.end(); }

void enter_state_from_menu(MenuFrameMemory& memory, GameState& state, GameState::Value next) {
  // Only the flag is cleared; the digit stays as last typed.
  if (!std::holds_alternative<GameState::Loading>(next)) memory.host_world_typed = false;
  state.value = std::move(next);
}

bool at_root_in_plain_navigation(const MenuShell& shell) {
  // An empty stack counts as the root. A shell without an engine does not, so Escape there takes
  // the path of back().
  return shell.engine && shell.engine->stack().size() <= 1 && !shell.overlay.is_open();
}

MenuInputOutcome read_menu_input(MenuFrameKind kind, MenuShell& shell, const MenuCtx& ctx, MenuFrameMemory& memory,
                                 std::span<const WindowInput> events, std::span<const PadAction> pads,
                                 MenuInputHost& host) {
  InputReader reader(kind, shell, ctx, memory, host);
  for (const WindowInput& event : events) {
    if (!reader.event(event)) return std::move(reader.out);
  }
  for (const PadAction action : pads) {
    if (!reader.pad(action)) break;
  }
  return std::move(reader.out);
}

std::vector<MenuCommand> feed_new_game(MenuFrameKind kind, MenuShell& shell, const MenuCtx& ctx,
                                       MenuFrameMemory& memory, std::uint64_t tick) {
  // While any condition fails the select stays armed: armed for 300 with a shell that opens at
  // 320, it is fed at 320.
  if (kind != MenuFrameKind::Menu || !memory.new_game_after_ticks || tick < *memory.new_game_after_ticks ||
      !open(shell)) {
    return {};
  }
  // Disarmed whatever the select leads to, so there is no second try.
  memory.new_game_after_ticks.reset();
  return shell.input(MenuKey::Accept, ctx);
}

void dispatch_menu_commands(std::span<const MenuCommand> commands, MenuFrameKind kind, MenuCommandHost& host) {
  const bool paused = kind == MenuFrameKind::Paused;
  for (const MenuCommand& command : commands) {
    // There is no catch-all handler, so a new command alternative does not compile until it is
    // handled here.
    std::visit(qel_core::Overloaded{
                   [&](const cmd::PlaySound& c) { host.play_sound(c.sound); },
                   [&](const cmd::Exit&) { host.quit(); },
                   [&](const cmd::Play&) {
                     if (paused) host.resume();
                   },
                   [&](const cmd::QuitGame&) {
                     if (paused) host.leave_game();
                   },
                   [&](const cmd::LoadSlot& c) { host.load_slot(c.slot); },
                   [&](const cmd::SaveToSlot& c) { host.save_checkpoint(c.slot); },
                   [&](const cmd::ChangeSetting& c) { host.change_setting(c); },
                   [&](const cmd::Cheat& c) { host.cheat(c); },
                   [&](const cmd::ReplayWorld&) {
                     if (paused) host.replay_world();
                   },
                   [&](const cmd::HostSetup&) { host.edit_address(); },
                   [&](const cmd::Host&) { host.host_session(); },
                   [&](const cmd::Join& c) { host.join_session(c.session); },
               },
               command);
  }
}

std::optional<std::uint16_t> hold_cheat_code(std::uint32_t kind, std::uint32_t level_class) {
  static constexpr std::array<std::uint16_t, 4> KIND_1 = {0x0938, 0x5f38, 0x5638, 0x4e38};
  static constexpr std::array<std::uint16_t, 6> KIND_2 = {0x0838, 0x5b38, 0x5a38, 0x4f38, 0x7438, 0x0738};
  // Classes count from 1. Zero must be refused first, since 0 - 1 wraps round to a huge index.
  // Class 2 of kind 2 reads index 1, 0x5b38, where 0x38 is the selector byte and 0x5b the amount.
  if (level_class == 0) return std::nullopt;
  if (kind == 1 && level_class <= KIND_1.size()) return KIND_1[level_class - 1];
  if (kind == 2 && level_class <= KIND_2.size()) return KIND_2[level_class - 1];
  return std::nullopt;
}

void apply_menu_cheat(const game_state::menu_command::Cheat& cheat, CheatHost& host) {
  constexpr std::uint32_t LOW_CHEAT_BITS = 0x3F;
  const bool verbose = qel_core::verbose();
  // The skip needs no entities, so it is handled before the store check that stops the other
  // kinds.
  if (cheat.kind == 7) {
    if (verbose) fmt::print(stderr, "Cheat: skip to logical world {}\n", cheat.value);
    host.skip_to_world(cheat.value);
    return;
  }
  if (!host.has_entity_store()) return;
  // The sound confirms the cheat itself, so it plays even when a dead or absent player gets
  // nothing.
  auto item_cheat = [&](std::uint32_t word) {
    if (!host.item_cheats_enabled()) return;
    host.play_sound(ACCEPTED_SOUND);
    if (host.player_exists() && host.player_alive()) host.apply_operation(word);
  };
  switch (cheat.kind) {
    case 0:
      item_cheat(static_cast<std::uint32_t>(cheat.value));
      break;
    case 1:
    case 2:
      // A class without a code stays silent: item_cheat is not reached, so not even the sound
      // plays.
      if (const auto code = hold_cheat_code(cheat.kind, host.level_class())) item_cheat(*code);
      break;
    case 3:
      // Here a missing player also silences the sound, unlike in item_cheat.
      if (!host.all_weapons_enabled() || !host.player_exists()) break;
      host.play_sound(ACCEPTED_SOUND);
      host.all_weapons();
      break;
    case 4:
      // An error is printed even without verbose output. On success, only a true result drops the
      // terrain cache; false means that the terrain is unchanged.
      if (auto completed = host.complete_this_world(); !completed) {
        fmt::print(stderr, "Cheat Complete this World stopped: {}\n", completed.error());
      } else {
        if (verbose) std::fputs("Cheat: Complete this World\n", stderr);
        if (*completed) host.invalidate_terrain_cache();
      }
      break;
    case 5:
      if (verbose) std::fputs("Cheat: Complete All Worlds\n", stderr);
      // Sets all 32 bits of each word, not just the completed bit.
      std::ranges::fill(host.world_flags(), 0xFFFF'FFFFu);
      break;
    case 6:
      // world_flags and cheat_flags give direct access to the host's data, so these two cases
      // write in place.
      host.cheat_flags() &= ~LOW_CHEAT_BITS;
      break;
    default:
      break;
  }
}

}  // namespace qel_game::menu_frame
