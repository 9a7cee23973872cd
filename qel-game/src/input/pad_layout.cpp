/*
 * Holds the binding tables of the two pad layouts and converts controller samples into joystick
 * records. The tables are written as compact rows of button bits; the PadBindings constructor
 * turns each row into spans of PadButton over storage that the object owns, and bindings() then
 * only looks a table up. BUTTON_BITS links the two notations in both directions, through
 * button_bit and button_of_bit. joystick_record is independent of the tables: it depends only on
 * the layout byte and on the kind of controller sampled.
 */
#include "qel_game/input/pad_layout.hpp"

#include <algorithm>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/craft/gameplay_keys.hpp"

namespace qel_game::pad_layout {

namespace {

// The held-mask bit of each PadButton, in the window layer's order.
constexpr std::array<std::uint8_t, 20> BUTTON_BITS = {15, 14, 16, 13, 1, 4, 2,  3,  11, 12,
                                                      9,  10, 5,  7,  8, 6, 17, 19, 20, 18};

// The inverse of button_bit: bit 15 stands first in BUTTON_BITS and so gives the button with value
// 0. A table entry must be one of the bits 1 to 20, since another number would quietly become
// South.
constexpr PadButton button_of_bit(std::uint8_t bit) {
  for (std::size_t i = 0; i < BUTTON_BITS.size(); ++i)
    if (BUTTON_BITS[i] == bit) return static_cast<PadButton>(i);
  return PadButton::South;  // every bit a table names is in the list
}

// A binding as the tables give it: pad button bits (0 ends a list), then the
// action and its value.
struct Row {
  // Unused places stay 0 and so end the list by themselves. The two lists hold at most 3 + 2
  // buttons, and the constructor's reservation of 5 per row depends on these sizes.
  std::array<std::uint8_t, 3> required{};
  std::array<std::uint8_t, 2> excluded{};
  std::uint8_t action = 0;
  std::uint8_t value = 0;
};

constexpr Row held(std::uint8_t button, std::uint8_t action, std::uint8_t value = 0) {
  return {{button}, {}, action, value};
}

// Each of the buttons alone gives the same action.
std::vector<Row> each(std::initializer_list<std::uint8_t> buttons, std::uint8_t action) {
  std::vector<Row> rows;
  for (std::uint8_t b : buttons) rows.push_back(held(b, action));
  return rows;
}

// Takes the left side by value, so a shared table such as CONSOLE_OPENING is copied and stays as
// it was. The order of the rows is kept, left side first.
std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The menus of the console layout (contexts 1 and 2).
const std::vector<Row> CONSOLE_MENU = {held(13, 0, 5), held(15, 0, 4), held(5, 0, 0),
                                       held(7, 0, 1),  held(8, 0, 2),  held(6, 0, 3)};

// The opening cinematic's bindings, which play starts with too.
const std::vector<Row> CONSOLE_OPENING =
    each({15, 16, 14, 13}, 3) + std::vector<Row>{
                                    {{4, 1}, {}, 5, 0},        {{4}, {1}, 4, 0},      {{1}, {4}, 6, 0},
                                    {{15, 12, 12}, {}, 23, 0}, {{12, 8}, {}, 24, 1},  {{12, 6}, {}, 24, 2},
                                    {{12, 13}, {}, 24, 3},     {{12, 14}, {}, 24, 4}, {{12, 15}, {}, 24, 5},
                                    {{12, 16}, {}, 24, 6},     {{12, 10}, {}, 24, 7}, {{12, 11}, {}, 24, 8},
                                    {{12, 9}, {}, 24, 9},
                                };

// Must stand after CONSOLE_OPENING, because the vectors are built in the order they are defined
// here. The rows that exclude 12 are the counterparts of rows that require it: 16 without 12 gives
// action 9, while 12 and 16 together give action 24 with value 6. Equal rows are not merged, and
// the layout test expects each one in its place.
const std::vector<Row> CONSOLE_PLAY = CONSOLE_OPENING + std::vector<Row>{
                                                            {{14}, {12}, 10, 0},
                                                            {{16}, {12}, 9, 0},
                                                            {{16}, {12}, 9, 0},
                                                            {{15}, {11, 9}, 11, 0},
                                                            {{15, 11, 9}, {}, 22, 0},
                                                            held(10, 20),
                                                            held(12, 19),
                                                            {{13}, {12}, 16, 0},
                                                            {{12, 10}, {}, 21, 0},
                                                            {{9}, {12}, 17, 0},
                                                            {{11}, {12}, 18, 0},
                                                            held(5, 12),
                                                            held(7, 13),
                                                            held(8, 14),
                                                            held(6, 15),
                                                        };

// Shared by contexts 1 and 2 of the remastered layout. Buttons 4 and 14 are left out because their
// actions differ there: values 4 and 5 of action 0 in the first, action 1 in the second.
const std::vector<Row> REMASTERED_MENU_MOVES = {held(5, 0, 0),  held(17, 0, 0), held(7, 0, 1),
                                                held(19, 0, 1), held(8, 0, 2),  held(20, 0, 2),
                                                held(6, 0, 3),  held(18, 0, 3), held(15, 0, 4)};

// Rows by layout (1, 2) and context (1 to 7).
std::array<std::array<std::vector<Row>, CONTEXTS>, 2> rows() {
  // The position is the key: layout 1 and context 1 stand at index 0, so inserting or moving an
  // entry shifts the contexts after it.
  return {{
      {
          CONSOLE_MENU,
          CONSOLE_MENU,
          each({4, 16, 14, 13, 15, 8, 6, 5, 7, 11, 9, 12, 10, 1}, 2),
          CONSOLE_OPENING,
          CONSOLE_PLAY,
          {held(15, 7), {{1}, {4}, 7, 0}},
          {{{4, 1}, {}, 5, 0}, held(4, 3), held(15, 3), held(13, 8)},
      },
      {
          REMASTERED_MENU_MOVES + std::vector<Row>{held(4, 0, 4), held(14, 0, 5)},
          REMASTERED_MENU_MOVES + std::vector<Row>{held(14, 1), held(4, 1)},
          each({15, 14, 16, 13, 4, 1, 11, 12, 9, 10, 2, 3, 5, 7, 8, 6}, 2),
          each({15, 14, 16, 13}, 3) + std::vector<Row>{held(4, 4)},
          {held(4, 4),
           held(1, 6),
           held(9, 9),
           held(10, 11),
           held(14, 10),
           held(15, 16),
           held(16, 19),
           held(13, 20),
           {{11}, {12}, 18, 0},
           {{12}, {11}, 17, 0},
           {{11, 12}, {}, 22, 0},
           held(3, 21),
           held(5, 12),
           held(7, 13),
           held(8, 14),
           held(6, 15)},
          each({1, 14, 15}, 7),
          {held(15, 3), held(4, 3), held(13, 8)},
      },
  }};
}

// Flipping the top bit moves the signed range onto the unsigned one in order: -32768 becomes 0, 0
// becomes 0x8000 and 32767 becomes 0xFFFF.
std::uint16_t recentred(std::int16_t axis) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(axis) ^ 0x8000u);
}

