/*
 * Keeps a stack of open screens, each entry holding a screen id and its cursor row, and answers
 * each choice or step with a list of effects for the caller to carry out. The logged operations
 * work through private helpers, so one user action leaves one name in the log even when it uses
 * another operation's rules. The mode decides which rows can be chosen; it starts at 0, which
 * matches no row, so it has to be set before the first push for the cursor to find a row. Effects
 * such as starting or saving a game change nothing here.
 */
#pragma once

// A menu engine over a tree given in code, for the menu shell's tests and
// benchmark: the stack, cursor and settings rules of the engine for the rows
// those trees use (settings, screens, start, exit, back, resume, quit, save,
// confirmations and the network rows); cheat rows other than item gifts do
// nothing. Every operation is recorded by name.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/flow/menu_engine.hpp"

namespace qel_game::menu_engine {

class MenuEngineDouble final : public MenuEngineInterface {
 public:
  explicit MenuEngineDouble(MenuTree tree) : tree_(std::move(tree)), settings_(Settings::defaults()) {}

  std::vector<std::string> calls;  // "push", "move_cursor", ...

  // An unknown screen or a full stack is refused with the stack untouched, but the attempt is
  // still logged.
  bool push(std::uint32_t screen) override {
    calls.push_back("push");
    const menu_data::ScreenDef* def = tree_.find(screen);
    if (stack_.size() >= MAX_STACK_DEPTH || def == nullptr) return false;
    const auto& items = def->items;
    // Stays 0 when no row can be chosen, so such a screen still opens.
    std::uint64_t cursor = 0;
    auto first_from = [&](std::uint64_t from) -> std::optional<std::uint64_t> {
      for (std::uint64_t i = from; i < items.size(); ++i)
        if (selectable(items[i])) return i;
      return std::nullopt;
    };
    // The default row is where the search starts. With four rows, a default of 2 and only row 1
    // selectable, the search from 2 finds nothing and the one from 0 gives 1. A default past the
    // end falls through in the same way.
    if (auto row = first_from(def->default_row)) {
      cursor = *row;
    } else if (auto first = first_from(0)) {
      cursor = *first;
    }
    stack_.push_back({cursor, screen});
    return true;
  }

  MenuEffects move_cursor(std::int32_t direction) override {
    calls.push_back("move_cursor");
    return move(direction);
  }

  MenuEffects adjust_or_move(std::int32_t direction) override {
    calls.push_back("adjust_or_move");
    return adjust(direction);
  }

  MenuEffects select() override {
    calls.push_back("select");
    const menu_data::ItemDef* item = current_item();
    // Reachable because set_cursor takes any row and a change of mode leaves the cursor where it
    // was.
    if (item == nullptr || !selectable(*item)) return {};
    using K = menu_data::SelectAction::Kind;
    using E = MenuEffect::Kind;
    const auto& action = item->action;
    switch (action.kind) {
      case K::Setting:
      case K::CycleResolution:
      case K::ToggleSetting:
        // Choosing a value row counts as one step up, under the same limits as adjust_or_move.
        return adjust(1);
      case K::OpenScreen:
      case K::OpenPropScreen: {
        // A refused push leaves the current screen in place and answers with sound 0 alone.
        if (!push_quietly(action.first)) return {MenuEffect::play_sound(0)};
        MenuEffects effects{MenuEffect::play_sound(3)};
        if (action.kind == K::OpenPropScreen) effects.push_back(MenuEffect::of(E::HostCardCue, 4));
        effects.push_back(MenuEffect::of(E::Opened, action.first));
        return effects;
      }
      case K::StartGame:
        return {MenuEffect::play_sound(3), MenuEffect::of(E::StartGame)};
      case K::ExitGame:
        return {MenuEffect::of(E::ExitGame)};
      case K::Back:
        return pop();
      case K::Resume:
        return {MenuEffect::play_sound(3), MenuEffect::of(E::Resume)};
      case K::QuitGame:
        return {MenuEffect::of(E::QuitGame)};
      case K::ReplayWorld:
        return {MenuEffect::play_sound(3), MenuEffect::of(E::ReplayWorld)};
      case K::SaveGame:
        return {MenuEffect::play_sound(3), MenuEffect::of(E::OpenSaveSlots)};
      case K::ConfirmOverwrite:
      case K::ConfirmSlot:
        return {MenuEffect::play_sound(3), MenuEffect::of(E::ConfirmSlot)};
      case K::CheatGive:
        return {MenuEffect::of(E::Cheat, 0, action.first)};
      case K::JoinSession:
        return {MenuEffect::of(E::JoinSession, action.first)};
      case K::HostSession:
        return {MenuEffect::of(E::HostSession)};
      case K::SelectConnection:
        return {MenuEffect::of(E::SelectConnection)};
      default:
        return {};
    }
  }

  MenuEffects pop_with_back_effects() override {
    calls.push_back("pop_with_back_effects");
    return pop();
  }

