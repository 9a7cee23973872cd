/*
 * Runs the menu shell: it passes keys to the menu engine, turns the engine's effects into commands
 * for the owner, and animates slides, scrolling and the host card. The owner calls update every
 * frame and input for each key, and watches done and resume to learn when the shell has finished.
 * Keys count only in the Open phase; a change of screen may go through SlideOut and SlideIn before
 * the next key is taken. The save slot list is an overlay kept beside the engine's screen stack,
 * and while it is open it takes the keys instead.
 */
#include "qel_game/flow/game_state/game_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::game_state {

namespace {

namespace fm = qel_formats::fixed_math;
namespace cmd = menu_command;
using menu_data::SelectAction;
using Kind = MenuEffect::Kind;
using namespace slot_overlay_state;

// Modes are bit masks: select_continue accepts an item only when its flags share a bit with the
// mode. Mode 3 therefore shares bit 0 with the network pause menu, while the frontend's 4 shares
// nothing with either.
constexpr std::uint32_t kFrontendMode = 4;
constexpr std::uint32_t kSinglePlayerMode = 3;
constexpr std::uint32_t kNetworkPauseMode = 1;
constexpr std::uint32_t kResolutionCountAtStart = 4;
constexpr std::uint64_t kOfferedSlots = OFFERED_SLOTS;

// Screen flags that decide whether a change of depth slides the view out.
constexpr std::uint32_t kSlidesInGame = 0x08;
constexpr std::uint32_t kSlidesAtFrontend = 0x40;
constexpr std::uint32_t kNoSlideGoingDeeper = 0x20;

std::unique_ptr<MenuEngineInterface> with_first_screen(std::unique_ptr<MenuEngineInterface> engine, std::uint32_t mode,
                                                       std::uint32_t screen) {
  engine->set_mode(mode);
  engine->set_resolution_count(kResolutionCountAtStart);
  engine->push(screen);
  return engine;
}

std::vector<MenuCommand> sound(std::uint32_t number) { return {cmd::PlaySound{number}}; }

}  // namespace

std::uint32_t command_tag(const MenuCommand& command) {
  static constexpr std::uint32_t kTags[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The table is indexed by the alternative's place in the variant, so moving or inserting an
  // alternative shifts the tags. Place 0 gives tag 0 and place 1 gives tag 2; no command has tag
  // 1.
  return kTags[command.index()];
}

std::string debug_text(const MenuCommand& command) {
  // There is no catch-all handler, so a new command type does not compile until it gets its text
  // here.
  return std::visit(
      qel_core::Overloaded{
          [](const cmd::PlaySound& c) { return fmt::format("PlaySound {{ sound: {} }}", c.sound); },
          [](const cmd::Exit&) { return std::string("Exit"); },
          [](const cmd::Play&) { return std::string("Play"); },
          [](const cmd::QuitGame&) { return std::string("QuitGame"); },
          [](const cmd::LoadSlot& c) { return fmt::format("LoadSlot {{ slot: {} }}", c.slot); },
          [](const cmd::SaveToSlot& c) { return fmt::format("SaveToSlot {{ slot: {} }}", c.slot); },
          [](const cmd::ChangeSetting& c) {
            return fmt::format("ChangeSetting {{ value: {}, setting: {}, operand: {} }}", c.value, c.setting,
                               c.operand);
          },
          [](const cmd::Cheat& c) { return fmt::format("Cheat {{ kind: {}, value: {} }}", c.kind, c.value); },
          [](const cmd::ReplayWorld&) { return std::string("ReplayWorld"); },
          [](const cmd::HostSetup&) { return std::string("HostSetup"); },
          [](const cmd::Host&) { return std::string("Host"); },
          [](const cmd::Join& c) { return fmt::format("Join {{ session: {} }}", c.session); },
      },
      command);
}

// --- timing --------------------------------------------------------------------

std::int32_t phase_decrement(std::uint32_t dt_us) {
  // The first release's (dt << 11) × 48000 >> 31, with dt << 11 a signed 32-bit value.
  const auto shifted = fm::wrap_cast<std::int32_t>(fm::wrap_shl(dt_us, 11));
  // The result is dt_us × 48000 / 2^20 rounded down: 16667 µs gives 762. From 1,048,576 µs on, the
  // shifted value no longer fits the signed 32 bits and its sign wraps.
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(std::int64_t{shifted} * 48000, 31));
}

