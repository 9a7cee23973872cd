#pragma once

// The menu engine's side of the menus: the stack of open screens over the menu
// tree, the menu's own copy of the settings, and the effects that every engine
// operation returns for the menu shell to carry out. The engine draws nothing
// and starts nothing itself.
//
// The shell reaches the engine only through MenuEngineInterface: the five
// operations that the menu keys map to, and the few pieces of engine state the
// shell reads and writes (the stack, the tree, the settings, the mode mask and
// the resolution count).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qel_game/flow/menu_data.hpp"

namespace qel_game::menu_engine {

using menu_data::MenuTree;
using menu_data::SettingId;

// The menu's view of the settings: one value per setting, and one per address
// for `Other` settings. A value never stored reads as 0.
class Settings {
 public:
  // The values a menu starts from before the configuration is copied in.
  static Settings defaults();

  // `address` matters only for `Other`.
  std::uint32_t get(SettingId setting, std::uint32_t address) const;
  void set(SettingId setting, std::uint32_t address, std::uint32_t value);

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  static constexpr std::size_t kNamed = static_cast<std::size_t>(SettingId::Other);
  std::array<std::uint32_t, kNamed> named_{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> other_;  // (address, value)
};

// The settings by number, as commands carry them: 0 to 15 name a setting, any
// other number is `Other`.
constexpr SettingId setting_from_number(std::uint32_t number) {
  return number < static_cast<std::uint32_t>(SettingId::Other) ? static_cast<SettingId>(number) : SettingId::Other;
}

// One open screen and the row its cursor is on.
struct MenuStackEntry {
  std::uint64_t cursor = 0;
  std::uint32_t screen = 0;

  friend bool operator==(const MenuStackEntry&, const MenuStackEntry&) = default;
};

inline constexpr std::size_t MAX_STACK_DEPTH = 10;

// What an engine operation asks the shell to do.
struct MenuEffect {
  enum class Kind : std::uint8_t {
    SettingChanged,  // setting, first = address, second = the new value
    PlaySound,       // first = cue: 0 moved or refused, 1 value changed, 3 accepted
    HostCardCue,     // first = code: 1 back to depth 2 or less, 4 a prop's screen opened
    Opened,          // first = screen
    Popped,
    StartGame,
    ExitGame,
    QuitGame,
    Resume,
    OpenSaveSlots,
    ConfirmSlot,
    PickSlotRow,
    ReplayWorld,
    Cheat,  // first = cheat kind, second = value
    SelectConnection,
    HostSession,
    JoinSession,  // first = session slot
  };

  Kind kind = Kind::PlaySound;
  SettingId setting = SettingId::Sound;
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  static constexpr MenuEffect of(Kind kind, std::uint32_t first = 0, std::uint32_t second = 0) {
    return {kind, SettingId::Sound, first, second};
  }
  static constexpr MenuEffect play_sound(std::uint32_t cue) { return of(Kind::PlaySound, cue); }
  static constexpr MenuEffect setting_changed(SettingId setting, std::uint32_t address, std::uint32_t value) {
    return {Kind::SettingChanged, setting, address, value};
  }

  friend bool operator==(const MenuEffect&, const MenuEffect&) = default;
};

using MenuEffects = std::vector<MenuEffect>;

// The engine as the menu shell drives it.
class MenuEngineInterface {
 public:
  virtual ~MenuEngineInterface() = default;

  // Opens `screen` on top; false, with nothing changed, when the stack is
  // full, the tree is empty or the screen is unknown.
  virtual bool push(std::uint32_t screen) = 0;
  // Up (−1) and down (+1).
  virtual MenuEffects move_cursor(std::int32_t direction) = 0;
  // Left (−1) and right (+1): steps a setting row, moves elsewhere.
  virtual MenuEffects adjust_or_move(std::int32_t direction) = 0;
  // Accept on the row under the cursor.
  virtual MenuEffects select() = 0;
  // Back: closes the top screen, never the first one.
  virtual MenuEffects pop_with_back_effects() = 0;

  // The open screens, the current one last.
  virtual std::span<const MenuStackEntry> stack() const = 0;
  // Puts the current screen's cursor on `row`.
  virtual void set_cursor(std::uint64_t row) = 0;
  // Closes the screens above the first `depth`, without any effect.
  virtual void truncate_stack(std::size_t depth) = 0;

  virtual const MenuTree& tree() const = 0;
  virtual MenuTree& tree() = 0;
  virtual const Settings& settings() const = 0;
  virtual Settings& settings() = 0;
  // The mode mask: a row is shown and can take the cursor when its flags share a bit with it.
  virtual std::uint32_t mode() const = 0;
  virtual void set_mode(std::uint32_t mode) = 0;
  // How many values the resolution row steps through.
  virtual std::uint32_t resolution_count() const = 0;
  virtual void set_resolution_count(std::uint32_t count) = 0;
};

// The menu engine: a stack of at most ten open screens over its own tree.
class MenuEngine final : public MenuEngineInterface {
 public:
  // An empty stack over `tree`, default settings, `mode` and four resolutions.
  MenuEngine(MenuTree tree, std::uint32_t mode);

  bool push(std::uint32_t screen) override;
  MenuEffects move_cursor(std::int32_t direction) override;
  MenuEffects adjust_or_move(std::int32_t direction) override;
  MenuEffects select() override;
  MenuEffects pop_with_back_effects() override;

  // What selecting the row under the cursor would do; none when the row
  // cannot take the cursor (session rows excepted: the shell joins them).
  std::optional<menu_data::SelectAction> selected_action() const;
  // A cheat row's effects; "Disable All Cheats" also hides the cheat rows and closes its screen.
  MenuEffects cheat_action(std::uint32_t kind, std::uint32_t value);
  // One step of a setting, held between 0 and `maximum`.
  MenuEffects spin(SettingId setting, std::uint32_t address, std::uint32_t maximum, std::int32_t direction);

  std::span<const MenuStackEntry> stack() const override { return stack_; }
  void set_cursor(std::uint64_t row) override;
  void truncate_stack(std::size_t depth) override;
  const MenuTree& tree() const override { return tree_; }
  MenuTree& tree() override { return tree_; }
  const Settings& settings() const override { return settings_; }
  Settings& settings() override { return settings_; }
  std::uint32_t mode() const override { return mode_; }
  void set_mode(std::uint32_t mode) override { mode_ = mode; }
  std::uint32_t resolution_count() const override { return resolution_count_; }
  void set_resolution_count(std::uint32_t count) override { resolution_count_ = count; }

 private:
  bool selectable(const menu_data::ItemDef& item) const;
  const menu_data::ScreenDef* current_screen() const;

  std::vector<MenuStackEntry> stack_;
  MenuTree tree_;
  Settings settings_;
  std::uint32_t mode_;
  std::uint32_t resolution_count_ = 4;
};

}  // namespace qel_game::menu_engine