// Each axis is made unsigned before it is widened; otherwise a negative x would set all the bits
// of y.
std::uint32_t stick_word(std::int16_t x, std::int16_t y) {
  return std::uint32_t{static_cast<std::uint16_t>(x)} | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
}

}  // namespace

std::uint8_t layout_byte(qel_render::config::ControllerLayout layout) {
  using qel_render::config::ControllerLayout;
  switch (layout) {
    case ControllerLayout::PcOriginal:
      return NO_LAYOUT;
    case ControllerLayout::ConsoleOriginal:
      return CONSOLE_LAYOUT;
    case ControllerLayout::Remastered:
      return REMASTERED_LAYOUT;
  }
  // Reached only by a value that is none of the enumerators, which is then treated as the
  // remastered layout.
  return REMASTERED_LAYOUT;
}

std::uint8_t button_bit(PadButton button) {
  const auto index = static_cast<std::size_t>(button);
  // 0 is no button's bit, so a value past the list cannot be mistaken for a real button.
  return index < BUTTON_BITS.size() ? BUTTON_BITS[index] : 0;
}

std::optional<std::uint32_t> held_key(const PadAction& action) {
  switch (action.kind) {
    case 9:
      return key::SPACE;
    case 10:
      return key::RIGHT_SHIFT;
    case 11:
      return key::RETURN;
    case 12:
      return key::UP;
    case 13:
      return key::DOWN;
    case 14:
      return key::LEFT;
    case 15:
      return key::RIGHT;
    default:
      return std::nullopt;
  }
}