std::uint16_t clock_increment(std::uint32_t dt_us) {
  // The product is taken in 64 bits and rounded down, 16667 µs giving 317. The 16-bit result suits
  // the view clocks, which wrap as well.
  return static_cast<std::uint16_t>(std::uint64_t{dt_us} * 625 / 32768);
}

std::int32_t decay_slide(std::int32_t value, std::uint32_t dt_us) {
  if (value == 0) return 0;
  const std::int64_t five_quarters = fm::wrap_mul(value, 5) / 4;
  const auto dt13 = fm::wrap_cast<std::int32_t>(fm::wrap_shl(dt_us, 13));
  const auto s = fm::wrap_cast<std::int32_t>(fm::floor_shr(five_quarters * dt13, 31));
  // The step is at least 1 towards zero, so a small slide does reach 0 instead of stopping short.
  // At 16667 µs a slide of 200 loses 15 and becomes 185; -200 loses 16, because the shift rounds
  // down.
  const std::int32_t step = value > 0 ? std::max(s, 1) : std::min(s, -1);
  return fm::wrap_sub(value, step);
}

// --- construction -----------------------------------------------------------------

MenuShell MenuShell::new_frontend(const MenuCtx& ctx, bool wait, std::unique_ptr<MenuEngineInterface> engine) {
  // A waiting frontend starts Hidden, and update has no way out of that phase: the owner has to
  // change it.
  return new_with_engine(ctx, with_first_screen(std::move(engine), kFrontendMode, screens::FRONTEND_ROOT),
                         wait ? MenuShellPhase::Hidden : MenuShellPhase::SlideIn, false);
}

MenuShell MenuShell::new_single_player_menu(const MenuCtx& ctx, bool can_save,
                                            std::unique_ptr<MenuEngineInterface> engine) {
  const std::uint32_t first = can_save ? screens::SINGLE_PLAYER_WITH_SAVE : screens::PAUSE;
  return new_with_engine(ctx, with_first_screen(std::move(engine), kSinglePlayerMode, first), MenuShellPhase::SlideIn,
                         true);
}

MenuShell MenuShell::new_network_pause_menu(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine) {
  return new_with_engine(ctx, with_first_screen(std::move(engine), kNetworkPauseMode, screens::PAUSE),
                         MenuShellPhase::SlideIn, true);
}

MenuShell MenuShell::new_suspended(const MenuCtx& ctx, std::uint32_t mask,
                                   std::unique_ptr<MenuEngineInterface> engine) {
  return new_with_engine(ctx, with_first_screen(std::move(engine), mask, screens::SUSPENDED), MenuShellPhase::SlideIn,
                         true);
}

MenuShell MenuShell::new_post_intro(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine) {
  MenuShell shell = new_frontend(ctx, false, std::move(engine));
  // With armed at 0, CardWait is over once the card has taken the Present command and its slide is
  // back at 0. With armed set, it would wait for the card to be Opened.
  shell.phase = MenuShellPhase::CardWait;
  shell.armed = 0;
  shell.card.post(OrvanCardCommand::Present);
  shell.card.card_variant = 0;
  shell.done = 0;
  return shell;
}

MenuShell MenuShell::new_with_engine(const MenuCtx& ctx, std::unique_ptr<MenuEngineInterface> engine,
                                     MenuShellPhase phase, bool in_game) {
  // The settings go in before rebuild_view, so that the first view already shows the configured
  // values.
  seed_settings(*engine, ctx.config, ctx.modes);
  MenuShell shell;
  shell.engine = std::move(engine);
  shell.phase = phase;
  shell.phase_timer = TRANSITION_UNITS;
  shell.in_game = in_game ? 1 : 0;
  shell.card.blink_enabled = in_game ? 0 : 1;
  shell.rebuild_view(ctx);
  return shell;
}

std::optional<std::uint32_t> MenuShell::top_screen() const {
  const auto stack = engine->stack();
  if (stack.empty()) return std::nullopt;
  return stack.back().screen;
}

