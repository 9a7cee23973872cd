/*
 * Checks the code table's shape, the typing of whole, broken and consecutive codes, and the
 * detection of newly held chords. The typing tests feed strings digit by digit through `type`,
 * then compare both the last result and the digits left in the entry. The chord tests pass before
 * and after key sets directly.
 */
#include "qel_game/craft/cheat_entry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "qel_game/craft/gameplay_keys.hpp"

namespace qel_game::cheats::cheat_entry_test {
namespace {

using Keys = std::unordered_set<std::uint32_t>;

// Types each digit of `digits`; returns what the last one completed.
std::vector<std::uint32_t> type(CheatCodeEntry& entry, std::string_view digits) {
  std::vector<std::uint32_t> last;
  for (char c : digits) last = entry.type_digit(static_cast<std::uint8_t>(c - '0'));
  return last;
}

TEST(CheatCodes, TableHoldsSixCodesAndOneForAll) {
  std::set<std::string_view> distinct;
  for (const auto& code : CHEAT_CODES) {
    EXPECT_EQ(code.digits.size(), CODE_LENGTH);
    // `type_digit` takes 1 to 9, so a code with a zero in it could not be typed.
    EXPECT_EQ(code.digits.find_first_not_of("123456789"), std::string_view::npos) << code.digits;
    distinct.insert(code.digits);
  }
  // The table has twelve rows, but the code for all cheats fills six of them, one per cheat.
  EXPECT_EQ(distinct.size(), 7u);
}

TEST(CheatCodes, TypingCodes) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::uint32_t> last_completed;
    std::string entry_after;
  };
  // Rows 0 and 1 hold single-cheat codes; row 6 is the first of the six that share a code.
  // Reordering the table changes what these three names stand for.
  const std::string weapons(CHEAT_CODES[0].digits);
  const std::string skip(CHEAT_CODES[1].digits);
  const std::string all(CHEAT_CODES[6].digits);
  const Case kCases[] = {
      {"a code switches its cheat on", weapons, {1}, weapons.substr(7)},
      {"a prefix is kept", weapons.substr(0, 5), {}, weapons.substr(0, 5)},
      {"the code for all, in table order", all, {1, 0, 2, 3, 4, 5}, all.substr(7)},
      // Seven digits, then one that breaks the code and begins another code.
      {"a breaking digit starts over", weapons.substr(0, 7) + skip, {0}, skip.substr(7)},
      {"a digit that begins nothing stays alone", weapons.substr(0, 3) + "8", {}, "8"},
      // The codes end in 6 and 5; none begins with them, so the next code starts fresh.
      {"codes one after the other", weapons + skip, {0}, skip.substr(7)},
  };
  for (const auto& c : kCases) {
    // A fresh entry for each case, since a completed code leaves its last digit behind: after
    // 31415926 the entry is "6", which is `substr(7)`.
    CheatCodeEntry entry;
    EXPECT_EQ(type(entry, c.typed), c.last_completed) << c.name;
    EXPECT_EQ(entry.digits(), c.entry_after) << c.name;
  }
}

TEST(CheatCodes, ADigitThatBreaksACodeMayBeginItAgain) {
  // Each second 9 breaks the code that the first began, and begins it again.
  CheatCodeEntry entry;
  type(entry, "9999999");
  EXPECT_EQ(entry.digits(), "9");
  // The 9 already in the entry serves as the code's first digit, so the remaining seven complete
  // it.
  EXPECT_EQ(type(entry, CHEAT_CODES[6].digits.substr(1)), (std::vector<std::uint32_t>{1, 0, 2, 3, 4, 5}));
}

TEST(CheatChords, NewlyCompleteChordsOnly) {
  struct Case {
    const char* name;
    Keys before;
    Keys after;
    std::vector<ChordItem> items;
  };
  const Case kCases[] = {
      {"shift then a letter", {key::LEFT_SHIFT}, {key::LEFT_SHIFT, key::C}, {{chord_kind::DIGIT, 1}}},
      {"a letter then shift", {key::Q}, {key::Q, key::LEFT_SHIFT}, {{chord_kind::DIGIT, 9}}},
      {"held before: nothing", {key::LEFT_SHIFT, key::C}, {key::LEFT_SHIFT, key::C}, {}},
      {"self-damage", {key::D}, {key::D, key::LEFT_SHIFT}, {{chord_kind::SELF_DAMAGE, 0}}},
      {"shift completes two chords in table order",
       {key::T, key::D},
       {key::T, key::D, key::LEFT_SHIFT},
       {{chord_kind::SELF_DAMAGE, 0}, {chord_kind::DIGIT, 5}}},
      {"function keys",
       {},
       {key::F9, key::F8, key::F11, key::F12},
       {{chord_kind::ALL_WEAPONS, 0}, {chord_kind::SHIELDS, 0}, {chord_kind::REPAIRS, 0}, {chord_kind::FUEL, 0}}},
      {"letter without shift", {}, {key::A}, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(newly_active_in_play_keys(c.before, c.after), c.items) << c.name;
  // Ordered by digit, so `letters[d - 1]` is the key for digit d: C gives 1 and Q gives 9. Both
  // keys go down at once here, from an empty set.
  const std::uint32_t letters[] = {key::C, key::E, key::R, key::A, key::T, key::H, key::S, key::O, key::Q};
  for (std::uint8_t d = 1; d <= 9; ++d) {
    EXPECT_EQ(newly_active_in_play_keys({}, {key::LEFT_SHIFT, letters[d - 1]}),
              (std::vector<ChordItem>{{chord_kind::DIGIT, d}}));
  }
}

}  // namespace
}  // namespace qel_game::cheats::cheat_entry_test