StickValues joystick_record(std::uint8_t layout, const ControllerSample& sample) {
  using qel_render::window::pad::JoystickSnapshot;
  using qel_render::window::pad::PadSnapshot;
  StickValues record;
  std::visit(qel_core::Overloaded{
                 [&](const JoystickSnapshot& joystick) {
                   // A plain joystick is converted alike for every layout. Its first two axes
                   // share one word, x in the low half, and the next four fill the separate axes.
                   record.xy = std::uint32_t{recentred(joystick.axes[0])} | std::uint32_t{recentred(joystick.axes[1])}
                                                                                << 16;
                   for (std::size_t i = 0; i < record.axes.size(); ++i)
                     record.axes[i] = recentred(joystick.axes[i + 2]);
                   record.buttons = joystick.buttons;
                 },
                 [&](const PadSnapshot& pad) {
                   // One exclusive-or recentres both halves at once, as recentred does for a
                   // single axis.
                   record.xy = stick_word(pad.left_x, pad.left_y) ^ 0x8000'8000u;
                   // Drops the low byte of each axis: 0x9234 becomes 0x9200.
                   if (layout == CONSOLE_LAYOUT) record.xy &= 0xFF00'FF00u;
                   // The pad's buttons reach the game through the bindings only.
                   if (layout != NO_LAYOUT) return;
                   // Both triggers share one axis with its rest at 0x8000, the left one raising it
                   // and the right one lowering it. Left 30000 and right 1000 give 29000 + 32768 =
                   // 61768. The sum is formed in 32 bits and clamped, so an extreme pair cannot
                   // wrap round to the opposite end.
                   const std::int32_t triggers = std::int32_t{pad.left_trigger} - pad.right_trigger + 0x8000;
                   record.axes[0] = static_cast<std::uint16_t>(std::clamp(triggers, 0, 0xFFFF));
                   record.axes[1] = recentred(pad.right_y);
                   record.axes[2] = recentred(pad.right_x);
                   // These bits are the buttons' own positions, not those of the held mask: South
                   // sets bit 0 here but has bit 15 in BUTTON_BITS.
                   for (std::size_t i = 0; i < pad.buttons.size(); ++i)
                     if (pad.buttons[i]) record.buttons |= std::uint32_t{1} << i;
                 },
             },
             sample);
  return record;
}

// Builds the tables of both layouts whatever `layout` is, because bindings() takes the layout as
// an argument; the stored byte is only reported by layout().
PadBindings::PadBindings(std::uint8_t layout) : layout_(layout) {
  const auto all = rows();
  for (std::size_t l = 0; l < all.size(); ++l) {
    for (std::size_t c = 0; c < CONTEXTS; ++c) {
      Table& table = tables_[l][c];
      // A reallocation would leave the spans of earlier rows pointing at freed memory. Six rows
      // reserve 30 places, enough even if each row filled both of its lists.
      const std::vector<Row>& source = all[l][c];
      // Room for every button first: the spans below point into it.
      table.buttons.reserve(source.size() * 5);
      for (const Row& row : source) {
        const auto add = [&](std::span<const std::uint8_t> bits) {
          // The start is noted before anything is added, so the span covers just this list. A list
          // that begins with 0 gives an empty span.
          const std::size_t first = table.buttons.size();
          for (std::uint8_t bit : bits) {
            if (bit == 0) break;
            table.buttons.push_back(button_of_bit(bit));
          }
          return std::span<const PadButton>(table.buttons.data() + first, table.buttons.size() - first);
        };
        const auto required = add(row.required);
        const auto excluded = add(row.excluded);
        table.bindings.push_back({required, excluded, {row.action, row.value}});
      }
    }
  }
}

std::span<const PadBinding> PadBindings::bindings(std::uint8_t layout, std::uint8_t context) const {
  // The checks come before the subtraction: layout or context 0 would otherwise turn into an index
  // far outside the arrays. The span returned is valid only as long as this object lives.
  if (layout < CONSOLE_LAYOUT || layout > REMASTERED_LAYOUT || context < 1 || context > CONTEXTS) return {};
  return tables_[layout - 1][context - 1].bindings;
}

}  // namespace qel_game::pad_layout