// --- per frame ---------------------------------------------------------------------

void MenuShell::update(std::uint32_t dt_us, MenuSoundRuntime& sound) {
  // The timer only runs in the sliding and exiting phases. Time left over at the end of a phase is
  // dropped, and the next phase starts with the full TRANSITION_UNITS.
  const std::int32_t decrement = phase_decrement(dt_us);
  switch (phase) {
    case MenuShellPhase::Hidden:
    case MenuShellPhase::CardExit:
      break;
    case MenuShellPhase::SlideOut:
      armed = 1;
      phase_timer = fm::wrap_sub(phase_timer, decrement);
      if (phase_timer > 0) break;
      // resume is 0 in normal use, 1 while the menu slides out for good and 2 when that slide has
      // ended. At 1 no new view may slide in, so the phase stays SlideOut.
      if (resume == 1) {
        // The owner now resumes play and drops the shell.
        resume = 2;
        phase_timer = 0;
      } else {
        outgoing_view.reset();
        open_ms = 0;
        scroll_top = 0;
        scroll_slide = 0;
        phase = MenuShellPhase::SlideIn;
        phase_timer = TRANSITION_UNITS;
      }
      break;
    case MenuShellPhase::SlideIn:
      armed = 1;
      phase_timer = fm::wrap_sub(phase_timer, decrement);
      if (phase_timer > 0) break;
      open_ms = 0;
      phase = MenuShellPhase::Open;
      // A slot list opened from the frontend's root waits until its view has slid in. Only now
      // does it become the open overlay and start to take keys.
      if (pending_overlay) {
        view = std::move(pending_overlay->view);
        overlay = pending_overlay->overlay;
        pending_overlay.reset();
        row_items.clear();
        scroll_top = 0;
        scroll_slide = 0;
      }
      break;
    case MenuShellPhase::Exiting:
      armed = 1;
      phase_timer = fm::wrap_sub(phase_timer, decrement);
      if (phase_timer <= 0) {
        done = 1;
        phase_timer = 0;
      }
      break;
    case MenuShellPhase::CardWait:
      if (armed != 0 && card.card_command_pending == 0 && card.card_state == OrvanCardState::Opened) done = 1;
      break;
    case MenuShellPhase::Open: {
      const float ms = static_cast<float>(dt_us) / 1e6f * 1000.0f;
      open_ms += ms;
      scroll_ms += ms;
      break;
    }
  }

  view.cursor_slide = decay_slide(view.cursor_slide, dt_us);
  if (phase != MenuShellPhase::Hidden) {
    const std::uint16_t tick = clock_increment(dt_us);
    view.clock = static_cast<std::uint16_t>(view.clock + tick);
    if (outgoing_view) outgoing_view->clock = static_cast<std::uint16_t>(outgoing_view->clock + tick);
  }

  update_orvan(dt_us, sound);

  // This comes after update_orvan, so a card that settles in this frame ends the phase in this
  // frame.
  if ((phase == MenuShellPhase::CardExit && card.card_state == OrvanCardState::Opened) ||
      (phase == MenuShellPhase::CardWait && armed == 0 && card.card_command_pending == 0 && card.card_slide == 0))
    done = 1;

  if (view.scrollable != 0) {
    scroll_slide = decay_slide(scroll_slide, dt_us);
    keep_in_view();
  } else {
    scroll_top = 0;
    scroll_slide = 0;
  }
}

// --- keys ----------------------------------------------------------------------------

