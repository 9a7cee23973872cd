// Menu views: rows of tree screens with their labels, value texts, gauges and
// swatches, the slot overlay and its feedback screens, game strings, the
// session save row and the view test of model roots.
#include "qel_game/flow/game_state/menu_views.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/flow/cheats.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "testkit/menu_test_tree.hpp"

namespace qel_game::game_state::menu_views_test {
namespace {

using menu_data::SettingId;
using qel_render::config::Resolution;
using qel_render::config::WindowMode;
using save::SaveSlotEntry;

// Collects the row labels in order, so that one comparison checks the texts, their order and the
// number of rows.
std::vector<std::string> labels(const MenuState& view) {
  std::vector<std::string> out;
  for (const auto& item : view.items) out.push_back(item.label);
  return out;
}

// Game strings 0 to 299: the rank texts 286 to 288 and whatever a test adds.
std::vector<std::string> rank_strings() {
  // The strings left unset exist but are empty. They therefore suppress the built-in fallback
  // texts, which several expectations below depend on.
  std::vector<std::string> s(300);
  s[286] = "<0>Cadet";
  // The number in brackets is the score the rank starts at: the tests below expect "Pilot" for
  // both 100 and 150.
  s[287] = "<100>Pilot";
  s[288] = "<200>Ace";
  return s;
}

// Holds what a menu context refers to. Tests change these members and then ask for a new context,
// so a context or string view should not be kept across a change of the string tables or slots.
class MenuViews : public ::testing::Test {
 protected:
  // An empty optional becomes a null pointer, which the views take as "no game strings" or "no
  // slot table".
  MenuCtx ctx() const { return {overlays_ ? &*overlays_ : nullptr, config_, modes_, slots_ ? &*slots_ : nullptr}; }

  // Makes a new shell for each call, so settings or tree edits made through one shell have to be
  // repeated on the next.
  MenuShell frontend() { return MenuShell::new_frontend(ctx(), false, test_tree::engine()); }

  // The view of `screen` opened on a front-end shell whose settings `set` adjusts.
  MenuState screen_view(std::uint32_t screen, const std::function<void(menu_engine::Settings&)>& set = {}) {
    MenuShell shell = frontend();
    shell.open_screen(screen, ctx());
    if (set) {
      set(shell.engine->settings());
      // Needed because the view was already built when the screen opened and still holds the texts
      // of the old settings.
      shell.rebuild_view(ctx());
    }
    return shell.view;
  }

  void use_strings(std::vector<std::string> strings) {
    // Replaces the previous tables as a whole; strings from an earlier call do not remain.
    overlays_.emplace(test_tree::string_tables(std::move(strings)));
  }

