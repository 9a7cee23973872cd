#pragma once

// The hidden cheats as they are typed in play: chords of held keys give
// function-key actions and the digits of cheat codes, and the code entry
// collects the digits until they complete a code.

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qel_game::cheats {

// A chord that became newly held: its action kind and value.
struct ChordItem {
  std::uint8_t kind = 0;   // 0 digit, 1 self-damage, 2 all weapons, 3 shields, 4 repairs, 5 fuel
  std::uint8_t value = 0;  // the digit for kind 0
  friend constexpr bool operator==(const ChordItem&, const ChordItem&) = default;
};

namespace chord_kind {
inline constexpr std::uint8_t DIGIT = 0;
inline constexpr std::uint8_t SELF_DAMAGE = 1;
inline constexpr std::uint8_t ALL_WEAPONS = 2;
inline constexpr std::uint8_t SHIELDS = 3;
inline constexpr std::uint8_t REPAIRS = 4;
inline constexpr std::uint8_t FUEL = 5;
}  // namespace chord_kind

// The cheat bit that arms a chord kind (kinds 1 to 5).
constexpr unsigned arming_bit(std::uint8_t kind) { return kind == 1 ? 0 : kind == 2 ? 1 : 2; }

// The chord items, in chord-table order, of every chord whose keys are all
// held in `current` and were not all held in `previous`.
std::vector<ChordItem> newly_active_in_play_keys(const std::unordered_set<std::uint32_t>& previous,
                                                 const std::unordered_set<std::uint32_t>& current);

inline constexpr std::size_t CODE_LENGTH = 8;

// The digits typed so far ('1' to '9', at most eight, zero after them).
struct CheatCodeEntry {
  std::array<char, 16> bytes{};

  std::string_view digits() const { return {bytes.data(), std::string_view(bytes.data()).size()}; }
  void clear() { bytes = {}; }

  // Adds digit `d` (1 to 9); returns the cheats whose codes it completed, in
  // code-table order. A prefix of a code is kept; otherwise the entry keeps
  // only its newest digit.
  std::vector<std::uint32_t> type_digit(std::uint8_t d);

  friend constexpr bool operator==(const CheatCodeEntry&, const CheatCodeEntry&) = default;
};

struct CheatCode {
  std::string_view digits;
  std::uint32_t cheat;
};

// Six codes for one cheat each, then one code that switches all six on.
inline constexpr std::array<CheatCode, 12> CHEAT_CODES = {{
    {"31415926", 1},
    {"27182818", 0},
    {"14142135", 2},
    {"17325888", 3},
    {"22369679", 4},
    {"57721566", 5},
    {"98765432", 1},
    {"98765432", 0},
    {"98765432", 2},
    {"98765432", 3},
    {"98765432", 4},
    {"98765432", 5},
}};

}  // namespace qel_game::cheats