std::vector<MenuCommand> MenuShell::input(MenuKey key, const MenuCtx& ctx) {
  if (phase != MenuShellPhase::Open) return {};

  const auto old_top = top_screen();
  const menu_data::ScreenDef* old_screen = old_top ? engine->tree().find(*old_top) : nullptr;
  const std::uint32_t old_flags = old_screen ? old_screen->flags : 0;
  const std::size_t depth_before = engine->stack().size();
  const std::uint64_t selected_before = view.selected;
  // The copy is needed because rebuild_view replaces view, and the old one may still have to slide
  // out.
  MenuState old_view = view;

  std::vector<MenuCommand> commands;
  if (!overlay.is_open()) {
    MenuEffects effects;
    switch (key) {
      case MenuKey::Up:
        effects = engine->move_cursor(-1);
        break;
      case MenuKey::Down:
        effects = engine->move_cursor(1);
        break;
      case MenuKey::Left:
        effects = engine->adjust_or_move(-1);
        break;
      case MenuKey::Right:
        effects = engine->adjust_or_move(1);
        break;
      case MenuKey::Accept:
        effects = engine->select();
        break;
      case MenuKey::Back:
        effects = engine->pop_with_back_effects();
        break;
    }
    commands = apply_commands(effects);
  } else {
    commands = overlay_input(key, ctx);
  }

  // The slot screen of the menu tree stands for the slot overlay.
  if (!overlay.is_open() && !pending_overlay && engine->stack().size() > depth_before &&
      top_screen() == screens::SLOT_SCREEN) {
    SlotOverlay opened;
    opened.saving = in_game;
    // In game, or from deeper than the root, the slot screen is taken off the stack again and the
    // overlay opens at once. From the frontend's root it stays on the stack, so the depth change
    // below makes it slide in. close_overlay relies on this difference.
    opened.opened_from = (in_game != 0 || depth_before != 1) ? SlotOverlay::FROM_SUB_SCREEN : SlotOverlay::FROM_ROOT;
    if (opened.opened_from == SlotOverlay::FROM_SUB_SCREEN) {
      if (engine->stack().size() >= 2) engine->truncate_stack(engine->stack().size() - 1);
      overlay = opened;
    } else {
      pending_overlay = PendingSlotOverlay{build_overlay_view(opened, *this, ctx), opened};
    }
  }

  rebuild_view(ctx);

  const std::size_t depth_after = engine->stack().size();
  if (depth_after != depth_before && !overlay.is_open()) {
    const std::uint32_t slide_bit = in_game != 0 ? kSlidesInGame : kSlidesAtFrontend;
    // The first screen is left at depth 2 at the frontend and at depth 1 in game. Flag 0x20 on the
    // screen being left stops every other slide, going back included: at the frontend a step from
    // depth 3 to 2 does not slide with it, but 2 to 1 does.
    const bool back_to_first = depth_after < depth_before && depth_before == 2u - in_game;
    if (depth_before != 0 && (old_flags & slide_bit) != 0 &&
        ((old_flags & kNoSlideGoingDeeper) == 0 || back_to_first)) {
      outgoing_view = std::move(old_view);
      phase = MenuShellPhase::SlideOut;
      phase_timer = TRANSITION_UNITS;
      keep_in_view();
      return commands;
    }
    open_ms = 0;
    reset_scroll();
    settle_scroll();
    return commands;
  }

  if (view.selected != selected_before && old_view.scrollable == 0 && view.scrollable == 0) {
    auto diff = fm::wrap_cast<std::int32_t>(fm::wrap_sub(view.selected, selected_before));
    const auto rows = static_cast<std::int64_t>(view.items.size());
    if (rows > 0) {
      // Moving past an end takes the short way round: with 10 rows, going from row 0 to row 9 is a
      // difference of 9, which becomes -1 and so a slide of -200. The old slide is added, so a
      // second key press goes on from where the cursor is drawn.
      if (2 * std::int64_t{diff} > rows) {
        diff = fm::wrap_cast<std::int32_t>(diff - rows);
      } else if (2 * std::int64_t{diff} < -rows) {
        diff = fm::wrap_cast<std::int32_t>(diff + rows);
      }
    }
    view.cursor_slide = fm::wrap_add(fm::wrap_mul(diff, 200), old_view.cursor_slide);
  }
  settle_scroll();
  return commands;
}