  std::span<const MenuStackEntry> stack() const override { return stack_; }
  // The row isn't checked against the screen. current_item gives null for a row past the end, so
  // select then does nothing.
  void set_cursor(std::uint64_t row) override {
    if (!stack_.empty()) stack_.back().cursor = row;
  }
  // Only ever shortens the stack. Unlike pop, it can empty it, with a depth of 0.
  void truncate_stack(std::size_t depth) override {
    if (depth < stack_.size()) stack_.resize(depth);
  }
  const MenuTree& tree() const override { return tree_; }
  MenuTree& tree() override { return tree_; }
  const Settings& settings() const override { return settings_; }
  Settings& settings() override { return settings_; }
  std::uint32_t mode() const override { return mode_; }
  void set_mode(std::uint32_t mode) override { mode_ = mode; }
  std::uint32_t resolution_count() const override { return resolution_count_; }
  void set_resolution_count(std::uint32_t count) override { resolution_count_ = count; }

 private:
  // The flags are a mask tested against the mode: a row with flags 3 can be chosen in mode 2 but
  // not in mode 4.
  bool selectable(const menu_data::ItemDef& item) const {
    return (item.flags & mode_) != 0 && item.action.kind != menu_data::SelectAction::Kind::None && item.enabled;
  }

  const menu_data::ScreenDef* current_screen() const {
    return stack_.empty() ? nullptr : tree_.find(stack_.back().screen);
  }

  const menu_data::ItemDef* current_item() const {
    const menu_data::ScreenDef* screen = current_screen();
    if (screen == nullptr || stack_.back().cursor >= screen->items.size()) return nullptr;
    return &screen->items[stack_.back().cursor];
  }

  // Calls push for its rules, then cuts the log back to its earlier length so that select doesn't
  // also show up as a push.
  bool push_quietly(std::uint32_t screen) {
    const std::size_t calls_before = calls.size();
    const bool pushed = push(screen);
    calls.resize(calls_before);
    return pushed;
  }

  MenuEffects move(std::int32_t direction) {
    const menu_data::ScreenDef* screen = current_screen();
    if (screen == nullptr || screen->items.empty()) return {};
    const auto n = static_cast<std::int64_t>(screen->items.size());
    const auto cursor = static_cast<std::int64_t>(stack_.back().cursor);
    for (std::int64_t k = 1; k <= n; ++k) {
      // The remainder keeps the sign of a negative number, hence the added n. From row 0 of 4
      // going up, -1 % 4 is -1, and adding 4 gives row 3.
      const std::int64_t candidate = ((cursor + k * direction) % n + n) % n;
      if (!selectable(screen->items[static_cast<std::size_t>(candidate)])) continue;
      // At k equal to n the search is back at its start, so a lone selectable row ends here, with
      // no sound and no move.
      if (candidate == cursor) return {};
      stack_.back().cursor = static_cast<std::uint64_t>(candidate);
      return {MenuEffect::play_sound(0)};
    }
    return {};
  }

  MenuEffects adjust(std::int32_t direction) {
    const menu_data::ItemDef* item = current_item();
    if (item == nullptr || !selectable(*item)) return move(direction);
    using K = menu_data::SelectAction::Kind;
    const auto& action = item->action;
    switch (action.kind) {
      case K::Setting:
        return spin(action.setting, action.first, action.second, direction);
      case K::CycleResolution:
        // The count is unsigned, so a count of 0 has to be caught before 1 is taken off. A count
        // of 4 gives the values 0 to 3.
        return spin(SettingId::Resolution, 0, resolution_count_ == 0 ? 0 : resolution_count_ - 1, direction);
      case K::ToggleSetting:
        return spin(action.setting, 0, 1, direction);
      case K::CheatGive:
      case K::CheatWorld:
        return {};
      default:
        return move(direction);
    }
  }

  // Steps by one and stops at the ends without wrapping. With a maximum of 3, a step up from 2
  // stores 3 and reports the change; another step up leaves 3, so only sound 0 comes back and
  // nothing is stored.
  MenuEffects spin(SettingId setting, std::uint32_t address, std::uint32_t maximum, std::int32_t direction) {
    const std::uint32_t v = settings_.get(setting, address);
    const std::uint32_t n = direction <= 0 ? (v == 0 ? 0 : v - 1) : std::min(v + 1, maximum);
    if (n == v) return {MenuEffect::play_sound(0)};
    settings_.set(setting, address, n);
    return {MenuEffect::play_sound(1), MenuEffect::setting_changed(setting, address, n)};
  }

  MenuEffects pop() {
    // The bottom screen can't be popped.
    if (stack_.size() < 2) return {};
    // Measured before the entry goes: leaving depth 2 or 3 adds the cue, leaving depth 4 doesn't.
    const bool shallow = stack_.size() <= 3;
    stack_.pop_back();
    MenuEffects effects{MenuEffect::play_sound(3), MenuEffect::of(MenuEffect::Kind::Popped)};
    if (shallow) effects.push_back(MenuEffect::of(MenuEffect::Kind::HostCardCue, 1));
    return effects;
  }

  std::vector<MenuStackEntry> stack_;
  MenuTree tree_;
  Settings settings_;
  std::uint32_t mode_ = 0;
  std::uint32_t resolution_count_ = 4;
};

}  // namespace qel_game::menu_engine
