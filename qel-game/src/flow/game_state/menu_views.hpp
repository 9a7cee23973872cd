#pragma once

// The views the menu scene draws: ready-made rows with their label, value
// text, gauge, colour swatch and column texts, built from a screen of the menu
// tree with the current settings filled in, or from the save/load slot list.
// Also the game-string look-up every menu text goes through, the session's
// save row shown on the "Save Game" row, and the test whether a model root
// lies in the view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/flow/menu_data.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/config.hpp"

namespace qel_game::game_state {

using qel_render::config::DisplayModes;
using qel_render::config::GameConfig;
using SlotTable = std::array<save::SaveSlotEntry, save::paths::SLOT_COUNT>;

class MenuShell;

// Screens the shell knows by name.
namespace screens {
inline constexpr std::uint32_t FRONTEND_ROOT = 0x4c0cf8;
inline constexpr std::uint32_t SINGLE_PLAYER_WITH_SAVE = 0x4d1090;
inline constexpr std::uint32_t PAUSE = 0x4d1190;
inline constexpr std::uint32_t SUSPENDED = 0x4c5008;
inline constexpr std::uint32_t SLOT_SCREEN = 0x4c1740;
inline constexpr std::uint32_t OVERWRITE_QUESTION = 0x4c1598;
inline constexpr std::uint32_t SAVING = 0x4c17b0;
inline constexpr std::uint32_t SAVED = 0x4c1820;
inline constexpr std::uint32_t ACCESS_FAILED = 0x4c1890;
inline constexpr std::uint32_t NETWORK_SESSIONS = 0x4c1198;
inline constexpr std::uint32_t HOST_ADDRESS = 1;
}  // namespace screens

// What every view operation reads besides the shell.
struct MenuCtx {
  const resource_cache::ResourceCache* overlays;  // the session's loaded overlays; none: no game strings
  const GameConfig& config;
  const DisplayModes& modes;
  const SlotTable* slots;  // none when no slot table is loaded

  // Game string `number`: the string tables of the system overlays 2 to 5
  // laid end to end; none past the last.
  std::optional<std::string_view> string(std::uint64_t number) const;
};

struct MenuItem {
  std::string label;
  std::vector<std::pair<std::uint64_t, std::string>> columns;  // 9: a save's name, 10: its rank title
  std::vector<std::uint8_t> swatch;                            // 64 × 64 RGBA, or empty
  std::optional<std::string> value;                            // a setting row's value text
  std::optional<std::uint32_t> prop_string;                    // a prop row's string number
  std::uint32_t has_gauge = 0;
  std::uint32_t gauge = 0;
  std::uint32_t gauge_max = 0;
  std::uint32_t swatch_width = 0;
  std::uint32_t swatch_height = 0;
  std::uint8_t selectable = 0;
  std::uint8_t enabled = 0;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuState {
  std::vector<MenuItem> items;
  std::string title;  // empty for tree screens
  std::uint32_t has_title = 0;
  std::uint32_t title_string = 0;
  std::uint64_t selected = 0;  // the number of rows when no row is selected
  std::uint64_t visible_rows = 5;
  std::int32_t cursor_slide = 0;  // highlight offset, 1/200 row
  std::uint16_t clock = 0;
  std::uint8_t scrollable = 1;
  std::uint8_t screen_style = 0;
  std::uint8_t windowed = 0;
  std::uint8_t window_marks = 0;

  friend bool operator==(const MenuState&, const MenuState&) = default;
};

// The save/load slot list and its feedback screens.
namespace slot_overlay_state {
inline constexpr std::uint8_t ASK_NO = 0;   // overwrite question, "No" highlighted
inline constexpr std::uint8_t ASK_YES = 1;  // overwrite question, "Yes" highlighted
inline constexpr std::uint8_t SLOT_LIST = 2;
inline constexpr std::uint8_t SAVING = 4;
inline constexpr std::uint8_t SAVED = 5;
inline constexpr std::uint8_t FAILED = 6;  // "Access Failed"
}  // namespace slot_overlay_state

// Slots 0 to 13 are offered; slot 14 holds the game's settings.
inline constexpr std::uint64_t OFFERED_SLOTS = 14;

struct SlotOverlay {
  static constexpr std::uint8_t CLOSED = 2;
  static constexpr std::uint8_t FROM_SUB_SCREEN = 1;  // in game, or from a screen below the root
  static constexpr std::uint8_t FROM_ROOT = 0;

  std::uint64_t slot = 0;  // the highlighted slot, 0 to 13
  std::uint8_t state = slot_overlay_state::SLOT_LIST;
  std::uint8_t saving = 0;  // 1 the save list, 0 the load list
  std::uint8_t opened_from = CLOSED;

  bool is_open() const { return opened_from != CLOSED; }
  friend bool operator==(const SlotOverlay&, const SlotOverlay&) = default;
};

// The view of `screen` with the settings of `shell` filled in, and for each of
// its rows the index of the tree item it shows. Only items whose flags share a
// bit with `mask` are shown.
std::pair<MenuState, std::vector<std::uint64_t>> build_screen_view_with_selected(const menu_data::ScreenDef& screen,
                                                                                 const MenuShell& shell,
                                                                                 const MenuCtx& ctx,
                                                                                 std::uint64_t selected_item,
                                                                                 std::uint32_t mask);

// The slot list, or the feedback screen of the overlay's state.
MenuState build_overlay_view(const SlotOverlay& overlay, const MenuShell& shell, const MenuCtx& ctx);

// The name and score of the session's save, shown on the "Save Game" row; one
// value for the whole process.
struct SessionSaveRow {
  std::string name;
  std::int32_t score = 0;
  friend bool operator==(const SessionSaveRow&, const SessionSaveRow&) = default;
};
void set_session_save_row(std::optional<SessionSaveRow> row);
std::optional<SessionSaveRow> session_save_row();

// Whether a model root at `origin` (x, y, depth in view space) with `radius`
// projects at least partly into the viewport; the radius widens the viewport
// by that many pixels on every side.
bool native_root_in_view(std::array<std::int32_t, 3> origin, std::uint16_t radius,
                         const world_projection::WorldProjectionViewport& viewport);

}  // namespace qel_game::game_state