std::vector<MenuCommand> MenuShell::overlay_input(MenuKey key, const MenuCtx& ctx) {
  const bool direction = key == MenuKey::Up || key == MenuKey::Down || key == MenuKey::Left || key == MenuKey::Right;
  const bool saving = overlay.saving == 1;
  switch (overlay.state) {
    case SLOT_LIST:
      switch (key) {
        case MenuKey::Up:
          // The count is added before subtracting 1 because slot is unsigned; slot 0 goes to the
          // last one offered.
          overlay.slot = (overlay.slot + kOfferedSlots - 1) % kOfferedSlots;
          return sound(0);
        case MenuKey::Down:
          overlay.slot = (overlay.slot + 1) % kOfferedSlots;
          return sound(0);
        case MenuKey::Left:
        case MenuKey::Right:
          return {};
        case MenuKey::Back:
          return close_overlay();
        case MenuKey::Accept:
          break;
      }
      {
        if (overlay.slot >= kOfferedSlots) return sound(0);
        using EntryKind = save::SaveSlotEntry::Kind;
        const save::SaveSlotEntry* entry = ctx.slots ? &(*ctx.slots)[overlay.slot] : nullptr;
        if (saving) {
          // With no slot table the save goes ahead as if the slot were empty, while loading
          // refuses with sound 2. Any other kind, even one that cannot be loaded, leads to the
          // overwrite question.
          if (entry == nullptr || entry->kind == EntryKind::Empty || entry->kind == EntryKind::Invalid) {
            overlay.state = SAVING;
            return {cmd::PlaySound{3}, cmd::SaveToSlot{overlay.slot}};
          }
          overlay.state = ASK_YES;  // an occupied slot: ask first
          return sound(3);
        }
        if (entry == nullptr) return sound(2);
        switch (entry->kind) {
          case EntryKind::Loaded:
            return {cmd::LoadSlot{overlay.slot}};
          case EntryKind::Empty:
            return sound(2);
          case EntryKind::Invalid:
          case EntryKind::Unsupported:
          case EntryKind::MissingTrailer:
            overlay.state = FAILED;
            return sound(2);
        }
        return {};
      }
    // Keys do nothing until the owner reports the result through complete_save.
    case SAVING:
      return {};
    case SAVED:
      return direction ? std::vector<MenuCommand>{} : close_overlay();
    case FAILED:
      if (direction) return {};
      // A failed save closes the overlay, while a failed load goes back to the list so that
      // another slot can be chosen.
      if (saving) return close_overlay();
      overlay.state = SLOT_LIST;
      return key == MenuKey::Back ? sound(3) : std::vector<MenuCommand>{};
    default:  // the overwrite question
      if (direction) {
        // Bit 0 is the answer, set for yes. The flip gives 0 or 1, so these two numbers must stay
        // the question's states and not be used for another.
        overlay.state = static_cast<std::uint8_t>(~overlay.state & 1);
        return sound(0);
      }
      if (key == MenuKey::Accept && (overlay.state & 1) != 0) {
        overlay.state = SAVING;
        return {cmd::PlaySound{3}, cmd::SaveToSlot{overlay.slot}};
      }
      return close_overlay();
  }
}

std::vector<MenuCommand> MenuShell::close_overlay() {
  // Read before it is cleared, since it decides how to close. From the root the slot screen is
  // still on the stack and has to be popped; otherwise there is nothing to pop and only the sound
  // remains.
  const std::uint8_t from = overlay.opened_from;
  overlay.opened_from = SlotOverlay::CLOSED;
  if (from == SlotOverlay::FROM_ROOT) return apply_commands(engine->pop_with_back_effects());
  return sound(3);
}

