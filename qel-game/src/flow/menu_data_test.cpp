/*
 * Checks the menu tree against known facts of the compiled-in document: its counts, decoded rows,
 * added rows, cheat-row visibility and the reader's error texts. Tests of good data build a new
 * tree through load. Tests of altered data change one piece of the embedded text through edited
 * and pass the result to from_text. The expected numbers and the search strings are tied to that
 * document, down to its line breaks and indentation, so a change to the document has to be matched
 * here.
 */
#include "qel_game/flow/menu_data.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_core/fatal.hpp"

namespace qel_game::menu_data::menu_data_test {
namespace {

using DrawKind = ItemDraw::Kind;
using ActionKind = SelectAction::Kind;

std::size_t row_count(const MenuTree& tree) {
  std::size_t rows = 0;
  for (const auto& [va, screen] : tree.screens) rows += screen.items.size();
  return rows;
}

std::string label(const ItemDef& item) { return item.label.value_or(""); }

// The document with one piece of text replaced.
std::string edited(std::string_view from, std::string_view to) {
  std::string text(MenuTree::embedded_document());
  // Only the first match is replaced, so the searched text must occur first at the intended place.
  // A text that is not found fails the test but returns the document unaltered, which keeps
  // replace from throwing on npos.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(MenuTree, LoadsTheEmbeddedDocumentWithItsAmendments) {
  const MenuTree tree = MenuTree::load();
  EXPECT_EQ(tree.screens.size(), 36u);
  EXPECT_EQ(row_count(tree), 196u);

  const ScreenDef& display = *tree.find(0x4c14d0);
  ASSERT_EQ(display.items.size(), 8u);
  const char* display_rows[] = {"Rendering", "Resolution",     "Bilinear Filtering",
                                "Display",   "Scaling",        "Active Camera [aux=10]",
                                "Targetter", "<prop:screenop>"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(label(display.items[i]), display_rows[i]) << i;
  // 5 is bits 0 and 2, so the row shows in two of the three modes; the Scaling row below has the
  // same value.
  EXPECT_EQ(display.items[1].flags, 5u);
  const ItemDef& scaling = display.items[4];
  EXPECT_EQ(scaling.draw.kind, DrawKind::SettingChoice);
  EXPECT_EQ(scaling.draw.setting, SettingId::Scaling);
  EXPECT_EQ(scaling.action.kind, ActionKind::Setting);
  EXPECT_EQ(scaling.action.setting, SettingId::Scaling);
  EXPECT_EQ(scaling.action.second, 2u);
  EXPECT_EQ(scaling.flags, 5u);
  ASSERT_EQ(display.groups.size(), 2u);
  // Style 8 is bit 3, the row list: five of its six rows are shown at once.
  EXPECT_EQ(display.groups[0], (RowGroup{8, 5, 6}));
  EXPECT_EQ(display.groups[1], (RowGroup{3, 1, 1}));

  const ItemDef& connection = tree.find(0x4c11d0)->items[0];
  EXPECT_EQ(connection.draw.kind, DrawKind::StaticText);
  EXPECT_EQ(connection.draw.text, "Internet TCP/IP Connection");
  // The label is a fallback and may differ from what is drawn, because a StaticText row carries
  // its own text.
  EXPECT_EQ(label(connection), "Resolution");
  EXPECT_EQ(connection.action.kind, ActionKind::SelectConnection);

  const ScreenDef& host = *tree.find(1);
  ASSERT_EQ(host.items.size(), 2u);
  EXPECT_EQ(host.items[0].draw.text, "Host address (blank: local network)");
  EXPECT_EQ(host.items[1].draw.kind, DrawKind::DynamicRow);
  EXPECT_EQ(host.groups, (std::vector<RowGroup>{{8, 2, 2}}));
  EXPECT_EQ(host.flags, 17u);
}

TEST(MenuTree, DecodesRowsOfEveryKind) {
  const MenuTree tree = MenuTree::load();
  // One row, picked by screen and index, with the fields it must decode to. The setting is
  // compared only for the kinds that use it; the other cases fill it with Sound, the member's
  // default.
  struct Case {
    std::uint32_t screen;
    std::size_t row;
    DrawKind draw;
    std::uint32_t text_id;
    std::uint32_t steps;
    SettingId setting;
    ActionKind action;
    std::uint32_t first;
    std::uint32_t second;
  };
  // Slider steps and setting maximum are separate values: the Sound gauge has 14 steps for a
  // maximum of 15, while Sensitivity has 15 for both. The meaning of first follows the action: an
  // address for Sensitivity, a screen for OpenPropScreen, session slot 2 for the JoinSession row
  // at index 3. The Display row has 0 there, which as an address would mean Other, so its setting
  // cannot be derived from first.
  const Case cases[] = {
      {0x4c14d0, 5, DrawKind::SettingSteps, 102, 10, SettingId::ActiveCamera, ActionKind::Setting, 5026824, 10},
      {0x4c13d0, 1, DrawKind::SettingSteps, 58, 15, SettingId::Sensitivity, ActionKind::Setting, 5026820, 15},
      {0x4c12f0, 0, DrawKind::SettingGauge, 46, 14, SettingId::Sound, ActionKind::Setting, 5026776, 15},
      {0x4c13d0, 4, DrawKind::SettingGauge, 90, 14, SettingId::Vibration, ActionKind::Setting, 5026840, 15},
      {0x4c14d0, 3, DrawKind::SettingChoice, 5, 0, SettingId::Display, ActionKind::Setting, 0, 2},
      {0x4c14d0, 0, DrawKind::SettingChoice, 8, 0, SettingId::Renderer, ActionKind::ToggleSetting, 0, 0},
      {0x4c14d0, 1, DrawKind::SettingChoice, 0, 0, SettingId::Resolution, ActionKind::CycleResolution, 0, 0},
      {0x4c0cf8, 1, DrawKind::Prop, 320, 0, SettingId::Sound, ActionKind::OpenPropScreen, 0x4c1740, 0},
      {0x4c0cf8, 0, DrawKind::Prop, 41, 0, SettingId::Sound, ActionKind::StartGame, 0, 0},
      {0x4d0fe8, 0, DrawKind::SkipWorldRow, 134, 0, SettingId::Sound, ActionKind::SkipToWorld, 36, 0},
      {0x4c4c60, 5, DrawKind::Text, 283, 0, SettingId::Sound, ActionKind::CheatAction, 0, 1338},
      {0x4c4b48, 21, DrawKind::Text, 273, 0, SettingId::Sound, ActionKind::CheatGive, 1337, 0},
      {0x4c1198, 3, DrawKind::DynamicRow, 0, 0, SettingId::Sound, ActionKind::JoinSession, 2, 0},
      {0x4c1198, 0, DrawKind::Unknown, 119, 0, SettingId::Sound, ActionKind::HostSession, 0, 0},
      {0x4d1090, 1, DrawKind::SaveGameRow, 62, 0, SettingId::Sound, ActionKind::SaveGame, 0, 0},
      {0x4c5008, 0, DrawKind::Text, 122, 0, SettingId::Sound, ActionKind::None, 0, 0},
  };
  for (const auto& c : cases) {
    const ItemDef& item = tree.find(c.screen)->items.at(c.row);
    SCOPED_TRACE(label(item));
    EXPECT_EQ(item.draw.kind, c.draw);
    EXPECT_EQ(item.draw.text_id, c.text_id);
    EXPECT_EQ(item.draw.steps, c.steps);
    EXPECT_EQ(item.action.kind, c.action);
    EXPECT_EQ(item.action.first, c.first);
    EXPECT_EQ(item.action.second, c.second);
    if (c.draw == DrawKind::SettingChoice || c.draw == DrawKind::SettingSteps || c.draw == DrawKind::SettingGauge) {
      EXPECT_EQ(item.draw.setting, c.setting);
    }
    if (c.action == ActionKind::Setting || c.action == ActionKind::ToggleSetting) {
      EXPECT_EQ(item.action.setting, c.setting);
    }
  }
  EXPECT_EQ(tree.find(0x4c13d0)->items[4].flags, 0u);  // vibration never takes the cursor
  EXPECT_EQ(tree.find(0x4c4dd0)->default_row, 3u);
}

TEST(MenuTree, DecodesSettingAddresses) {
  // The address decides, and it does not follow from the SettingId number: Language is number 14
  // but lies 60 bytes, or 15 four-byte words, past Sound at 5026776. A gap inside the block
  // (5026788), an address between two words (5026777), the words just outside the block (5026772
  // and 5026844) and 0 all give Other.
  const std::pair<std::uint32_t, SettingId> cases[] = {
      {5026776, SettingId::Sound},    {5026788, SettingId::Other},     {5026792, SettingId::Resolution},
      {5026808, SettingId::Other},    {5026840, SettingId::Vibration}, {5026844, SettingId::Other},
      {5026777, SettingId::Other},    {5026772, SettingId::Other},     {0, SettingId::Other},
      {5026836, SettingId::Language},
  };
  for (auto [address, setting] : cases) EXPECT_EQ(setting_from_address(address), setting) << address;
}

TEST(MenuTree, CheatMaskShowsItsRows) {
  struct Case {
    std::uint8_t mask;
    std::uint32_t cheat_rows[6];
    std::uint32_t cheats_row;
  };
  // Flags 2 shows a row in the mode of bit 1; 8 has none of the mode bits 0 to 2, so the row is
  // hidden. Mask 1 shows the first cheat row alone, and 0xC0 has no bit for any of the six rows,
  // so it acts like 0. The "Cheats" row on the other screen shows for mask 1 as well as for 0x3F:
  // one visible cheat is enough.
  const Case cases[] = {
      {0, {8, 8, 8, 8, 8, 8}, 8},
      {1, {2, 8, 8, 8, 8, 8}, 2},
      {0x3F, {2, 2, 2, 2, 2, 2}, 2},
      {0xC0, {8, 8, 8, 8, 8, 8}, 8},
  };
  for (const auto& c : cases) {
    MenuTree tree = MenuTree::load();
    // All six rows are switched on first, so the second call has to hide rows as well as show
    // them.
    tree.apply_cheat_enables(0x3F);
    tree.apply_cheat_enables(c.mask);
    const auto& cheats = tree.find(0x4d0fe8)->items;
    // The mask is widened to int for the message, since a uint8_t would print as a character.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(cheats[i].flags, c.cheat_rows[i]) << int(c.mask) << " row " << i;
    EXPECT_EQ(cheats[6].flags, 1u);  // "Disable All Cheats" is not a cheat row
    EXPECT_EQ(tree.find(0x4d1190)->items[5].flags, c.cheats_row) << int(c.mask);
    EXPECT_EQ(label(tree.find(0x4d1190)->items[5]), "Cheats");
  }
}

TEST(MenuTree, ScreenIdentityIsItsVaNotItsName) {
  const MenuTree original = MenuTree::load();
  // Only the key in the document changes and the va field stays, so the map, which is keyed by va,
  // must come out equal.
  auto renamed = MenuTree::from_text(edited("\"0x4c5008\":", "\"suspended screen\":"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->screens, original.screens);

  // Two screens with one identity leave one of them.
  auto twice = MenuTree::from_text(edited("\"va\": 5001224", "\"va\": 4987696"));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->screens.size(), 35u);
  EXPECT_EQ(twice->find(0x4c5008), nullptr);
}

TEST(MenuTree, OptionalKeysMayBeLeftOut) {
  // A placeholder without its aux, the "Suspended" row without its label.
  auto tree = MenuTree::from_text(edited("\"aux\": 1,\n        \"select_cb\": 0", "\"select_cb\": 0"));
  ASSERT_TRUE(tree) << tree.error();
  auto bare = MenuTree::from_text(edited("\"arg2\": 0,\n        \"label\": \"Suspended\"", "\"arg2\": 0"));
  ASSERT_TRUE(bare) << bare.error();
  // A missing label must stay nullopt and not turn into an empty string; the label helper would
  // hide that difference.
  EXPECT_EQ(bare->find(0x4c5008)->items[0].label, std::nullopt);
}

TEST(MenuTree, BrokenDocumentsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // 4294967296 is 2 to the power 32, one more than a 32-bit field can hold. A negative number
  // counts as out of range, a quoted one as a wrong type. In the deep case the outer object is
  // level 1 and the first bracket stands in column 7, so the 64th bracket, in column 70, would
  // open level 65 and is the one reported.
  const Case cases[] = {
      {"missing arg2",
       edited("\"arg1\": 0,\n        \"arg2\": 0,\n        \"label\": \"Suspended\"",
              "\"arg1\": 0,\n        \"label\": \"Suspended\""),
       "screen \"0x4c5008\".items[0].arg2: missing"},
      {"duplicate key", edited("\"flags\": 57,", "\"flags\": 57, \"flags\": 57,"), "duplicate key \"flags\""},
      {"out of range", edited("\"string_id\": 122", "\"string_id\": 4294967296"),
       "screen \"0x4c5008\".items[0].string_id: out of range"},
      {"negative", edited("\"string_id\": 122", "\"string_id\": -1"), "string_id: out of range"},
      {"wrong type", edited("\"string_id\": 122", "\"string_id\": \"122\""), "string_id: not an unsigned integer"},
      {"bad json", std::string(MenuTree::embedded_document()) + "}", "not well-formed JSON"},
      {"not an object", "[]", "the document is not an object"},
      {"nested too deep", "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}",
       "JSON nested deeper than 64 levels at line 1, column 70"},
  };
  for (const auto& c : cases) {
    auto tree = MenuTree::from_text(c.text);
    // Calling error() on a result that holds a tree is undefined, so an accepted document has to
    // end the test here.
    ASSERT_FALSE(tree) << c.name;
    // The expected text need only be part of the message, so a case may leave out the path to the
    // field.
    EXPECT_NE(tree.error().find(c.error), std::string::npos) << c.name << ": " << tree.error();
  }
}

TEST(MenuTree, EveryLoadReadsTheDocumentAfresh) {
  MenuTree first = MenuTree::load();
  first.apply_cheat_enables(0x3F);
  // The first tree had its cheat rows switched on, yet a new one has the "Cheats" row hidden with
  // flags 8, so edits to one tree do not reach the next.
  EXPECT_EQ(MenuTree::load().find(0x4d1190)->items[5].flags, 8u);
  EXPECT_EQ(MenuTree::load().screens, MenuTree::load().screens);
}

}  // namespace
}  // namespace qel_game::menu_data::menu_data_test
