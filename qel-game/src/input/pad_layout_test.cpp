/*
 * Pins the binding tables, the button bits and the conversion of controller samples to literal
 * values. sheet() writes a table out as text, so one string comparison covers the buttons, the
 * exclusions, the actions and the order of the rows. The expected values are spelled out here
 * instead of being taken from the implementation, so a change to a table must be made in both
 * places.
 */
#include "qel_game/input/pad_layout.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "qel_game/craft/gameplay_keys.hpp"

namespace qel_game::pad_layout::pad_layout_test {
namespace {

using qel_render::window::pad::JoystickSnapshot;
using qel_render::window::pad::PadSnapshot;

// A table in the notation of the layout sheets: "15+12 no 11 -> 24/5", bindings joined by "; ".
std::string sheet(std::span<const PadBinding> table) {
  // Buttons go back to their bits through button_bit, so the text also checks that the
  // constructor's conversion from bit to button can be undone. An empty table gives an empty
  // string.
  std::string text;
  for (const PadBinding& binding : table) {
    if (!text.empty()) text += "; ";
    std::string required;
    for (PadButton b : binding.required) required += (required.empty() ? "" : "+") + std::to_string(button_bit(b));
    text += required;
    for (std::size_t i = 0; i < binding.excluded.size(); ++i)
      text += (i == 0 ? " no " : ",") + std::to_string(button_bit(binding.excluded[i]));
    text += fmt::format(" -> {}", binding.action.kind);
    // The value is shown for actions 0 and 24 alone, the two whose rows use different values; the
    // other rows carry 0.
    if (binding.action.kind == 0 || binding.action.kind == 24) text += fmt::format("/{}", binding.action.argument);
  }
  return text;
}

TEST(PadLayout, EachWindowButtonHasItsBitInTheHeldMask) {
  // The index is the numeric value of the PadButton, so reordering that enumeration fails here as
  // well.
  const std::uint8_t bits[] = {15, 14, 16, 13, 1, 4, 2, 3, 11, 12, 9, 10, 5, 7, 8, 6, 17, 19, 20, 18};
  for (std::size_t i = 0; i < std::size(bits); ++i) EXPECT_EQ(button_bit(static_cast<PadButton>(i)), bits[i]) << i;
}

TEST(PadLayout, TheControllerLayoutSettingChoosesTheLayoutByte) {
  using qel_render::config::ControllerLayout;
  EXPECT_EQ(layout_byte(ControllerLayout::PcOriginal), NO_LAYOUT);
  EXPECT_EQ(layout_byte(ControllerLayout::ConsoleOriginal), CONSOLE_LAYOUT);
  EXPECT_EQ(layout_byte(ControllerLayout::Remastered), REMASTERED_LAYOUT);
  // The byte given to the constructor comes back unchanged.
  EXPECT_EQ(PadBindings(CONSOLE_LAYOUT).layout(), CONSOLE_LAYOUT);
}

TEST(PadLayout, BindingTablesByLayoutAndContext) {
  // Built for the remastered layout, yet asked for the console tables too: the lookup goes by its
  // arguments, not by the layout the object was built with.
  const PadBindings pad(REMASTERED_LAYOUT);
  // Used twice, alone for context 4 and as the beginning of context 5, just as the play table
  // extends the opening one.
  const std::string console_opening =
      "15 -> 3; 16 -> 3; 14 -> 3; 13 -> 3; 4+1 -> 5; 4 no 1 -> 4; 1 no 4 -> 6; 15+12+12 -> 23; 12+8 -> 24/1; "
      "12+6 -> 24/2; 12+13 -> 24/3; 12+14 -> 24/4; 12+15 -> 24/5; 12+16 -> 24/6; 12+10 -> 24/7; 12+11 -> 24/8; "
      "12+9 -> 24/9";
  const std::string remastered_menu_moves =
      "5 -> 0/0; 17 -> 0/0; 7 -> 0/1; 19 -> 0/1; 8 -> 0/2; 20 -> 0/2; 6 -> 0/3; 18 -> 0/3; 15 -> 0/4; ";
  struct Case {
    std::uint8_t layout;
    std::uint8_t context;
    std::string table;
  };
  // Row order and repeated entries count: 15+12+12 names 12 twice, and 16 no 12 stands twice in
  // context 5. The last four cases step just outside the valid layouts and contexts, on both
  // sides.
  const Case cases[] = {
      {1, 1, "13 -> 0/5; 15 -> 0/4; 5 -> 0/0; 7 -> 0/1; 8 -> 0/2; 6 -> 0/3"},
      {1, 2, "13 -> 0/5; 15 -> 0/4; 5 -> 0/0; 7 -> 0/1; 8 -> 0/2; 6 -> 0/3"},
      {1, 3,
       "4 -> 2; 16 -> 2; 14 -> 2; 13 -> 2; 15 -> 2; 8 -> 2; 6 -> 2; 5 -> 2; 7 -> 2; 11 -> 2; 9 -> 2; 12 -> 2; "
       "10 -> 2; 1 -> 2"},
      {1, 4, console_opening},
      {1, 5,
       console_opening +
           "; 14 no 12 -> 10; 16 no 12 -> 9; 16 no 12 -> 9; 15 no 11,9 -> 11; 15+11+9 -> 22; 10 -> 20; 12 -> 19; "
           "13 no 12 -> 16; 12+10 -> 21; 9 no 12 -> 17; 11 no 12 -> 18; 5 -> 12; 7 -> 13; 8 -> 14; 6 -> 15"},
      {1, 6, "15 -> 7; 1 no 4 -> 7"},
      {1, 7, "4+1 -> 5; 4 -> 3; 15 -> 3; 13 -> 8"},
      {2, 1, remastered_menu_moves + "4 -> 0/4; 14 -> 0/5"},
      {2, 2, remastered_menu_moves + "14 -> 1; 4 -> 1"},
      {2, 3,
       "15 -> 2; 14 -> 2; 16 -> 2; 13 -> 2; 4 -> 2; 1 -> 2; 11 -> 2; 12 -> 2; 9 -> 2; 10 -> 2; 2 -> 2; 3 -> 2; "
       "5 -> 2; 7 -> 2; 8 -> 2; 6 -> 2"},
      {2, 4, "15 -> 3; 14 -> 3; 16 -> 3; 13 -> 3; 4 -> 4"},
      {2, 5,
       "4 -> 4; 1 -> 6; 9 -> 9; 10 -> 11; 14 -> 10; 15 -> 16; 16 -> 19; 13 -> 20; 11 no 12 -> 18; 12 no 11 -> 17; "
       "11+12 -> 22; 3 -> 21; 5 -> 12; 7 -> 13; 8 -> 14; 6 -> 15"},
      {2, 6, "1 -> 7; 14 -> 7; 15 -> 7"},
      {2, 7, "15 -> 3; 4 -> 3; 13 -> 8"},
      // No layout, no context, or out of range: no table.
      {0, 5, ""},
      {2, 0, ""},
      {2, 8, ""},
      {3, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sheet(pad.bindings(c.layout, c.context)), c.table) << +c.layout << "," << +c.context;
}

TEST(PadLayout, TheKeyboardActionsHoldTheirKeys) {
  // The kinds 8 and 16 lie directly outside the range 9 to 15, so they catch a range that is one
  // too wide.
  const std::pair<std::uint8_t, std::optional<std::uint32_t>> cases[] = {
      {9, key::SPACE}, {10, key::RIGHT_SHIFT}, {11, key::RETURN}, {12, key::UP},      {13, key::DOWN},
      {14, key::LEFT}, {15, key::RIGHT},       {8, std::nullopt}, {16, std::nullopt}, {0, std::nullopt}};
  for (auto [kind, key] : cases) EXPECT_EQ(held_key({kind, 0}), key) << +kind;
}

TEST(PadLayout, ControllerSamplesBecomeTheJoystickRecord) {
  // The two extremes become 0 and 0xFFFF and share the first word, y in the high half. The
  // remaining axes 0, -1, 100 and -100 become 0x8000, 0x7FFF, 0x8064 and 0x7F9C, and the button
  // word passes through with its top bit intact.
  const JoystickSnapshot joystick{{-32768, 32767, 0, -1, 100, -100}, 0x8000'0005};
  // In order: left x and y, right x and y, left and right trigger. The extreme left x becomes 0
  // and the left y 0x1234 becomes 0x9234.
  PadSnapshot pad{-32768, 0x1234, 500, -500, 30000, 1000, {}};
  pad.buttons[0] = true;  // South
  pad.buttons[9] = true;  // RightStick
  // With the left trigger at rest and the right one fully pressed, the shared axis is 0 - 32767 +
  // 32768 = 1, its lowest value for triggers from 0 to 32767.
  PadSnapshot pressed_triggers = pad;
  pressed_triggers.left_trigger = 0;
  pressed_triggers.right_trigger = 32767;
  struct Case {
    const char* what;
    std::uint8_t layout;
    ControllerSample sample;
    StickValues record;
  };
  // With a layout the other axes keep their resting 0x8000 and no buttons are reported, although
  // two are pressed. Without one the trigger axis is 30000 - 1000 + 32768 = 0xF148, right y comes
  // before right x, and buttons 0 and 9 give 0x201.
  const Case cases[] = {
      {"a joystick, recentred whatever the layout",
       2,
       joystick,
       {0xFFFF'0000, {0x8000, 0x7FFF, 0x8064, 0x7F9C}, 0x8000'0005}},
      {"a joystick without a layout", 0, joystick, {0xFFFF'0000, {0x8000, 0x7FFF, 0x8064, 0x7F9C}, 0x8000'0005}},
      {"the remastered pad: its left stick alone", 2, pad, {0x9234'0000, {0x8000, 0x8000, 0x8000, 0x8000}, 0}},
      {"the console pad: the high byte of each axis", 1, pad, {0x9200'0000, {0x8000, 0x8000, 0x8000, 0x8000}, 0}},
      {"a pad without a layout, whole", 0, pad, {0x9234'0000, {0xF148, 0x7E0C, 0x81F4, 0x8000}, 0x201}},
      {"the right trigger alone", 0, pressed_triggers, {0x9234'0000, {0x0001, 0x7E0C, 0x81F4, 0x8000}, 0x201}},
  };
  for (const Case& c : cases) EXPECT_EQ(joystick_record(c.layout, c.sample), c.record) << c.what;
  // The member function must pass both the layout and the sample on; layout 1 shows it, since its
  // mask changes the result.
  EXPECT_EQ(PadBindings(1).joystick_sample(1, pad), joystick_record(1, pad));
}

}  // namespace
}  // namespace qel_game::pad_layout::pad_layout_test