std::vector<MenuCommand> MenuShell::apply_commands(const MenuEffects& effects) {
  std::vector<MenuCommand> commands;
  for (const MenuEffect& effect : effects) {
    switch (effect.kind) {
      case Kind::SettingChanged:
        commands.push_back(cmd::ChangeSetting{effect.second, static_cast<std::uint32_t>(effect.setting), effect.first});
        break;
      case Kind::PlaySound:
        commands.push_back(cmd::PlaySound{effect.first});
        break;
      case Kind::HostCardCue:
        if (effect.first == 1) card.post(OrvanCardCommand::Show);
        if (effect.first == 4) card.post(OrvanCardCommand::Talk);
        break;
      case Kind::Opened:
      case Kind::Popped:
      case Kind::ConfirmSlot:
      case Kind::PickSlotRow:
        break;
      case Kind::StartGame:
        // No command is returned for this; the owner learns of it when update sets done at the end
        // of the phase.
        phase = MenuShellPhase::Exiting;
        phase_timer = TRANSITION_UNITS;
        card.post(OrvanCardCommand::Leave);
        done = 0;
        break;
      case Kind::ExitGame:
        commands.push_back(cmd::Exit{});
        break;
      case Kind::QuitGame:
        commands.push_back(cmd::QuitGame{});
        break;
      case Kind::Resume:
        if (in_game != 0) {
          slide_out_for_good();
          continue_chosen = 1;
        } else {
          commands.push_back(cmd::Play{});
        }
        break;
      case Kind::OpenSaveSlots:
        // No slot screen was pushed for this, hence FROM_SUB_SCREEN: closing must not pop the
        // stack.
        overlay = SlotOverlay{0, SLOT_LIST, 1, SlotOverlay::FROM_SUB_SCREEN};
        break;
      case Kind::ReplayWorld:
        commands.push_back(cmd::ReplayWorld{});
        break;
      case Kind::Cheat:
        commands.push_back(cmd::Cheat{effect.first, effect.second});
        break;
      case Kind::SelectConnection:
        commands.push_back(cmd::HostSetup{});
        break;
      case Kind::HostSession:
        commands.push_back(cmd::Host{});
        break;
      case Kind::JoinSession:
        commands.push_back(cmd::Join{effect.first});
        break;
    }
  }
  return commands;
}

void MenuShell::slide_out_for_good() {
  // The present view is what slides out, so a caller that changes the screen has to rebuild the
  // view first, as close_to_play does.
  outgoing_view = view;
  phase = MenuShellPhase::SlideOut;
  phase_timer = TRANSITION_UNITS;
  resume = 1;
}

// --- the owner's operations -------------------------------------------------------------

void MenuShell::open_screen(std::uint32_t screen, const MenuCtx& ctx) {
  // A refused push leaves the view and the scroll position as they were.
  if (!engine->push(screen)) return;
  open_ms = 0;
  reset_scroll();
  refresh(ctx);
}

void MenuShell::refresh(const MenuCtx& ctx) {
  sync_display_settings(*engine, ctx.config, ctx.modes);
  rebuild_view(ctx);
  keep_in_view();
}

void MenuShell::set_rows(std::uint32_t screen, std::uint64_t max_rows, const std::vector<std::string>& rows,
                         const MenuCtx& ctx) {
  menu_data::ScreenDef* def = engine->tree().find(screen);
  if (def != nullptr && def->items.size() >= 2) {
    // The first item is the screen's heading and keeps its text.
    for (std::uint64_t i = 0; i < max_rows && i + 1 < def->items.size(); ++i) {
      menu_data::ItemDef& item = def->items[i + 1];
      // Both bits go first, so a reused row never carries the two together. Used rows get 0x04,
      // the frontend's mode bit; unused ones get 0x08, which shares no bit with modes 1, 3 and 4.
      // With max_rows 3 and two rows, items 1 and 2 are filled, item 3 is emptied and later items
      // keep their state.
      item.flags &= ~0x0cu;
      if (i < rows.size()) {
        item.label = rows[i];
        item.flags |= 0x04;
      } else {
        item.label.reset();
        item.flags |= 0x08;
      }
    }
  }
  refresh(ctx);
}

bool MenuShell::suspend(const MenuCtx& ctx) {
  // A menu already sliding out to play cannot be suspended, and false tells the caller so.
  if (resume != 0) return false;
  if (top_screen() != screens::SUSPENDED) open_screen(screens::SUSPENDED, ctx);
  return true;
}

void MenuShell::end_suspension(const MenuCtx& ctx) {
  if (top_screen() != screens::SUSPENDED) return;
  const std::size_t depth = engine->stack().size();
  // At depth 1 the shell holds only the suspended screen, as new_suspended makes it, so there is
  // no menu to return to and play resumes.
  if (depth == 1) {
    slide_out_for_good();
    return;
  }
  engine->truncate_stack(depth - 1);
  open_ms = 0;
  refresh(ctx);
}

bool MenuShell::close_to_play(const MenuCtx& ctx) {
  const auto stack = engine->stack();
  if (stack.empty() ||
      (stack.front().screen != screens::SINGLE_PLAYER_WITH_SAVE && stack.front().screen != screens::PAUSE))
    return false;
  overlay.opened_from = SlotOverlay::CLOSED;
  engine->truncate_stack(1);
  refresh(ctx);
  slide_out_for_good();
  return true;
}

