#pragma once

// The menu tree: every menu screen of the game as data. A screen is named by a
// 32-bit identity (the first release's address of its screen record); its rows
// say how they are drawn and what selecting them does. The menu engine walks
// the tree and the menu shell turns its current screen into drawable rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel_game::menu_data {

// A value the menus edit. `Other` stands for every setting without a name of
// its own; the row's address then tells such settings apart.
enum class SettingId : std::uint32_t {
  Sound = 0,
  Ambient = 1,
  JoystickMode = 2,
  Resolution = 3,
  Renderer = 4,
  BilinearFiltering = 5,
  Display = 6,
  Scaling = 7,
  SelfRighting = 8,
  AbsoluteMode = 9,
  Sensitivity = 10,
  ActiveCamera = 11,
  Targetter = 12,
  Hud = 13,
  Language = 14,
  Vibration = 15,
  Other = 16,
};

// How a row is drawn. The kind's number is the draw kind the views go by.
struct ItemDraw {
  enum class Kind : std::uint8_t {
    StaticText = 0,     // a fixed text of the program
    Text = 1,           // headings, plain rows, confirmations, cheat rows
    Prop = 2,           // placeholders; the option ring's props
    SettingChoice = 3,  // a setting shown by name
    SettingSteps = 4,   // a setting shown as a number of steps
    SettingGauge = 5,   // a setting shown with a gauge
    BusyText = 6,
    SlotListRow = 7,
    DynamicRow = 8,  // rows whose label the program fills in
    ConnectionRow = 9,
    StatusRow = 10,
    SaveGameRow = 11,
    SkipWorldRow = 12,
    Unknown = 13,
  };

  Kind kind = Kind::Text;
  std::uint32_t text_id = 0;             // the row's game string; every kind but StaticText and DynamicRow
  std::string text;                      // StaticText
  bool shows_string = false;             // Prop: its aux is at least 2
  std::uint32_t aux = 0;                 // Prop and the setting kinds
  SettingId setting = SettingId::Sound;  // the setting kinds
  std::uint32_t steps = 0;               // SettingSteps, SettingGauge: the slider maximum
  std::uint32_t draw_cb = 0;             // Unknown: the first release's draw routine

  std::uint8_t number() const { return static_cast<std::uint8_t>(kind); }
  friend bool operator==(const ItemDraw&, const ItemDraw&) = default;
};

// What selecting a row does.
struct SelectAction {
  enum class Kind : std::uint8_t {
    None,  // the row never takes the cursor
    Setting,
    OpenScreen,
    OpenPropScreen,
    StartGame,
    ExitGame,
    Back,
    CycleResolution,
    ToggleSetting,
    Resume,
    QuitGame,
    ReplayWorld,
    CheatGive,
    CheatAction,
    CheatWorld,
    SkipToWorld,
    NextRow,
    JoinSession,
    HostSession,
    SelectConnection,
    SaveGame,
    ConfirmOverwrite,
    ConfirmSlot,
    PickSlotRow,
    ConfirmFormat,
    Unknown,
  };

  Kind kind = Kind::None;
  SettingId setting = SettingId::Sound;  // Setting, ToggleSetting
  // Setting: the setting's address; OpenScreen, OpenPropScreen: the screen;
  // CheatGive: the item code; CheatAction, CheatWorld: the cheat kind;
  // SkipToWorld: the highest world; JoinSession: the session slot;
  // Unknown: the first release's select routine.
  std::uint32_t first = 0;
  // Setting: the maximum; CheatAction, CheatWorld: the cheat value.
  std::uint32_t second = 0;

  friend bool operator==(const SelectAction&, const SelectAction&) = default;
};

struct RowGroup {
  std::uint16_t style = 0;   // bit 3: the screen's row list; bit 4: the briefing style
  std::uint16_t window = 0;  // rows shown at once (0 counts as 1)
  std::uint16_t count = 0;

  friend bool operator==(const RowGroup&, const RowGroup&) = default;
};

struct ItemDef {
  std::optional<std::string> label;  // the first release's English text; a fallback
  ItemDraw draw;
  SelectAction action;
  std::uint32_t flags = 0;  // bits 0 to 2: the modes that show the row
  std::uint32_t arg1 = 0;
  std::uint32_t arg2 = 0;
  bool enabled = true;

  friend bool operator==(const ItemDef&, const ItemDef&) = default;
};

struct ScreenDef {
  std::vector<RowGroup> groups;
  std::vector<ItemDef> items;
  std::uint64_t default_row = 0;
  std::uint32_t va = 0;  // the screen's identity
  std::uint32_t flags = 0;

  friend bool operator==(const ScreenDef&, const ScreenDef&) = default;
};

// The setting that a first-release setting address names: `Other` for every
// address outside the named block.
SettingId setting_from_address(std::uint32_t address);

struct MenuTree {
  std::unordered_map<std::uint32_t, ScreenDef> screens;

  // The game's menus: the compiled-in document with this program's own rows
  // added (selectable resolution, "Scaling", the Internet connection row and
  // the host-address screen). A broken document stops the program.
  static MenuTree load();
  // `document` read and amended as `load` does; the reader's text when it is broken.
  static std::expected<MenuTree, std::string> from_text(std::string_view document);
  // The compiled-in document.
  static std::string_view embedded_document();

  // Shows the cheat rows whose bit `mask` has, hides the others.
  void apply_cheat_enables(std::uint8_t mask);

  const ScreenDef* find(std::uint32_t screen) const {
    auto it = screens.find(screen);
    return it == screens.end() ? nullptr : &it->second;
  }
  ScreenDef* find(std::uint32_t screen) {
    auto it = screens.find(screen);
    return it == screens.end() ? nullptr : &it->second;
  }
  bool empty() const { return screens.empty(); }
};

}  // namespace qel_game::menu_data
