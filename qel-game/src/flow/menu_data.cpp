/*
 * Builds the menu tree from a JSON document whose rows still name their draw and select routines
 * by number. Reading goes from the document to screens, and from there to row groups and items,
 * and the decoders turn each item's numbers into typed draw and action kinds. Errors travel up as
 * text that carries the path to the bad value. After all screens are read, amend adds this
 * program's own rows and screen, and apply_cheat_enables can later change the flags of the cheat
 * rows in place.
 */
#include "qel_game/flow/menu_data.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "qel_core/fatal.hpp"
#include "qel_core/json_guard.hpp"
#include "qel_render/config/json.hpp"

namespace qel_game::menu_data {

namespace {

using qel_render::config::json::Value;
using Error = std::string;

// The document, compiled in from menu_data/menu_tree.json.
constexpr std::string_view EMBEDDED_DOCUMENT =
#include "menu_tree_json.inc"
    ;

// Draw routines of the first release.
constexpr std::uint32_t DRAW_TEXT = 4436960;
// These values are matched against a row's `draw_cb` and serve only as keys for decode_draw;
// nothing is called through them.
constexpr std::uint32_t DRAW_PROP = 4437008;
constexpr std::uint32_t DRAW_SETTING_CHOICE = 4437584;
constexpr std::uint32_t DRAW_SETTING_STEPS = 4437648;
constexpr std::uint32_t DRAW_SETTING_GAUGE = 4437824;
constexpr std::uint32_t DRAW_BUSY_TEXT = 4438432;
constexpr std::uint32_t DRAW_SLOT_LIST_ROW = 4438816;
constexpr std::uint32_t DRAW_DYNAMIC_ROW = 4443952;
constexpr std::uint32_t DRAW_CONNECTION_ROW = 4443888;
constexpr std::uint32_t DRAW_STATUS_ROW = 4526272;
constexpr std::uint32_t DRAW_BRIEFING_ROW = 4530208;
constexpr std::uint32_t DRAW_SAVE_GAME_ROW = 4525808;
constexpr std::uint32_t DRAW_SKIP_WORLD_ROW = 4525696;

// Address of the first setting. Rows refer to a setting by address, and setting_from_address turns
// the distance from here into a slot.
constexpr std::uint32_t SETTINGS_BASE = 5026776;

// Screens are looked up by their `va`, so these must equal the values in the document; a screen
// that is not found is skipped without an error.
constexpr std::uint32_t DISPLAY_SCREEN = 0x4c14d0;
constexpr std::uint32_t CONNECTION_SCREEN = 0x4c11d0;
constexpr std::uint32_t CHEATS_SCREEN = 0x4d0fe8;
constexpr std::uint32_t PAUSE_SCREEN = 0x4d1190;
// This key belongs to the screen that amend builds. A document screen with a `va` of 1 would be
// replaced by it.
constexpr std::uint32_t HOST_ADDRESS_SCREEN = 1;

std::string at(std::string_view where, std::string_view what) { return std::string(where) + ": " + std::string(what); }

// A key given twice anywhere is an error: the reader would otherwise have to
// pick one of them silently.
std::expected<void, Error> reject_duplicate_keys(const Value& value, const std::string& where) {
  // The recursion follows the nesting of the document, whose depth from_text has already limited.
  if (value.type == Value::Type::Object) {
    // Each object has its own set, so the same key may appear in sibling or nested objects. The
    // views point into `value`, which outlives the set.
    std::unordered_set<std::string_view> seen;
    for (const auto& m : value.members) {
      if (!seen.insert(m.key).second) return std::unexpected(at(where, "duplicate key \"" + m.key + "\""));
      if (auto r = reject_duplicate_keys(m.value, where + "." + m.key); !r) return r;
    }
  } else if (value.type == Value::Type::Array) {
    for (std::size_t i = 0; i < value.items.size(); ++i)
      if (auto r = reject_duplicate_keys(value.items[i], where + "[" + std::to_string(i) + "]"); !r) return r;
  }
  return {};
}

std::expected<std::uint64_t, Error> unsigned_value(const Value& v, std::uint64_t max, const std::string& where) {
  // A negative number is a valid integer of the wrong range, so it is reported differently from
  // text or other types.
  if (v.type != Value::Type::Unsigned)
    return std::unexpected(at(where, v.type == Value::Type::Signed ? "out of range" : "not an unsigned integer"));
  if (v.unsigned_value > max) return std::unexpected(at(where, "out of range"));
  return v.unsigned_value;
}

// A required (or, with `fallback`, optional) unsigned member of at most `max`.
std::expected<std::uint64_t, Error> unsigned_member(const Value& object, std::string_view key, std::uint64_t max,
                                                    const std::string& where,
                                                    std::optional<std::uint64_t> fallback = std::nullopt) {
  const Value* v = object.find(key);
  const std::string path = where + "." + std::string(key);
  if (v == nullptr) {
    // The fallback stands in only for a missing key and is not checked against `max`; a key that
    // is present with a bad value still fails.
    if (fallback) return *fallback;
    return std::unexpected(at(path, "missing"));
  }
  return unsigned_value(*v, max, path);
}

std::expected<std::uint32_t, Error> u32_member(const Value& object, std::string_view key, const std::string& where,
                                               std::optional<std::uint64_t> fallback = std::nullopt) {
  auto v = unsigned_member(object, key, std::numeric_limits<std::uint32_t>::max(), where, fallback);
  if (!v) return std::unexpected(v.error());
  // The limit passed above makes this narrowing lossless.
  return static_cast<std::uint32_t>(*v);
}

std::expected<const Value*, Error> typed_member(const Value& object, std::string_view key, Value::Type type,
                                                const std::string& where, bool required) {
  const Value* v = object.find(key);
  const std::string path = where + "." + std::string(key);
  if (v == nullptr) {
    if (required) return std::unexpected(at(path, "missing"));
    // A missing optional member is a success that holds a null pointer, so callers check for the
    // error first and then for null. A returned pointer refers into `object` and lives only as
    // long as it does.
    return nullptr;
  }
  if (v->type != type) return std::unexpected(at(path, "wrong type"));
  return v;
}

ItemDraw setting_draw(ItemDraw::Kind kind, std::uint32_t text_id, std::uint32_t aux) {
  ItemDraw d;
  d.kind = kind;
  d.text_id = text_id;
  d.aux = aux;
  // For setting rows `aux` is the address of the setting; an address outside the table gives
  // SettingId::Other rather than an error.
  d.setting = setting_from_address(aux);
  return d;
}

ItemDraw decode_draw(std::uint32_t draw_cb, std::uint32_t string_id, std::uint32_t aux) {
  using K = ItemDraw::Kind;
  ItemDraw d;
  d.text_id = string_id;
  switch (draw_cb) {
    case DRAW_TEXT:
      d.kind = K::Text;
      return d;
    case DRAW_PROP:
      d.kind = K::Prop;
      // A prop row shows its string only when `aux` is 2 or more; `aux` itself is kept for
      // drawing.
      d.shows_string = aux >= 2;
      d.aux = aux;
      return d;
    case DRAW_SETTING_CHOICE:
      return setting_draw(K::SettingChoice, string_id, aux);
    case DRAW_SETTING_STEPS:
    case DRAW_SETTING_GAUGE: {
      // Two numbers in one: the text in the low half, the step count in the high half.
      d = setting_draw(draw_cb == DRAW_SETTING_STEPS ? K::SettingSteps : K::SettingGauge, string_id & 0xFFFF, aux);
      // For example, 0x000A0123 gives text 0x123 and 10 steps.
      d.steps = string_id >> 16;
      return d;
    }
    case DRAW_BUSY_TEXT:
      d.kind = K::BusyText;
      return d;
    case DRAW_SLOT_LIST_ROW:
      d.kind = K::SlotListRow;
      return d;
    case DRAW_DYNAMIC_ROW:
      d.kind = K::DynamicRow;
      // The string number is dropped because the text of this row does not come from the string
      // table.
      d.text_id = 0;
      return d;
    case DRAW_CONNECTION_ROW:
      d.kind = K::ConnectionRow;
      return d;
    case DRAW_STATUS_ROW:
    case DRAW_BRIEFING_ROW:
      d.kind = K::StatusRow;
      return d;
    case DRAW_SAVE_GAME_ROW:
      d.kind = K::SaveGameRow;
      return d;
    case DRAW_SKIP_WORLD_ROW:
      d.kind = K::SkipWorldRow;
      return d;
    default:
      // An unrecognised routine does not fail the load; its number is kept in the row so that it
      // can still be identified.
      d.kind = K::Unknown;
      d.draw_cb = draw_cb;
      return d;
  }
}

SelectAction decode_action(std::uint32_t select_cb, std::uint32_t arg1, std::uint32_t arg2) {
  using K = SelectAction::Kind;
  SelectAction a;
  // Both helpers fill the one action `a` and return a copy, so fields set on `a` before the call
  // are carried along.
  auto setting = [&](SettingId id, std::uint32_t address, std::uint32_t maximum) {
    a.kind = K::Setting;
    a.setting = id;
    a.first = address;
    a.second = maximum;
    return a;
  };
  auto simple = [&](K kind, std::uint32_t first = 0, std::uint32_t second = 0) {
    a.kind = kind;
    a.first = first;
    a.second = second;
    return a;
  };
  switch (select_cb) {
    case 0:
      return simple(K::None);
    case 4437952:
    case 4438208:
    case 4442960:
      // For these routines `arg2` is the address of the setting and `arg1` its maximum.
      return setting(setting_from_address(arg2), arg2, arg1);
    case 4443344:
      // The setting and its maximum of 2 are fixed here, whatever `arg1` holds; `arg2` is only
      // passed on as the address.
      return setting(SettingId::Display, arg2, 2);
    case 4438048:
      return simple(K::OpenScreen, arg2);
    case 4373856:
      return simple(K::OpenPropScreen, arg2);
    case 4373488:
      return simple(K::StartGame);
    case 4378640:
      return simple(K::ExitGame);
    case 4438096:
    case 4438112:
      return simple(K::Back);
    case 4443120:
      return simple(K::CycleResolution);
    case 4443248:
      // Set before the call because simple() writes just the kind and the two numbers.
      a.setting = SettingId::Renderer;
      return simple(K::ToggleSetting);
    case 4443296:
      a.setting = SettingId::BilinearFiltering;
      return simple(K::ToggleSetting);
    case 4546928:
      return simple(K::Resume);
    case 4547392:
      return simple(K::QuitGame);
    case 4546976:
      return simple(K::ReplayWorld);
    case 4546384:
      return simple(K::CheatGive, arg1);
    case 4546512:
      return simple(K::CheatAction, 0, 1338);
    case 4546544:
      return simple(K::CheatAction, 1);
    case 4546592:
      return simple(K::CheatAction, 2);
    case 4547248:
      return simple(K::CheatAction, 6);
    // CheatAction and CheatWorld share one run of numbers: 0, 1, 2 and 6 are actions, 3, 4 and 5
    // are worlds.
    case 4546640:
      return simple(K::CheatWorld, 3);
    case 4547232:
      return simple(K::CheatWorld, 4);
    case 4547328:
      return simple(K::CheatWorld, 5);
    case 4525424:
      return simple(K::SkipToWorld, arg1);
    case 4442912:
      return simple(K::NextRow);
    case 4443392:
      return simple(K::JoinSession, arg1);
    case 4443472:
      return simple(K::HostSession);
    case 4443824:
      return simple(K::SelectConnection);
    case 4438128:
      return simple(K::SaveGame);
    case 4438176:
      return simple(K::ConfirmOverwrite);
    case 4439856:
      return simple(K::ConfirmSlot);
    case 4440000:
      return simple(K::PickSlotRow);
    case 4438272:
      return simple(K::ConfirmFormat);
    default:
      // The routine number is kept in `first`, so an unknown action can still be told from None.
      return simple(K::Unknown, select_cb);
  }
}

std::expected<RowGroup, Error> read_group(const Value& g, const std::string& where) {
  if (g.type != Value::Type::Object) return std::unexpected(at(where, "wrong type"));
  auto raw = typed_member(g, "raw", Value::Type::Array, where, true);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::uint32_t> words;
  // Every word is checked, although only the first and fourth are used.
  for (std::size_t i = 0; i < (*raw)->items.size(); ++i) {
    auto w = unsigned_value((*raw)->items[i], std::numeric_limits<std::uint32_t>::max(),
                            where + ".raw[" + std::to_string(i) + "]");
    if (!w) return std::unexpected(w.error());
    words.push_back(static_cast<std::uint32_t>(*w));
  }
  auto count = u32_member(g, "count", where);
  if (!count) return std::unexpected(count.error());
  // The first release kept these as 16-bit numbers.
  RowGroup group;
  group.style = static_cast<std::uint16_t>(words.empty() ? 0 : words[0]);
  // The window is the fourth word, and a shorter list leaves it at 0. The casts keep the low 16
  // bits, so a word of 65537 is stored as 1.
  group.window = static_cast<std::uint16_t>(words.size() >= 4 ? words[3] : 0);
  group.count = static_cast<std::uint16_t>(*count);
  return group;
}

std::expected<ItemDef, Error> read_item(const Value& v, const std::string& where) {
  if (v.type != Value::Type::Object) return std::unexpected(at(where, "wrong type"));
  auto flags = u32_member(v, "flags", where);
  auto draw_cb = u32_member(v, "draw_cb", where);
  auto string_id = u32_member(v, "string_id", where);
  // `aux` is the only number that may be left out; it then counts as 0.
  auto aux = u32_member(v, "aux", where, 0);
  auto select_cb = u32_member(v, "select_cb", where);
  auto arg1 = u32_member(v, "arg1", where);
  auto arg2 = u32_member(v, "arg2", where);
  auto label = typed_member(v, "label", Value::Type::String, where, false);
  // All members are read before any is checked, and the first failure in this order is the one
  // reported.
  for (const auto* r : {&flags, &draw_cb, &string_id, &aux, &select_cb, &arg1, &arg2})
    if (!*r) return std::unexpected(r->error());
  if (!label) return std::unexpected(label.error());
  ItemDef item;
  // An empty label is treated like a missing one, so the item keeps its default.
  if (*label != nullptr && !(*label)->string.empty()) item.label = (*label)->string;
  item.draw = decode_draw(*draw_cb, *string_id, *aux);
  item.action = decode_action(*select_cb, *arg1, *arg2);
  item.flags = *flags;
  item.arg1 = *arg1;
  item.arg2 = *arg2;
  item.enabled = true;
  return item;
}

std::expected<ScreenDef, Error> read_screen(const Value& v, const std::string& where) {
  if (v.type != Value::Type::Object) return std::unexpected(at(where, "wrong type"));
  ScreenDef screen;
  auto va = u32_member(v, "va", where);
  if (!va) return std::unexpected(va.error());
  auto flags = u32_member(v, "flags", where);
  if (!flags) return std::unexpected(flags.error());
  auto default_row = unsigned_member(v, "default_row", std::numeric_limits<std::uint64_t>::max(), where, 0);
  if (!default_row) return std::unexpected(default_row.error());
  auto groups = typed_member(v, "groups", Value::Type::Array, where, true);
  if (!groups) return std::unexpected(groups.error());
  auto items = typed_member(v, "items", Value::Type::Array, where, true);
  if (!items) return std::unexpected(items.error());
  for (std::size_t i = 0; i < (*groups)->items.size(); ++i) {
    // The growing path gives messages such as: screen "main".groups[2].raw[0]: out of range.
    auto g = read_group((*groups)->items[i], where + ".groups[" + std::to_string(i) + "]");
    if (!g) return std::unexpected(g.error());
    // Groups without rows are dropped. The test sees the 16-bit count, so a count of 65536 has
    // become 0 and is dropped too.
    if (g->count != 0) screen.groups.push_back(*g);
  }
  for (std::size_t i = 0; i < (*items)->items.size(); ++i) {
    auto item = read_item((*items)->items[i], where + ".items[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(item.error());
    screen.items.push_back(std::move(*item));
  }
  screen.default_row = *default_row;
  screen.va = *va;
  screen.flags = *flags;
  return screen;
}

// Makes a row that does nothing when selected and carries its own text, with the string number
// left at 0.
ItemDef static_row(std::string text, ItemDraw::Kind kind) {
  ItemDef row;
  row.draw.kind = kind;
  row.draw.text = std::move(text);
  row.draw.text_id = 0;
  row.action.kind = SelectAction::Kind::None;
  row.flags = 4;
  return row;
}

// Runs after the whole document is read, so its changes win over what the document says.
void amend(MenuTree& tree) {
  if (ScreenDef* display = tree.find(DISPLAY_SCREEN)) {
    auto& items = display->items;
    // This program can change the resolution in every menu, not only at the front end.
    for (auto& item : items)
      if (item.draw.kind == ItemDraw::Kind::SettingChoice && item.draw.setting == SettingId::Resolution)
        item.flags |= 1;
    ItemDef scaling;
    scaling.label = "Scaling";
    scaling.draw.kind = ItemDraw::Kind::SettingChoice;
    scaling.draw.text_id = 0;
    scaling.draw.setting = SettingId::Scaling;
    scaling.action.kind = SelectAction::Kind::Setting;
    scaling.action.setting = SettingId::Scaling;
    // Scaling has no address in the settings table, so `first` is 0 and the setting is identified
    // by its id alone; `second` is the maximum.
    scaling.action.first = 0;
    scaling.action.second = 2;
    scaling.flags = 5;
    scaling.arg1 = 2;
    scaling.arg2 = 0;
    auto before = std::ranges::find_if(items, [](const ItemDef& item) {
      return item.draw.kind == ItemDraw::Kind::SettingSteps && item.draw.setting == SettingId::ActiveCamera;
    });
    // The new row goes just before the active camera row. Without such a row the search returns
    // the end and the new row is added last.
    items.insert(before, std::move(scaling));
  }
  if (ScreenDef* connection = tree.find(CONNECTION_SCREEN); connection != nullptr && !connection->items.empty()) {
    ItemDraw& draw = connection->items[0].draw;
    // Starting from a fresh draw clears whatever the document's routine left behind, while the
    // row's action and flags stay as they were read.
    draw = ItemDraw{};
    draw.kind = ItemDraw::Kind::StaticText;
    draw.text_id = 0;
    draw.text = "Internet TCP/IP Connection";
  }
  ScreenDef host;
  host.va = HOST_ADDRESS_SCREEN;
  host.flags = 17;
  host.default_row = 0;
  host.groups = {RowGroup{8, 2, 2}};
  // A fixed caption above a dynamic row that starts out empty.
  host.items = {static_row("Host address (blank: local network)", ItemDraw::Kind::StaticText),
                static_row("", ItemDraw::Kind::DynamicRow)};
  tree.screens.insert_or_assign(HOST_ADDRESS_SCREEN, std::move(host));
}

// Flags of a cheat row: shown to the single-player menu (2) or to no mode (8).
void show_row(ItemDef& row, bool shown) { row.flags = (row.flags & ~0xAu) | (shown ? 2u : 8u); }

}  // namespace

SettingId setting_from_address(std::uint32_t address) {
  static constexpr SettingId BY_SLOT[17] = {SettingId::Sound,
                                            SettingId::Ambient,
                                            SettingId::JoystickMode,
                                            SettingId::Other,
                                            SettingId::Resolution,
                                            SettingId::Renderer,
                                            SettingId::BilinearFiltering,
                                            SettingId::Display,
                                            SettingId::Other,
                                            SettingId::SelfRighting,
                                            SettingId::AbsoluteMode,
                                            SettingId::Sensitivity,
                                            SettingId::ActiveCamera,
                                            SettingId::Targetter,
                                            SettingId::Hud,
                                            SettingId::Language,
                                            SettingId::Vibration};
  // This test must come before the subtraction, which would otherwise wrap to a large unsigned
  // number.
  if (address < SETTINGS_BASE) return SettingId::Other;
  const std::uint32_t diff = address - SETTINGS_BASE;
  // Settings lie four bytes apart. Base + 16 is slot 4, Resolution; base + 18 falls between slots
  // and base + 68 is slot 17, past the end, so both give Other.
  if (diff % 4 != 0 || diff / 4 > 16) return SettingId::Other;
  return BY_SLOT[diff / 4];
}

std::string_view MenuTree::embedded_document() { return EMBEDDED_DOCUMENT; }

std::expected<MenuTree, std::string> MenuTree::from_text(std::string_view document) {
  // The depth is checked on the raw text, before the parser and the recursive duplicate check work
  // on it.
  if (auto deep = qel_core::json_guard::too_deep(document, qel_core::json_guard::MAX_DEPTH))
    return std::unexpected(std::move(*deep));
  const auto parsed = qel_render::config::json::parse(document);
  if (!parsed) return std::unexpected(std::string("not well-formed JSON"));
  if (parsed->type != Value::Type::Object) return std::unexpected(std::string("the document is not an object"));
  if (auto r = reject_duplicate_keys(*parsed, "document"); !r) return std::unexpected(r.error());
  MenuTree tree;
  for (const auto& m : parsed->members) {
    auto screen = read_screen(m.value, "screen \"" + m.key + "\"");
    if (!screen) return std::unexpected(screen.error());
    const std::uint32_t va = screen->va;
    // Screens are stored under their `va`; the JSON key only appears in error messages. If two
    // screens share a `va`, the later one replaces the earlier.
    tree.screens.insert_or_assign(va, std::move(*screen));
  }
  amend(tree);
  return tree;
}

MenuTree MenuTree::load() {
  auto tree = from_text(EMBEDDED_DOCUMENT);
  // The embedded document is part of the program, so an error in it stops the program instead of
  // being returned to the caller.
  if (!tree) qel_core::fatal_stop("embedded menu_tree.json is valid: " + tree.error());
  return std::move(*tree);
}

void MenuTree::apply_cheat_enables(std::uint8_t mask) {
  if (ScreenDef* cheats = find(CHEATS_SCREEN)) {
    // Bit i controls row i: mask 0x05 shows rows 0 and 2 and hides the other four. Both visibility
    // bits are cleared before one is set, so repeated calls do not add up; flags of 0x0E become
    // 0x06 when shown and 0x0C when hidden.
    for (std::size_t i = 0; i < 6 && i < cheats->items.size(); ++i) show_row(cheats->items[i], (mask >> i) & 1);
  }
  // The sixth pause row appears when at least one of the six cheats is enabled. Higher mask bits
  // are ignored, so 0xC0 leaves it hidden.
  if (ScreenDef* pause = find(PAUSE_SCREEN); pause != nullptr && pause->items.size() > 5)
    show_row(pause->items[5], (mask & 0x3F) != 0);
}

}  // namespace qel_game::menu_data