  GameConfig config_;
  DisplayModes modes_{Resolution{1920, 1080}, {{640, 480}, {800, 600}, {1024, 768}}};
  // Empty until a test loads strings, so by default the built-in texts and plain labels are what a
  // test sees.
  std::optional<resource_cache::ResourceCache> overlays_;
  std::optional<SlotTable> slots_;
};

// Without string tables the labels are the bare prop names. All seven props stay rows, because the
// root makes no title out of them, and the row table is therefore the plain sequence 0 to 6.
TEST_F(MenuViews, FrontEndRootWithoutStringTables) {
  const MenuShell shell = frontend();
  EXPECT_EQ(labels(shell.view),
            (std::vector<std::string>{"player4", "slopt", "screenop", "sfxopt", "psjoypad", "optexit", "multipc"}));
  EXPECT_EQ(shell.view.selected, 0u);
  EXPECT_EQ(shell.view.scrollable, 0);
  EXPECT_EQ(shell.view.visible_rows, 5u);
  EXPECT_EQ(shell.row_items, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  // Row colours cycle through seven; each pixel is R, G, B, 255.
  const auto& swatch = shell.view.items[2].swatch;
  // An assertion, not an expectation, since the last four bytes are read through end() - 4 below.
  ASSERT_EQ(swatch.size(), 64u * 64u * 4u);
  EXPECT_EQ(shell.view.items[2].swatch_width, 64u);
  EXPECT_EQ((std::vector<std::uint8_t>(swatch.end() - 4, swatch.end())),
            (std::vector<std::uint8_t>{60, 120, 200, 255}));
  // Row 6 takes the seventh and last colour, {180, 60, 60}.
  EXPECT_EQ(shell.view.items[6].swatch[0], 180);
  EXPECT_EQ(shell.view.items[0].prop_string, 1000u);
  EXPECT_TRUE(shell.view.items[0].selectable);
}

TEST_F(MenuViews, LabelsComeFromGameStringsWhenThereAreSome) {
  auto strings = rank_strings();
  // Long enough for string 1000, the number the root's props carry.
  strings.resize(1002);
  strings[1000] = "Play";
  use_strings(strings);
  const MenuShell shell = frontend();
  EXPECT_EQ(shell.view.items[0].label, "Play");  // every ring prop has string 1000 here

  // A missing string falls back to the label, without its placeholder form.
  use_strings({"only one"});
  EXPECT_EQ(frontend().view.items[0].label, "player4");
}

// One setting value on one row and what the row must show for it.
struct ValueCase {
  const char* name;
  std::uint32_t screen;
  // Position among the shown rows; items hidden by their flags or used as the title do not count.
  std::size_t row;
  SettingId setting;
  std::uint32_t value;
  std::string text;
  // Empty means that the row must have no gauge at all, which differs from a gauge at position 0.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> gauge;  // position, maximum
};

// Runs without string tables, so the built-in texts are checked. The gauge pairs show the shift by
// one: sound 15 stands at 14 of 14 and sensitivity 10 at 9 of 15, while camera 0 keeps position 0.
TEST_F(MenuViews, SettingRowsShowTheirValues) {
  // The resolution row takes its text from the configuration and not from the setting, so its case
  // expects 1024x768 although it stores 0.
  config_.width = 1024;
  config_.height = 768;
  const ValueCase cases[] = {
      {"sound off", test_tree::SOUNDS, 0, SettingId::Sound, 0, "Off", std::nullopt},
      {"sound full", test_tree::SOUNDS, 0, SettingId::Sound, 15, "15", std::pair{14u, 14u}},
      {"ambient", test_tree::SOUNDS, 1, SettingId::Ambient, 3, "3", std::pair{2u, 14u}},
      {"sensitivity", test_tree::CONTROLS, 0, SettingId::Sensitivity, 10, "10", std::pair{9u, 15u}},
      {"active camera 0 has a gauge", test_tree::CONTROLS, 1, SettingId::ActiveCamera, 0, "0", std::pair{0u, 10u}},
      {"self righting off", test_tree::CONTROLS, 2, SettingId::SelfRighting, 0, "Off", std::nullopt},
      {"self righting on", test_tree::CONTROLS, 2, SettingId::SelfRighting, 2, "On", std::pair{1u, 14u}},
      {"joystick on", test_tree::CONTROLS, 3, SettingId::JoystickMode, 1, "On", std::nullopt},
      {"absolute mode off", test_tree::CONTROLS, 4, SettingId::AbsoluteMode, 0, "Disabled", std::nullopt},
      {"targetter on", test_tree::CONTROLS, 5, SettingId::Targetter, 1, "Enabled", std::nullopt},
      {"resolution", test_tree::DISPLAY, 0, SettingId::Resolution, 0, "1024x768", std::nullopt},
      {"software", test_tree::DISPLAY, 1, SettingId::Renderer, 0, "Software", std::nullopt},
      {"opengl", test_tree::DISPLAY, 1, SettingId::Renderer, 1, "OpenGL", std::nullopt},
      {"filtering off", test_tree::DISPLAY, 2, SettingId::BilinearFiltering, 0, "Disabled", std::nullopt},
      {"window", test_tree::DISPLAY, 3, SettingId::Display, 0, "In a Window", std::nullopt},
      {"full screen", test_tree::DISPLAY, 3, SettingId::Display, 1, "Full Screen", std::nullopt},
      {"borderless", test_tree::DISPLAY, 3, SettingId::Display, 2, "Borderless", std::nullopt},
      {"four by three", test_tree::DISPLAY, 4, SettingId::Scaling, 1, "4:3", std::nullopt},
      {"stretched", test_tree::DISPLAY, 4, SettingId::Scaling, 2, "Stretched", std::nullopt},
      {"native", test_tree::DISPLAY, 4, SettingId::Scaling, 7, "Native", std::nullopt},
  };
  for (const auto& c : cases) {
    // Values are stored under sub-key 0, so this works for rows whose action reads that sub-key.
    const MenuState view = screen_view(c.screen, [&](menu_engine::Settings& s) { s.set(c.setting, 0, c.value); });
    // A screen with too few rows throws here instead of being read past its end.
    const MenuItem& row = view.items.at(c.row);
    EXPECT_EQ(row.value, c.text) << c.name;
    EXPECT_EQ(row.has_gauge, c.gauge ? 1u : 0u) << c.name;
    if (c.gauge) {
      EXPECT_EQ(std::pair(row.gauge, row.gauge_max), *c.gauge) << c.name;
    }
  }
  // Rows that show no setting have no value.
  EXPECT_EQ(screen_view(test_tree::DISPLAY).items.at(5).value, std::nullopt);
}

// Checks that a game string, where there is one, replaces the built-in text. Each looked-up number
// follows from the value: filtering 0 reads string 12 and filtering 1 string 13.
TEST_F(MenuViews, ValueTextsTakeGameStringsFirst) {
  std::vector<std::string> strings(20);
  strings[6] = "Windowed";
  strings[9] = "Soft";
  strings[12] = "Nope";
  strings[13] = "Yep";
  strings[11] = "Silent";  // the sound row's string 10, plus one
  use_strings(strings);
  auto view_with = [&](std::uint32_t screen, SettingId setting, std::uint32_t value) {
    MenuShell shell = frontend();
    shell.open_screen(screen, ctx());
    // Moves the sound row's own string to 10, so that its "off" text is looked up at 11. The shell
    // is new in every call, so the edit is repeated each time.
    shell.engine->tree().find(test_tree::SOUNDS)->items[0].draw.text_id = 10;
    shell.engine->settings().set(setting, 0, value);
    // The tree and settings were changed after the screen opened; the view shows neither change
    // until it is rebuilt.
    shell.rebuild_view(ctx());
    return shell.view;
  };
  EXPECT_EQ(view_with(test_tree::SOUNDS, SettingId::Sound, 0).items[0].value, "Silent");
  EXPECT_EQ(view_with(test_tree::DISPLAY, SettingId::Renderer, 0).items[1].value, "Soft");
  EXPECT_EQ(view_with(test_tree::DISPLAY, SettingId::BilinearFiltering, 0).items[2].value, "Nope");
  EXPECT_EQ(view_with(test_tree::DISPLAY, SettingId::BilinearFiltering, 1).items[2].value, "Yep");
  EXPECT_EQ(view_with(test_tree::DISPLAY, SettingId::Display, 0).items[3].value, "Windowed");
  // "Borderless" has no string of its own.
  EXPECT_EQ(view_with(test_tree::DISPLAY, SettingId::Display, 2).items[3].value, "Borderless");
}

// Covers both halves of the borderless condition: the mode alone is not enough, a desktop size
// must be known as well.
TEST_F(MenuViews, BorderlessResolutionShowsTheDesktopSize) {
  config_.display = WindowMode::Borderless;
  // This is the configuration's desktop size, not the one in modes_; the text follows the former.
  config_.desktop = Resolution{2560, 1440};
  EXPECT_EQ(screen_view(test_tree::DISPLAY).items[0].value, "2560x1440");
  config_.desktop.reset();
  // With no desktop size the text falls back on the configured width and height, here the
  // fixture's untouched 800 by 600.
  EXPECT_EQ(screen_view(test_tree::DISPLAY).items[0].value, "800x600");
}

// Checks the fields that come from a screen's groups and flags. A list group gives windowed 1 and
// its own height; screens without one show 5 rows and are not windowed.
TEST_F(MenuViews, ScreenLayoutFields) {
  struct Case {
    std::uint32_t screen;
    std::uint64_t visible;
    std::uint8_t windowed, marks, style;
  };
  // The controls screen separates the two flags: it is windowed but has no marks, as its list
  // group carries style bit 0x10. Its 5 rows come from the group, while the 5 of the question and
  // quit screens is the default.
  const Case cases[] = {
      {test_tree::DISPLAY, 6, 1, 1, 1},  {test_tree::SOUNDS, 4, 1, 1, 1},  // the first group with bit 3, not the first
                                                                           // group
      {test_tree::CONTROLS, 5, 1, 0, 1}, {screens::OVERWRITE_QUESTION, 5, 0, 0, 1}, {test_tree::QUIT, 5, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const MenuState view = screen_view(c.screen);
    EXPECT_EQ(view.visible_rows, c.visible) << std::hex << c.screen;
    EXPECT_EQ(view.windowed, c.windowed) << std::hex << c.screen;
    EXPECT_EQ(view.window_marks, c.marks) << std::hex << c.screen;
    EXPECT_EQ(view.screen_style, c.style) << std::hex << c.screen;
    EXPECT_EQ(view.scrollable, 1) << std::hex << c.screen;
  }
  // A row with flags 0 is never shown.
  EXPECT_EQ(labels(screen_view(test_tree::SOUNDS)),
            (std::vector<std::string>{"Sound [aux=14]", "Ambient [aux=14]", "Done"}));
}

// Checks the mode mask and the title rule together: both menus start with a prop that has no
// action, so it leaves the rows and supplies the title number.
TEST_F(MenuViews, InGameMenusShowTheirModesRowsAndTakeThePropAsTitle) {
  const MenuShell single = MenuShell::new_single_player_menu(ctx(), true, test_tree::engine());
  EXPECT_EQ(labels(single.view), (std::vector<std::string>{"Continue", "Options", "Save Game", "Quit"}));
  EXPECT_EQ(single.view.has_title, 1u);
  EXPECT_EQ(single.view.title_string, 1000u);
  // Tree screens pass on just the string number of their title; the text stays empty.
  EXPECT_EQ(single.view.title, "");
  // Starts at 1 because item 0 became the title, so row and item numbers differ by one here.
  EXPECT_EQ(single.row_items, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(single.view.selected, 0u);  // item 1, the first row

  // The network pause menu's mode hides the single player's rows.
  MenuShell network = MenuShell::new_network_pause_menu(ctx(), test_tree::engine());
  EXPECT_EQ(labels(network.view), (std::vector<std::string>{"Continue", "Options", "Quit"}));

  // A cursor on an item that gives no row selects nothing.
  network.engine->set_cursor(0);
  network.rebuild_view(ctx());
  // The number of rows, which stands for "no row selected".
  EXPECT_EQ(network.view.selected, 3u);
}

// Shows the row with a session save and without one.
TEST_F(MenuViews, SaveGameRowShowsTheSessionSave) {
  auto strings = rank_strings();
  strings.resize(1001);
  strings[1000] = "Save Game";
  use_strings(strings);
  // The row belongs to the whole process and not to the fixture, so it would carry over into later
  // tests if it were not cleared further down.
  set_session_save_row(SessionSaveRow{"Ada", 150});
  const MenuShell shell = MenuShell::new_single_player_menu(ctx(), true, test_tree::engine());
  // Score 150 lies between the ranks at 100 and 200, hence "Pilot". Row 2 is item 3, behind the
  // title prop.
  EXPECT_EQ(shell.view.items[2].label, "Save Game: Ada Pilot");
  set_session_save_row(std::nullopt);
  EXPECT_EQ(session_save_row(), std::nullopt);
  const MenuShell without = MenuShell::new_single_player_menu(ctx(), true, test_tree::engine());
  EXPECT_EQ(without.view.items[2].label, "Save Game");  // its label text
}

// Follows the look-up through a known world and an unknown one. The tables end at number 169, so
// world 13 is found at 152 + 13 = 165.
TEST_F(MenuViews, SkipWorldRowNamesTheChosenWorld) {
  std::vector<std::string> strings(170);
  strings[100] = "Skip to %s World";
  strings[127] = "Unknown";
  strings[165] = "Thirteenth";
  use_strings(strings);
  MenuShell shell = frontend();
  // A reference into the shell's own tree, so the change below is seen when the screen is opened.
  auto& items = shell.engine->tree().find(screens::SUSPENDED)->items;
  items[0].draw = test_tree::draw(menu_data::ItemDraw::Kind::SkipWorldRow, 100);
  shell.open_screen(screens::SUSPENDED, ctx());

  // A process-wide cheat value that the label reads at each rebuild, so it must be set before the
  // rebuild.
  cheats::SKIP_WORLD = 13;
  shell.rebuild_view(ctx());
  EXPECT_EQ(shell.view.items[0].label, "Skip to Thirteenth World");
  cheats::SKIP_WORLD = 30;  // string 182 is past the tables
  shell.rebuild_view(ctx());
  EXPECT_EQ(shell.view.items[0].label, "Skip to Unknown World");
  // Leaves the value at 1 for the tests that follow. The checks above are expectations, which do
  // not end the test, so this line is reached even when one fails.
  cheats::SKIP_WORLD = 1;
}

// The numbers depend on how long the earlier tables are: system 2's newest layer holds one string,
// so system 3 starts at 1 and system 5 at 2.
TEST_F(MenuViews, GameStringsRunThroughTheSystemOverlaysInOrder) {
  auto layer = [](std::uint32_t system, std::vector<std::string> strings) {
    level::LevelState l;
    l.system_id = system;
    l.strings = std::move(strings);
    return l;
  };
  // Filled out of system order on purpose for the check: the numbering must follow the system ids,
  // not the order of loading.
  std::vector<level::LevelState> preload;
  preload.push_back(layer(3, {"three"}));
  // Overridden by the later layer of the same system. If both counted, "three" would not be at
  // number 1.
  preload.push_back(layer(2, {"two-a", "two-b"}));
  preload.push_back(layer(5, {"five"}));
  preload.push_back(layer(2, {"newer two"}));  // the newest layer of a system counts
  overlays_.emplace(std::move(preload));
  EXPECT_EQ(ctx().string(0), "newer two");
  EXPECT_EQ(ctx().string(1), "three");
  EXPECT_EQ(ctx().string(2), "five");  // no system 4: an empty table
  EXPECT_EQ(ctx().string(3), std::nullopt);
  overlays_.reset();
  // Without a cache the look-up gives nothing, even for number 0.
  EXPECT_EQ(ctx().string(0), std::nullopt);
}

// Builds an entry of the given kind around a slot with a name. The native part is optional because
// a rank is shown just for slots that have one.
SaveSlotEntry slot_entry(SaveSlotEntry::Kind kind, std::string level_name, bool native = false) {
  save::SaveSlot slot;
  slot.level_name = std::move(level_name);
  if (native) {
    save::NativeSlotPart part;
    part.body[330] = 100;  // bonus count; no world completed: rank score 100
    slot.native = part;
  }
  return SaveSlotEntry::with_slot(kind, std::move(slot));
}

// Puts one entry of each kind in the table and leaves the others at their default, which must show
// no column.
TEST_F(MenuViews, TheSlotListNamesEverySlot) {
  use_strings(rank_strings());
  SlotTable table{};
  table[1] = SaveSlotEntry::invalid("bad");
  table[2] = slot_entry(SaveSlotEntry::Kind::Unsupported, "Ice Field 4", true);
  table[3] = slot_entry(SaveSlotEntry::Kind::MissingTrailer, "Green Harbour 1");
  table[4] = slot_entry(SaveSlotEntry::Kind::Loaded, "Green Harbour 2", true);
  slots_ = table;
  MenuShell shell = frontend();
  // The values are the slot, the state, saving and opened_from. A state is drawn as given, so no
  // save or load has to be under way.
  const MenuState view = build_overlay_view(SlotOverlay{3, slot_overlay_state::SLOT_LIST, 0, 0}, shell, ctx());
  EXPECT_EQ(view.title, "");  // game string 64 exists here, empty
  EXPECT_EQ(view.title_string, 320u);
  EXPECT_EQ(view.selected, 3u);
  // An assertion, since the rows are indexed up to 14 below.
  ASSERT_EQ(view.items.size(), 15u);
  using Columns = std::vector<std::pair<std::uint64_t, std::string>>;
  EXPECT_EQ(view.items[0].columns, Columns{});
  EXPECT_EQ(view.items[1].columns, Columns{});  // game string 79 exists here, empty
  // Rank before name, in the order the view adds them. An unsupported save keeps its rank and has
  // its name marked.
  EXPECT_EQ(view.items[2].columns, (Columns{{10, "Pilot"}, {9, "Unsupported: Ice Field 4"}}));
  // Without a native part there is no score, so the rank column is left out.
  EXPECT_EQ(view.items[3].columns, (Columns{{9, "Green Harbour 1"}}));
  EXPECT_EQ(view.items[4].columns, (Columns{{10, "Pilot"}, {9, "Green Harbour 2"}}));
  EXPECT_EQ(view.items[14].label, "15");
  EXPECT_FALSE(view.items[14].selectable);
  // The last of the 14 offered slots; the row after it is the first that cannot be chosen.
  EXPECT_TRUE(view.items[13].selectable);
}

// No string tables are loaded here, so a corrupt slot gets its column, unlike in the test above,
// where the string exists and is empty.
TEST_F(MenuViews, TheSlotListFallsBackOnItsOwnTexts) {
  SlotTable table{};
  table[1] = SaveSlotEntry::invalid("bad");
  slots_ = table;
  MenuShell shell = frontend();
  const MenuState saving = build_overlay_view(SlotOverlay{0, slot_overlay_state::SLOT_LIST, 1, 1}, shell, ctx());
  EXPECT_EQ(saving.title, "Save Game");
  EXPECT_EQ(saving.items[1].columns, (std::vector<std::pair<std::uint64_t, std::string>>{{9, "Corrupt"}}));
  // Entry 14 of the table is left at its default; the text depends on the slot's number alone.
  EXPECT_EQ(saving.items[14].columns,
            (std::vector<std::pair<std::uint64_t, std::string>>{{9, "Used for game settings"}}));
  EXPECT_EQ(build_overlay_view(SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, 1}, shell, ctx()).title, "Load Game");

  slots_.reset();  // no slot table: no names
  const MenuState bare = build_overlay_view(SlotOverlay{0, slot_overlay_state::SLOT_LIST, 1, 1}, shell, ctx());
  EXPECT_TRUE(bare.items[1].columns.empty());
}

// Checks which row each state highlights. States 0, 1 and 3 give items 3, 2 and 0 of the question
// screen, and states 4 to 6 select item 0 of their own screens.
TEST_F(MenuViews, FeedbackScreensOfTheOverlay) {
  MenuShell shell = frontend();
  struct Case {
    std::uint8_t state;
    std::string selected_label;
  };
  // Any other state asks the question with row state XOR 3 selected.
  const Case cases[] = {{0, "No"},          {1, "Yes"},        {3, "Overwrite game?"},
                        {4, "Saving game"}, {5, "Game Saved"}, {6, "Access Failed"}};
  for (const auto& c : cases) {
    const MenuState view = build_overlay_view(SlotOverlay{0, c.state, 1, 1}, shell, ctx());
    // Must hold before the next line, because a view without a selection has an index one past its
    // rows.
    ASSERT_LT(view.selected, view.items.size()) << int{c.state};
    EXPECT_EQ(view.items[view.selected].label, c.selected_label) << int{c.state};
  }
  // 7 XOR 3 is 4, an item that gives no row on the question screen, so nothing is selected.
  const MenuState past = build_overlay_view(SlotOverlay{0, 7, 1, 1}, shell, ctx());
  EXPECT_EQ(past.selected, past.items.size());

  // Takes the screen out of the tree, so that the look-up behind the saved state finds nothing.
  shell.engine->tree().screens.erase(screens::SAVED);
  try {
    build_overlay_view(SlotOverlay{0, slot_overlay_state::SAVED, 1, 1}, shell, ctx());
    // Reached when no exception was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "decoded save/load feedback screen must exist");
  }
}

// Goes through the three sources of a rebuild on one shell: the overlay, then the tree while
// suspended, then the empty view.
TEST_F(MenuViews, RebuildingKeepsTheAnimationAndShowsTheOverlayExceptWhileSuspended) {
  MenuShell shell = MenuShell::new_single_player_menu(ctx(), true, test_tree::engine());
  // Values that a new view does not have, so their survival shows that they were carried over.
  shell.view.cursor_slide = -321;
  shell.view.clock = 77;
  shell.overlay = SlotOverlay{0, slot_overlay_state::SLOT_LIST, 1, 1};
  shell.rebuild_view(ctx());
  EXPECT_EQ(shell.view.items.size(), 15u);
  EXPECT_EQ(shell.view.cursor_slide, -321);
  EXPECT_EQ(shell.view.clock, 77);
  EXPECT_EQ(shell.row_items, (std::vector<std::uint64_t>{1, 2, 3, 4}));  // left as it was

  // The overlay stays open; the suspended screen merely takes precedence while it is on top of the
  // stack.
  shell.engine->push(screens::SUSPENDED);
  shell.rebuild_view(ctx());
  EXPECT_EQ(labels(shell.view), std::vector<std::string>{"Suspended"});

  shell.overlay.opened_from = SlotOverlay::CLOSED;
  // Both steps are needed to reach the empty view: an open overlay would still be drawn with an
  // empty stack.
  shell.engine->truncate_stack(0);
  shell.rebuild_view(ctx());
  EXPECT_TRUE(shell.view.items.empty());
  // The defaults of a new view, in contrast to the clock, which is kept here too.
  EXPECT_EQ(shell.view.visible_rows, 5u);
  EXPECT_EQ(shell.view.scrollable, 1);
  EXPECT_EQ(shell.view.clock, 77);
}

// Checks the edges on every side, each with the last origin inside and the first one outside.
TEST(NativeRootInView, TheRadiusWidensTheViewport) {
  // At depth 1000 and radius 0 one unit of x or y moves the scaled position by 256, with the
  // centre at 320000 and 240000.
  const world_projection::WorldProjectionViewport viewport{256, 256, 640, 480, 320, 240};
  struct Case {
    std::array<std::int32_t, 3> origin;
    std::uint16_t radius;
    bool in_view;
  };
  // For the radius cases d is 1010: x = -1290 gives 323200 - 330240 = -7040, within the margin of
  // -10100, while x = -1400 gives -35200 and is out. On the right, x = 1250 reaches 640000, which
  // is exactly the width times 1000 and no longer inside.
  const Case cases[] = {
      {{0, 0, 1000}, 10, true},      {{0, 0, 53}, 10, false},                                    // depth + radius 63
      {{0, 0, 54}, 10, true},        {{0, 0, 63}, 0, false},       {{-1250, 0, 1000}, 0, true},  // the first column
      {{-1251, 0, 1000}, 0, false},  {{-1290, 0, 1000}, 10, true},  // left of the viewport by less than the radius
      {{-1400, 0, 1000}, 10, false}, {{1249, 0, 1000}, 0, true},    // the last column
      {{1250, 0, 1000}, 0, false},   {{0, 937, 1000}, 0, true},     // y grows upwards
      {{0, 938, 1000}, 0, false},    {{0, -937, 1000}, 0, true},   {{0, -938, 1000}, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_root_in_view(c.origin, c.radius, viewport), c.in_view)
        << c.origin[0] << " " << c.origin[1] << " " << c.origin[2] << " r " << c.radius;
}

}  // namespace
}  // namespace qel_game::game_state::menu_views_test
