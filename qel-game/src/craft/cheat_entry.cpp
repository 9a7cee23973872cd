/*
 * Compares two snapshots of the held keys against a chord table, and collects digits in a small
 * buffer that is matched against the code table. The two halves share no state and do not call
 * each other: a DIGIT item carries in its value what `type_digit` takes.
 */
#include "qel_game/craft/cheat_entry.hpp"

#include <algorithm>
#include <initializer_list>

#include "qel_game/craft/gameplay_keys.hpp"

namespace qel_game::cheats {

namespace {

struct Chord {
  std::array<std::uint32_t, 2> keys;
  std::size_t key_count;
  ChordItem item;
};

constexpr Chord shifted(std::uint32_t letter, ChordItem item) { return {{key::LEFT_SHIFT, letter}, 2, item}; }
constexpr Chord single(std::uint32_t k, std::uint8_t kind) { return {{k, 0}, 1, {kind, 0}}; }

constexpr std::array<Chord, 14> CHORDS = {{
    shifted(key::D, {chord_kind::SELF_DAMAGE, 0}),
    single(key::F9, chord_kind::ALL_WEAPONS),
    single(key::F8, chord_kind::SHIELDS),
    single(key::F11, chord_kind::REPAIRS),
    single(key::F12, chord_kind::FUEL),
    shifted(key::C, {chord_kind::DIGIT, 1}),
    shifted(key::E, {chord_kind::DIGIT, 2}),
    shifted(key::R, {chord_kind::DIGIT, 3}),
    shifted(key::A, {chord_kind::DIGIT, 4}),
    shifted(key::T, {chord_kind::DIGIT, 5}),
    shifted(key::H, {chord_kind::DIGIT, 6}),
    shifted(key::S, {chord_kind::DIGIT, 7}),
    shifted(key::O, {chord_kind::DIGIT, 8}),
    shifted(key::Q, {chord_kind::DIGIT, 9}),
}};

bool all_held(const Chord& chord, const std::unordered_set<std::uint32_t>& held) {
  return std::all_of(chord.keys.begin(), chord.keys.begin() + chord.key_count,
                     [&](std::uint32_t k) { return held.contains(k); });
}

}  // namespace

std::vector<ChordItem> newly_active_in_play_keys(const std::unordered_set<std::uint32_t>& previous,
                                                 const std::unordered_set<std::uint32_t>& current) {
  std::vector<ChordItem> items;
  for (const Chord& chord : CHORDS) {
    // Fires on the change from not held to held, so a chord kept down gives one item. With D and T
    // down, pressing Shift completes both and gives self-damage, then digit 5.
    if (all_held(chord, current) && !all_held(chord, previous)) items.push_back(chord.item);
  }
  return items;
}

std::vector<std::uint32_t> CheatCodeEntry::type_digit(std::uint8_t d) {
  std::size_t length = digits().size();
  const char typed = static_cast<char>('0' + d);
  if (length < CODE_LENGTH) {
    bytes[length++] = typed;
    bytes[length] = 0;
  }
  // This view points into `bytes`, so the buffer may be reset only after the table has been
  // searched.
  const std::string_view entry = digits();
  std::vector<std::uint32_t> completed;
  for (const CheatCode& code : CHEAT_CODES) {
    if (!code.digits.starts_with(entry)) continue;
    if (entry.size() < code.digits.size()) return completed;  // a code is under way
    completed.push_back(code.cheat);
  }
  // Reached after a completed code as well as after a break: 31415926 leaves "6". The lone digit
  // is not checked here; if it begins no code, the next digit fails to match and replaces it.
  bytes = {};
  bytes[0] = typed;
  return completed;
}

}  // namespace qel_game::cheats
