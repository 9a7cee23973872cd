/*
 * Runs the menus as a stack of screens, each with its own cursor, and holds the values that the
 * rows edit. A screen has to be pushed before input has any effect. Input then arrives through
 * move_cursor, adjust_or_move and select; the last two act on the row that selected_action finds
 * under the cursor. They return a list of effects for the caller, such as sounds, cheats and
 * screen changes. The stack, the settings and the cheat rows are already updated by then, so
 * Opened and Popped report steps that have been taken.
 */
#include "qel_game/flow/menu_engine.hpp"

#include <climits>

#include "qel_game/flow/cheats.hpp"

#include <algorithm>

namespace qel_game::menu_engine {

// The values go in by position, because get and set index the array with the SettingId's number. A
// new named setting needs its default at the matching place.
Settings Settings::defaults() {
  Settings s;
  // Sound, Ambient, JoystickMode, Resolution, Renderer, BilinearFiltering,
  // Display, Scaling, SelfRighting, AbsoluteMode, Sensitivity, ActiveCamera,
  // Targetter, Hud, Language, Vibration.
  s.named_ = {15, 15, 1, 1, 1, 1, 1, 0, 1, 0, 10, 6, 1, 1, 0, 15};
  return s;
}

// A named setting is found by its number and the address is ignored. For Other the address is the
// key, and one that was never set reads as 0.
std::uint32_t Settings::get(SettingId setting, std::uint32_t address) const {
  if (setting != SettingId::Other) return named_[static_cast<std::size_t>(setting)];
  auto it = std::ranges::find(other_, address, &std::pair<std::uint32_t, std::uint32_t>::first);
  return it == other_.end() ? 0 : it->second;
}

void Settings::set(SettingId setting, std::uint32_t address, std::uint32_t value) {
  if (setting != SettingId::Other) {
    named_[static_cast<std::size_t>(setting)] = value;
    return;
  }
  // Looking for the address first keeps one entry per address, so get, which stops at the first
  // match, sees the latest value.
  auto it = std::ranges::find(other_, address, &std::pair<std::uint32_t, std::uint32_t>::first);
  if (it == other_.end()) {
    other_.emplace_back(address, value);
  } else {
    it->second = value;
  }
}

}  // namespace qel_game::menu_engine