void MenuShell::start_attract() { apply_commands({MenuEffect::of(Kind::StartGame)}); }

void MenuShell::idle_pop(bool force, const MenuCtx& ctx) {
  // Back may post a card cue of its own. Without force the earlier command and its pending flag
  // are put back, so the pop leaves the card alone. The commands from input are dropped, sounds
  // included.
  const std::uint8_t pending = card.card_command_pending;
  const OrvanCardCommand command = card.card_command;
  input(MenuKey::Back, ctx);
  if (force) {
    card.post(OrvanCardCommand::Show);
  } else {
    card.card_command_pending = pending;
    card.card_command = command;
  }
}

void MenuShell::complete_save(bool success, const MenuCtx& ctx) {
  // A result that arrives after the overlay was closed, for example by close_to_play, is ignored.
  if (!overlay.is_open() || overlay.saving != 1 || overlay.state != SAVING) return;
  overlay.state = success ? SAVED : FAILED;
  open_ms = 0;
  reset_scroll();
  rebuild_view(ctx);
  keep_in_view();
}

std::vector<MenuCommand> MenuShell::select_continue(const MenuCtx& ctx) {
  if (phase != MenuShellPhase::Open || in_game == 0 || overlay.is_open() || engine->stack().size() > 1) return {};
  MenuEffects effects;
  const auto top = top_screen();
  if (const menu_data::ScreenDef* screen = top ? engine->tree().find(*top) : nullptr) {
    const std::uint32_t mode = engine->mode();
    const auto continues = [mode](const menu_data::ItemDef& item) {
      return item.action.kind == SelectAction::Kind::Resume && (item.flags & mode) != 0 && item.enabled;
    };
    if (auto it = std::ranges::find_if(screen->items, continues); it != screen->items.end()) {
      // The index counts all items of the screen, not just those shown in this mode. Going through
      // select gives the same effects as choosing the row by key; if no row qualifies, the effects
      // stay empty.
      engine->set_cursor(static_cast<std::uint64_t>(it - screen->items.begin()));
      effects = engine->select();
    }
  }
  auto commands = apply_commands(effects);
  rebuild_view(ctx);
  keep_in_view();
  return commands;
}

// --- scrolling ----------------------------------------------------------------------------

void MenuShell::keep_in_view() {
  // One row of context stays visible above and below the selection.
  const auto rows = static_cast<std::int64_t>(view.items.size());
  const auto selected = static_cast<std::int64_t>(std::min<std::uint64_t>(view.selected, INT64_MAX));
  const auto top = static_cast<std::int64_t>(std::min<std::uint64_t>(scroll_top, INT64_MAX));
  std::int64_t window = static_cast<std::int64_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 1)), view.visible_rows));
  std::int64_t target = 0;
  if (window < 2) {
    window = 1;
    target = selected;
  } else if (selected <= top) {
    target = std::max<std::int64_t>(selected - 1, 0);
  } else if (selected < top + window - 1) {
    target = top;
  } else {
    // With 10 rows, a window of 5 and top 0, selecting row 4 moves the top to 1, so row 5 shows
    // below it. Row 9 would give 6, which the limit below cuts to 5, as no row follows. Going up
    // mirrors this with selected - 1.
    target = std::max<std::int64_t>(selected + 2 - window, 0);
  }
  target = std::min(target, std::max<std::int64_t>(rows - window, 0));
  if (target != top) {
    // 200 units stand for one row. The slide starts at the distance jumped and decays to 0 in
    // update, so the list glides to its new top.
    scroll_slide = fm::wrap_add(scroll_slide, fm::wrap_cast<std::int32_t>((target - top) * 200));
    scroll_top = static_cast<std::uint64_t>(target);
    scroll_ms = 0;
  }
}

void MenuShell::settle_scroll() {
  if (view.scrollable != 0) {
    keep_in_view();
  } else {
    reset_scroll();
  }
}

void MenuShell::reset_scroll() {
  scroll_top = 0;
  scroll_slide = 0;
}

}  // namespace qel_game::game_state
