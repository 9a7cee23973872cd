/*
 * Turns menu screens and the save/load slot list into ready-to-draw rows. A rebuild on the shell
 * picks the source: the overlay while it is open, otherwise the screen on top of the engine's
 * stack, otherwise an empty view. Tree items are filtered by a mode mask, then get a label and,
 * where their action names a setting, a value text and perhaps a gauge from the engine's settings.
 * Texts look for a game string by number and fall back on built-in English or the item's own
 * label. The session save row is process-wide state behind a mutex. A separate test decides
 * whether a model root projects into the viewport.
 */
#include "qel_game/flow/game_state/menu_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/flow/cheats.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/flow/world_complete_results.hpp"

namespace qel_game::game_state {

namespace {

namespace fm = qel_formats::fixed_math;
using menu_data::ItemDef;
using menu_data::ItemDraw;
using menu_data::ScreenDef;
using menu_data::SelectAction;
using menu_data::SettingId;
using world_complete_results::rank_title;
using DrawKind = ItemDraw::Kind;

// Game strings the views fall back on or build from.
namespace text {
constexpr std::uint64_t SOFTWARE = 9;
constexpr std::uint64_t IN_A_WINDOW = 6;
constexpr std::uint64_t FULL_SCREEN = 7;
constexpr std::uint64_t DISABLED = 12;  // 12 + value: the value's name
constexpr std::uint64_t SAVE_GAME = 62;
constexpr std::uint64_t LOAD_GAME = 64;
constexpr std::uint64_t CORRUPT = 79;
constexpr std::uint64_t SETTINGS_SLOT = 80;
// Stands in for the world's name when the number built from FIRST_WORLD_NAME has no string.
constexpr std::uint64_t NO_SUCH_WORLD = 127;
constexpr std::uint64_t FIRST_WORLD_NAME = 152;  // + the world
// Handed on as a number in the view's title_string, not looked up here; the slot list's title text
// comes from strings 62 or 64.
constexpr std::uint32_t SLOT_LIST_TITLE = 320;
}  // namespace text

// Added to the engine's mode for feedback screens, so items flagged with this bit show there
// whatever the mode is.
constexpr std::uint32_t kOverlayMask = 4;
constexpr std::uint32_t kSwatchSide = 64;
// The order matters: a row takes the entry at its row number modulo the table's size.
constexpr std::array<std::array<std::uint8_t, 3>, 7> kSwatchColours = {{
    {50, 180, 80},
    {200, 160, 40},
    {60, 120, 200},
    {140, 60, 180},
    {60, 180, 180},
    {160, 160, 160},
    {180, 60, 60},
}};

// Guards the value below; it is read and written through session_save_row and
// set_session_save_row, which copy or move it under the lock.
std::mutex g_session_save_row_lock;
std::optional<SessionSaveRow> g_session_save_row;

// A label without the placeholder form: "<prop:slopt>" reads "slopt".
std::string plain_label(const ItemDef& item) {
  // An item without a label gives an empty string. The closing '>' is stripped even where there
  // was no "<prop:" in front.
  if (!item.label) return {};
  std::string_view label = *item.label;
  constexpr std::string_view kProp = "<prop:";
  while (label.starts_with(kProp)) label.remove_prefix(kProp.size());
  while (label.ends_with('>')) label.remove_suffix(1);
  return std::string(label);
}

// The fallback applies when the number has no string at all. A string that exists but is empty
// wins, so the result can be empty.
std::string string_or(const MenuCtx& ctx, std::uint64_t number, std::string_view fallback) {
  return std::string(ctx.string(number).value_or(fallback));
}

std::string string_or_label(const MenuCtx& ctx, std::uint64_t number, const ItemDef& item) {
  if (auto s = ctx.string(number)) return std::string(*s);
  return plain_label(item);
}

// Fills the "%s" of the row's format string with a world name. With SKIP_WORLD at 13 the name is
// string 152 + 13 = 165; if that is missing, string 127 is used, and if that is missing too,
// nothing is put in. A format without "%s" is returned unchanged.
std::string skip_world_label(const MenuCtx& ctx, const ItemDef& item) {
  auto format = ctx.string(item.draw.text_id);
  if (!format) return plain_label(item);
  std::string label(*format);
  // Summed as a signed 64-bit number, so that a negative result can be told apart below before the
  // conversion to unsigned would turn it into a huge index.
  const std::int64_t number = std::int64_t{text::FIRST_WORLD_NAME} + cheats::SKIP_WORLD.load();
  std::optional<std::string_view> world;
  if (number >= 0) world = ctx.string(static_cast<std::uint64_t>(number));
  if (!world) world = ctx.string(text::NO_SUCH_WORLD);
  if (const auto at = label.find("%s"); at != std::string::npos) label.replace(at, 2, world.value_or(""));
  return label;
}

// Picks the label source by draw kind. Static and dynamic rows never consult the game strings, a
// prop does so when shows_string is set, and the default case tries the string number before the
// plain label.
std::string item_label(const MenuCtx& ctx, const ItemDef& item) {
  switch (item.draw.kind) {
    case DrawKind::StaticText:
      return item.draw.text;
    case DrawKind::DynamicRow:
      return item.label.value_or("");
    case DrawKind::Prop:
      return item.draw.shows_string ? string_or_label(ctx, item.draw.text_id, item) : plain_label(item);
    case DrawKind::SaveGameRow:
      // The row is a copy, so the name and score stay consistent while the label is formatted,
      // even if another thread replaces the session's row. Without a row the item's own label is
      // shown, not the game string.
      if (auto row = session_save_row()) {
        return fmt::format("{}: {} {}", ctx.string(item.draw.text_id).value_or(""), row->name,
                           rank_title(row->score, ctx.overlays));
      }
      return item.label.value_or("");
    case DrawKind::SkipWorldRow:
      return skip_world_label(ctx, item);
    default:
      return string_or_label(ctx, item.draw.text_id, item);
  }
}

// The setting a row shows, and the sub-key it is stored under.
struct RowSetting {
  SettingId setting;
  std::uint32_t sub_key;
};

// The operand that holds the sub-key depends on the action: first for a plain setting and for the
// resolution, second for a toggle. Actions that yield nothing here leave the row without value
// text and gauge.
std::optional<RowSetting> row_setting(const SelectAction& action) {
  switch (action.kind) {
    case SelectAction::Kind::Setting:
      return RowSetting{action.setting, action.first};
    case SelectAction::Kind::ToggleSetting:
      return RowSetting{action.setting, action.second};
    case SelectAction::Kind::CycleResolution:
      return RowSetting{SettingId::Resolution, action.first};
    default:
      return std::nullopt;
  }
}

bool draws_setting(DrawKind kind) {
  return kind == DrawKind::SettingChoice || kind == DrawKind::SettingSteps || kind == DrawKind::SettingGauge;
}

// Turns a raw setting value into display text. For rows drawn as a setting, the value names start
// one past the row's own string: text_id 10 makes names 11, so a silent sound row reads string 11.
// The sum is widened to 64 bits first so the largest text_id cannot wrap to 0.
std::string value_text(const MenuCtx& ctx, const ItemDef& item, SettingId setting, std::uint32_t v) {
  const std::uint64_t names = draws_setting(item.draw.kind) ? std::uint64_t{item.draw.text_id} + 1 : 1;
  switch (setting) {
    case SettingId::Sound:
    case SettingId::Ambient:
      return v == 0 ? string_or(ctx, names, "Off") : fmt::format("{}", v);
    case SettingId::JoystickMode:
    case SettingId::SelfRighting:
      // The value is an offset into the names: with names at 11, value 0 reads string 11 and value
      // 1 string 12. Without strings, any value but 0 reads "On".
      return string_or(ctx, names + v, v == 0 ? "Off" : "On");
    case SettingId::Resolution: {
      // The stored value is ignored here; the size comes from the configuration. A borderless
      // window shows the desktop's size when it is known, else the configured width and height.
      const auto& config = ctx.config;
      if (config.display == qel_render::config::WindowMode::Borderless && config.desktop)
        return fmt::format("{}x{}", config.desktop->width, config.desktop->height);
      return fmt::format("{}x{}", config.width, config.height);
    }
    case SettingId::Renderer:
      return v != 0 ? "OpenGL" : string_or(ctx, text::SOFTWARE, "Software");
    case SettingId::BilinearFiltering:
    case SettingId::AbsoluteMode:
    case SettingId::Targetter:
      return string_or(ctx, text::DISABLED + v, v == 0 ? "Disabled" : "Enabled");
    case SettingId::Display:
      if (v == 1) return string_or(ctx, text::FULL_SCREEN, "Full Screen");
      if (v == 2) return "Borderless";
      return string_or(ctx, text::IN_A_WINDOW, "In a Window");
    case SettingId::Scaling:
      // Values other than 1 and 2 read "Native", so an out-of-range value still gives a text.
      return v == 1 ? "4:3" : v == 2 ? "Stretched" : "Native";
    default:
      return fmt::format("{}", v);
  }
}

// Gives the row a gauge if its setting has one, and otherwise leaves has_gauge at 0. Positions
// count from 0 while the values count from 1, so sound 15 sits at position 14. The active camera
// is the exception and uses its value directly.
void fill_gauge(MenuItem& row, const ItemDef& item, SettingId setting, std::uint32_t v) {
  const bool gauged = setting == SettingId::Sound || setting == SettingId::Ambient ||
                      setting == SettingId::SelfRighting || setting == SettingId::Sensitivity ||
                      setting == SettingId::ActiveCamera;
  if (!gauged) return;
  // Active Camera 0 is a position on its gauge; elsewhere 0 means off.
  const bool camera = setting == SettingId::ActiveCamera;
  // Leaving here for 0 also keeps the subtraction below from wrapping to 4294967295.
  if (v == 0 && !camera) return;
  row.has_gauge = 1;
  row.gauge = camera ? v : v - 1;
  const bool slider = item.draw.kind == DrawKind::SettingSteps || item.draw.kind == DrawKind::SettingGauge;
  if (slider && item.draw.steps != 0) {
    row.gauge_max = item.draw.steps;
  } else {
    // Without a step count on a slider, the action's second operand counts the values, so 15 gives
    // a maximum of 14. An operand of 0 stays 0 instead of wrapping.
    row.gauge_max = item.action.second == 0 ? 0 : item.action.second - 1;
  }
}

// Builds a solid square of 64 × 64 × 4 = 16384 bytes, opaque throughout. Row 6 takes the last
// colour and row 7 starts again at the first.
std::vector<std::uint8_t> swatch(std::size_t row) {
  const auto& colour = kSwatchColours[row % kSwatchColours.size()];
  std::vector<std::uint8_t> pixels(std::size_t{kSwatchSide} * kSwatchSide * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = colour[0];
    pixels[i + 1] = colour[1];
    pixels[i + 2] = colour[2];
    pixels[i + 3] = 255;
  }
  return pixels;
}

// Builds a feedback screen from the tree. The selected item is an index into the screen's items,
// not a row number. The row-to-item table is dropped, so the shell's own table is not touched.
MenuState feedback_view(std::uint32_t screen, std::uint64_t selected_item, const MenuShell& shell, const MenuCtx& ctx) {
  const ScreenDef* def = shell.engine->tree().find(screen);
  // The screen is dereferenced right after, so a tree without it has to stop here.
  if (def == nullptr) qel_core::fatal_stop("decoded save/load feedback screen must exist");
  return build_screen_view_with_selected(*def, shell, ctx, selected_item, shell.engine->mode() | kOverlayMask).first;
}

// Lists all slots as rows, independent of the menu tree. Column 9 carries the name and column 10
// the rank; a slot with nothing to tell keeps just its number, counted from 1.
MenuState slot_list_view(const SlotOverlay& overlay, const MenuCtx& ctx) {
  using Kind = save::SaveSlotEntry::Kind;
  MenuState view;
  const bool saving = overlay.saving != 0;
  view.title = saving ? string_or(ctx, text::SAVE_GAME, "Save Game") : string_or(ctx, text::LOAD_GAME, "Load Game");
  view.has_title = 1;
  view.title_string = text::SLOT_LIST_TITLE;
  // Row and slot numbers are the same here, so the slot can be used as the selected row directly.
  view.selected = overlay.slot;
  view.visible_rows = 5;
  view.scrollable = 1;
  view.screen_style = 1;
  view.windowed = 1;
  view.window_marks = 1;
  view.items.resize(save::paths::SLOT_COUNT);
  for (std::size_t i = 0; i < view.items.size(); ++i) {
    MenuItem& row = view.items[i];
    row.label = fmt::format("{}", i + 1);
    // The settings slot stays visible and enabled but cannot be chosen.
    row.selectable = i < OFFERED_SLOTS ? 1 : 0;
    row.enabled = 1;
    std::string name;
    // Checked before the table, so the settings slot shows its fixed text even when no slot table
    // is loaded or its entry holds a save.
    if (i == OFFERED_SLOTS) {
      name = string_or(ctx, text::SETTINGS_SLOT, "Used for game settings");
    } else if (ctx.slots != nullptr) {
      // In range because the rows were sized with SLOT_COUNT, the length of the table.
      const save::SaveSlotEntry& entry = (*ctx.slots)[i];
      switch (entry.kind) {
        case Kind::Empty:
          break;
        case Kind::Invalid:
          name = string_or(ctx, text::CORRUPT, "Corrupt");
          break;
        case Kind::Unsupported:
        case Kind::MissingTrailer:
        case Kind::Loaded:
          // An entry of these kinds may still lack slot data; it then gets neither name nor rank.
          if (entry.slot) {
            name = entry.kind == Kind::Unsupported ? "Unsupported: " + entry.slot->level_name : entry.slot->level_name;
            if (entry.slot->native) {
              const auto score = save::native_restore::native_rank_score(entry.slot->native->body);
              // Added before the name, so the rank comes first in the columns; code that compares
              // or walks them sees 10, then 9.
              row.columns.emplace_back(10, rank_title(fm::wrap_cast<std::int32_t>(score), ctx.overlays));
            }
          }
          break;
      }
    }
    // An empty name adds no column, which also happens when the game string for a corrupt slot
    // exists but is empty.
    if (!name.empty()) row.columns.emplace_back(9, std::move(name));
  }
  return view;
}

}  // namespace

std::optional<std::string_view> MenuCtx::string(std::uint64_t number) const {
  if (overlays == nullptr) return std::nullopt;
  return overlays->global_string(number);
}

// Walks the items once, dropping those the mask hides and turning the others into rows, then
// translates the selected item into a row number and reads the list layout from the screen's
// groups. The root screen differs: its props remain rows, it gets swatches and it does not scroll.
std::pair<MenuState, std::vector<std::uint64_t>> build_screen_view_with_selected(const ScreenDef& screen,
                                                                                 const MenuShell& shell,
                                                                                 const MenuCtx& ctx,
                                                                                 std::uint64_t selected_item,
                                                                                 std::uint32_t mask) {
  const bool root = screen.va == screens::FRONTEND_ROOT;
  const menu_engine::Settings& settings = shell.engine->settings();
  MenuState view;
  std::vector<std::uint64_t> row_items;
  for (std::size_t index = 0; index < screen.items.size(); ++index) {
    const ItemDef& item = screen.items[index];
    if ((item.flags & mask) == 0) continue;
    const bool empty_action = item.action.kind == SelectAction::Kind::None;
    // Below the root, a prop without an action becomes the title instead of a row. If several pass
    // the mask, the last one's string number stays.
    if (!root && item.draw.kind == DrawKind::Prop && empty_action) {
      view.has_title = 1;
      view.title_string = item.draw.text_id;
      continue;
    }
    MenuItem row;
    row.label = item_label(ctx, item);
    if (const auto shown = row_setting(item.action)) {
      const std::uint32_t v = settings.get(shown->setting, shown->sub_key);
      row.value = value_text(ctx, item, shown->setting, v);
      fill_gauge(row, item, shown->setting, v);
    }
    if (root) {
      // The count of rows so far is this row's number, so hidden items use up no colour. This must
      // run before the index is appended below.
      row.swatch = swatch(row_items.size());
      row.swatch_width = kSwatchSide;
      row.swatch_height = kSwatchSide;
    }
    row.selectable = empty_action ? 0 : 1;
    row.enabled = item.enabled ? 1 : 0;
    if (item.draw.kind == DrawKind::Prop) row.prop_string = item.draw.text_id;
    view.items.push_back(std::move(row));
    // Grows in step with the view's rows, so entry i names the tree item behind row i. With item 0
    // as the title, the table starts {1, 2, 3, …}.
    row_items.push_back(index);
  }

  // The cursor is kept as an item index, so it has to be searched for: with rows {1, 2, 3, 4},
  // item 1 is row 0.
  const auto selected = std::ranges::find(row_items, selected_item);
  if (selected != row_items.end()) {
    view.selected = static_cast<std::uint64_t>(selected - row_items.begin());
  } else {
    // One past the last row means that nothing is selected, so check it before indexing. The root
    // falls back on its first row instead.
    view.selected = root ? 0 : row_items.size();
  }
  const auto list =
      std::ranges::find_if(screen.groups, [](const menu_data::RowGroup& g) { return (g.style & 8) != 0; });
  // The first group with style bit 8 sets the window height, raised to at least 1; without such a
  // group the height is 5.
  view.visible_rows = list == screen.groups.end() ? 5 : std::max<std::uint64_t>(list->window, 1);
  view.windowed = list != screen.groups.end() ? 1 : 0;
  view.window_marks = list != screen.groups.end() && (list->style & 0x10) == 0 ? 1 : 0;
  view.scrollable = root ? 0 : 1;
  view.screen_style = (screen.flags & 0x10) != 0 ? 1 : 0;
  return {std::move(view), std::move(row_items)};
}

// Maps the overlay's state to a view without checking that the overlay is open. The question's
// item is state XOR 3: 0 gives item 3 and 1 gives item 2. Unlisted states take the same path, so 7
// asks for item 4.
MenuState build_overlay_view(const SlotOverlay& overlay, const MenuShell& shell, const MenuCtx& ctx) {
  switch (overlay.state) {
    case slot_overlay_state::SLOT_LIST:
      return slot_list_view(overlay, ctx);
    case slot_overlay_state::SAVING:
      return feedback_view(screens::SAVING, 0, shell, ctx);
    case slot_overlay_state::SAVED:
      return feedback_view(screens::SAVED, 0, shell, ctx);
    case slot_overlay_state::FAILED:
      return feedback_view(screens::ACCESS_FAILED, 0, shell, ctx);
    default:
      // Row 3 is "No", row 2 "Yes".
      return feedback_view(screens::OVERWRITE_QUESTION, overlay.state ^ 3u, shell, ctx);
  }
}

// Replaces the whole view, which would reset the running animation, so the cursor slide and clock
// are saved first and put back at the end. Call it after a change to settings, tree, cursor or
// overlay, as the view holds finished texts.
void MenuShell::rebuild_view(const MenuCtx& ctx) {
  const std::int32_t cursor_slide = view.cursor_slide;
  const std::uint16_t clock = view.clock;
  const auto top = top_screen();
  const ScreenDef* screen = top ? engine->tree().find(*top) : nullptr;
  // An empty stack also differs from SUSPENDED, so an open overlay is shown even then. This branch
  // leaves row_items as the last tree screen set it.
  if (overlay.is_open() && top != screens::SUSPENDED) {
    view = build_overlay_view(overlay, *this, ctx);
  } else if (screen != nullptr) {
    auto built = build_screen_view_with_selected(*screen, *this, ctx, engine->stack().back().cursor, engine->mode());
    view = std::move(built.first);
    row_items = std::move(built.second);
  } else {
    view = MenuState{};
  }
  view.cursor_slide = cursor_slide;
  view.clock = clock;
}

void set_session_save_row(std::optional<SessionSaveRow> row) {
  std::lock_guard lock(g_session_save_row_lock);
  g_session_save_row = std::move(row);
}

// Returns a copy made while the lock is held, so the caller can use it without locking.
std::optional<SessionSaveRow> session_save_row() {
  std::lock_guard lock(g_session_save_row_lock);
  return g_session_save_row;
}

// Tests the projected point against the viewport without dividing: both sides are multiplied by d,
// so sx / d >= -r becomes sx >= -(d * r). At depth 1000, radius 0, centre 320 and scale 256, x =
// -1250 gives sx = 320000 - 320000 = 0, the first column.
bool native_root_in_view(std::array<std::int32_t, 3> origin, std::uint16_t radius,
                         const world_projection::WorldProjectionViewport& viewport) {
  const std::int64_t d = fm::wrap_add(origin[2], std::int32_t{radius});
  // Rejects roots that are too near or behind the view. It also keeps d positive, without which
  // the multiplied comparisons below would turn round.
  if (d < 64) return false;
  const std::int64_t r = radius;
  const std::int64_t sx = std::int64_t{viewport.centre_x} * d + std::int64_t{origin[0]} * viewport.scale_x;
  // Subtracted because y grows upwards in view space, while screen rows count downwards.
  const std::int64_t sy = std::int64_t{viewport.centre_y} * d - std::int64_t{origin[1]} * viewport.scale_y;
  const std::int64_t margin = -(d * r);
  return sx >= margin && sy >= margin && sx < (viewport.width + r) * d && sy < (viewport.height + r) * d;
}

}  // namespace qel_game::game_state