namespace qel_game::menu_engine {

namespace {

using menu_data::ItemDef;
using menu_data::ScreenDef;
using menu_data::SelectAction;
using K = SelectAction::Kind;
using E = MenuEffect::Kind;

// Worlds that "Skip to %s World" steps over (13, 15, 16, 17, 29 and 32).
constexpr std::uint64_t SKIPPED_WORLDS = 0x12003a000;

// The range check comes before the shift, because shifting by a negative count or by 64 or more is
// undefined.
bool skipped_world(std::int32_t world) { return world >= 0 && world <= 32 && ((SKIPPED_WORLDS >> world) & 1) != 0; }

}  // namespace

MenuEngine::MenuEngine(MenuTree tree, std::uint32_t mode)
    : tree_(std::move(tree)), settings_(Settings::defaults()), mode_(mode) {}

// The row must share a mode bit with the engine, do something and be enabled. Flags 5 pass in mode
// 4, while flags 8 fail in modes 1, 2 and 4, which is how hidden cheat rows get stepped over.
bool MenuEngine::selectable(const ItemDef& item) const {
  return (item.flags & mode_) != 0 && item.action.kind != K::None && item.enabled;
}

const ScreenDef* MenuEngine::current_screen() const {
  return stack_.empty() ? nullptr : tree_.find(stack_.back().screen);
}

// On failure the stack is left as it was: at the depth limit, or when the tree does not have the
// screen.
bool MenuEngine::push(std::uint32_t screen) {
  const ScreenDef* def = tree_.find(screen);
  if (stack_.size() >= MAX_STACK_DEPTH || tree_.empty() || def == nullptr) return false;
  const auto& items = def->items;
  auto first_from = [&](std::uint64_t from) -> std::optional<std::uint64_t> {
    for (std::uint64_t i = from; i < items.size(); ++i)
      if (selectable(items[i])) return i;
    return std::nullopt;
  };
  std::uint64_t cursor = 0;
  // The search runs from the default row to the end, then once more from the top; a default row
  // past the end finds nothing the first time. With no selectable row the cursor rests on row 0.
  if (auto row = first_from(def->default_row)) {
    cursor = *row;
  } else if (auto first = first_from(0)) {
    cursor = *first;
  }
  stack_.push_back({cursor, screen});
  return true;
}

// The row is not checked against the screen here; selected_action tests the bound before it uses
// the cursor.
void MenuEngine::set_cursor(std::uint64_t row) {
  if (!stack_.empty()) stack_.back().cursor = row;
}

void MenuEngine::truncate_stack(std::size_t depth) {
  if (depth < stack_.size()) stack_.resize(depth);
}

// The action is returned as a copy, so callers can go on reading it after a push or pop has
// changed the stack.
std::optional<SelectAction> MenuEngine::selected_action() const {
  const ScreenDef* screen = current_screen();
  if (screen == nullptr || stack_.back().cursor >= screen->items.size()) return std::nullopt;
  const ItemDef& item = screen->items[stack_.back().cursor];
  // Session rows take no cursor in any mode, yet the shell joins the one it lists.
  if (selectable(item) || item.action.kind == K::JoinSession) return item.action;
  return std::nullopt;
}

MenuEffects MenuEngine::move_cursor(std::int32_t direction) {
  const ScreenDef* screen = current_screen();
  if (screen == nullptr || screen->items.empty()) return {};
  const auto n = static_cast<std::int64_t>(screen->items.size());
  const auto cursor = static_cast<std::int64_t>(stack_.back().cursor);
  // Zero counts as forward here, while spin treats it as a step down.
  const std::int64_t d = direction < 0 ? -1 : 1;
  for (std::int64_t k = 1; k <= n; ++k) {
    // The second remainder brings a negative index back into range: one step back from row 0 of 6
    // gives -1, then 5. With k equal to n the candidate is the starting row again.
    const std::int64_t candidate = ((cursor + k * d) % n + n) % n;
    if (!selectable(screen->items[static_cast<std::size_t>(candidate)])) continue;
    if (candidate == cursor) return {};
    stack_.back().cursor = static_cast<std::uint64_t>(candidate);
    return {MenuEffect::play_sound(0)};
  }
  return {};
}

// Steps a value by one between 0 and the maximum, without wrapping. At 15 of 15 a step up changes
// nothing and gives sound 0 alone; from 14 it stores 15 and reports the change. A value above the
// maximum is brought down to it by a step up.
MenuEffects MenuEngine::spin(SettingId setting, std::uint32_t address, std::uint32_t maximum,
                             std::int32_t direction) {
  const std::uint32_t v = settings_.get(setting, address);
  const std::uint32_t n = direction <= 0 ? (v == 0 ? 0 : v - 1) : std::min(v + 1, maximum);
  if (n == v) return {MenuEffect::play_sound(0)};
  settings_.set(setting, address, n);
  return {MenuEffect::play_sound(1), MenuEffect::setting_changed(setting, address, n)};
}

MenuEffects MenuEngine::adjust_or_move(std::int32_t direction) {
  const auto action = selected_action();
  if (!action) return move_cursor(direction);
  switch (action->kind) {
    case K::Setting:
      return spin(action->setting, action->first, action->second, direction);
    case K::CycleResolution:
      // With a count of 0 the maximum is 0 too, since subtracting 1 would wrap to the largest
      // unsigned value.
      return spin(SettingId::Resolution, 0, resolution_count_ == 0 ? 0 : resolution_count_ - 1, direction);
    case K::ToggleSetting:
      return spin(action->setting, 0, 1, direction);
    case K::CheatAction:
      return cheat_action(action->first, action->second);
    case K::CheatGive:
    case K::CheatWorld:
      return {};
    case K::SkipToWorld: {
      // The cap keeps the signed conversion from giving a negative limit.
      const std::int32_t highest = static_cast<std::int32_t>(std::min<std::uint32_t>(action->first, INT32_MAX));
      std::int32_t world = cheats::SKIP_WORLD.load();
      const bool up = direction > 0;
      if (up ? world >= highest : world < 2) return {MenuEffect::play_sound(0)};
      // The world moves at least once and then on past the skipped ones before it is stored: up
      // from 14 passes 15, 16 and 17 and stores 18, and down from 18 stores 14.
      do world += up ? 1 : -1;
      while (skipped_world(world));
      cheats::SKIP_WORLD.store(world);
      return {MenuEffect::play_sound(1)};
    }
    default:
      return move_cursor(direction);
  }
}

MenuEffects MenuEngine::select() {
  const auto action = selected_action();
  if (!action) return {};
  switch (action->kind) {
    case K::None:
    case K::Unknown:
      return {};
    case K::Setting:
    case K::CycleResolution:
    case K::ToggleSetting:
      // Selecting a setting row raises it by one step; at the maximum it stays there and does not
      // start again from 0.
      return adjust_or_move(1);
    case K::OpenScreen:
    case K::OpenPropScreen: {
      if (!push(action->first)) return {MenuEffect::play_sound(0)};
      MenuEffects effects{MenuEffect::play_sound(3)};
      if (action->kind == K::OpenPropScreen) effects.push_back(MenuEffect::of(E::HostCardCue, 4));
      effects.push_back(MenuEffect::of(E::Opened, action->first));
      return effects;
    }
    case K::StartGame:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::StartGame)};
    case K::ExitGame:
      return {MenuEffect::of(E::ExitGame)};
    case K::Back:
      return pop_with_back_effects();
    case K::Resume:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::Resume)};
    case K::QuitGame:
      return {MenuEffect::of(E::QuitGame)};
    case K::CheatGive:
      return {MenuEffect::of(E::Cheat, 0, action->first)};
    case K::CheatAction:
    case K::CheatWorld:
      return cheat_action(action->first, action->second);
    case K::ReplayWorld:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::ReplayWorld)};
    // The row's own number is just the upper limit for adjust_or_move; the world sent along is the
    // one held in SKIP_WORLD.
    case K::SkipToWorld:
      return {MenuEffect::play_sound(3),
              MenuEffect::of(E::Cheat, 7, static_cast<std::uint32_t>(cheats::SKIP_WORLD.load()))};
    case K::ConfirmSlot:
    case K::ConfirmOverwrite:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::ConfirmSlot)};
    case K::PickSlotRow:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::PickSlotRow)};
    case K::NextRow: {
      // This sound is given even when the cursor cannot move; when it does, move_cursor adds a
      // second one.
      MenuEffects effects{MenuEffect::play_sound(0)};
      for (const auto& e : move_cursor(1)) effects.push_back(e);
      return effects;
    }
    case K::JoinSession:
      return {MenuEffect::of(E::JoinSession, action->first)};
    case K::SelectConnection:
      return {MenuEffect::of(E::SelectConnection)};
    case K::HostSession:
      return {MenuEffect::of(E::HostSession)};
    case K::SaveGame:
      return {MenuEffect::play_sound(3), MenuEffect::of(E::OpenSaveSlots)};
    case K::ConfirmFormat:
      return {MenuEffect::play_sound(0)};
  }
  return {};
}

MenuEffects MenuEngine::pop_with_back_effects() {
  // The bottom screen is never popped here, so Back on it gives no effects, not even a sound.
  if (stack_.size() < 2) return {};
  // The depth is taken before the pop: going back from depth 2 or 3 adds the cue, from 4 it does
  // not.
  const bool shallow = stack_.size() <= 3;
  stack_.pop_back();
  MenuEffects effects{MenuEffect::play_sound(3), MenuEffect::of(E::Popped)};
  if (shallow) effects.push_back(MenuEffect::of(E::HostCardCue, 1));
  return effects;
}

MenuEffects MenuEngine::cheat_action(std::uint32_t kind, std::uint32_t value) {
  MenuEffects effects{MenuEffect::of(E::Cheat, kind, value)};
  // Kind 6 alone goes on to hide the cheat rows and leave the screen. Unlike Back it adds no sound
  // or cue, and a lone bottom screen stays open.
  if (kind != 6) return effects;
  tree_.apply_cheat_enables(0);
  if (stack_.size() >= 2) {
    stack_.pop_back();
    effects.push_back(MenuEffect::of(E::Popped));
  }
  return effects;
}

}  // namespace qel_game::menu_engine
