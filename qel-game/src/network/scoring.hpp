#pragma once

// Who plays and what happens between the players: every slot's name and
// initials, the score table, a board of four message lines that each live
// 7.5 s, the templates kills and deaths are told with, and the message tables
// a data folder may provide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_game::network::scoring {

inline constexpr std::size_t NAMED_SLOTS = 9;  // slots 0 to 8
inline constexpr std::size_t BOARD_LINES = 4;
inline constexpr std::size_t MAX_LINE_CHARACTERS = 79;
inline constexpr std::size_t MAX_FORMATTED_BYTES = 79;
inline constexpr std::uint32_t LINE_LIFETIME_US = 7500000;

struct BoardLine {
  std::uint32_t time_left = 0;  // µs; 0: free
  std::string text;
  friend bool operator==(const BoardLine&, const BoardLine&) = default;
};

// Per slot: kills, deaths and points.
using ScoreRow = std::array<std::uint16_t, 3>;

struct Scoring {
  std::array<std::string, NAMED_SLOTS> names;
  std::array<std::string, NAMED_SLOTS> initials;
  std::array<BoardLine, BOARD_LINES> lines;
  std::uint8_t line_index = 0;  // where the board writes when all four lines are busy
  // The score state the received records and the periodic scoring keep.
  std::array<ScoreRow, NAMED_SLOTS> table{};
  std::array<std::uint32_t, NAMED_SLOTS> score_words{};  // the last score word taken from each slot
  std::uint16_t limit = 0;  // 0: none
  std::uint8_t winner = 0;  // a slot, 0: none
  std::uint32_t local_deaths = 0;
  std::uint32_t local_hits = 0;
  std::array<bool, NAMED_SLOTS> known{};  // the slot's name has been received
  // The local score word's halves: the local player's deaths and its last killer.
  std::uint16_t death_count = 0;
  std::uint8_t killer = 0;
  // A kill by the world within this time (µs) of a player craft's hit is that player's.
  std::uint32_t credit_time = 0;
  std::uint8_t last_attacker = 0;
  std::uint32_t winner_line_step = 0;  // the run clock / 150 of the last winner line

  // Names "Player 0" to "Player 8", everything else empty or 0.
  Scoring();

  // Puts the text's first 79 characters on the first free line from
  // `line_index` on; with all four busy, over the line at `line_index`.
  void add_line(std::string_view text);
  // The template with "@1" as slot a's name and "@2" as slot b's ("a
  // stranger" for a slot whose name is not known); at most 79 bytes.
  std::string format(std::string_view templ, std::uint32_t a, std::uint32_t b) const;
};

// What a scoring rule asks the network game to do.
namespace effect {
struct HitReport {
  std::uint8_t victim = 0;
  std::uint8_t attacker = 0;
  friend bool operator==(const HitReport&, const HitReport&) = default;
};
struct KillWord {
  std::uint32_t word = 0;
  friend bool operator==(const KillWord&, const KillWord&) = default;
};
struct Line {
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Winner {
  friend bool operator==(const Winner&, const Winner&) = default;
};
}  // namespace effect
using ScoringEffect = std::variant<effect::HitReport, effect::KillWord, effect::Line, effect::Winner>;

using LineTable = std::vector<std::string>;

struct LineTables {
  LineTable kill;
  LineTable die;
  LineTable self_kill;
  LineTable names;  // name, then initials
  LineTable host;   // the first line holds the score limit
  friend bool operator==(const LineTables&, const LineTables&) = default;
};

// The first `n` characters of `text`.
std::string truncate(std::string_view text, std::size_t n);

// The lines of `folder`/`file`: each line without leading white space and
// without what follows a carriage return; empty lines and lines starting with
// "#" skipped; at most `most`. None found (or no file): the one line `fallback`.
LineTable load_line_tables(const std::filesystem::path& folder, std::string_view file, std::size_t most,
                           std::string_view fallback);

}  // namespace qel_game::network::scoring
