#pragma once

// What a peer asked for that this copy does not carry out is told to the
// user once per distinct text, for the life of the process, on standard
// error: "Network: <text> is held". Some texts carry values a peer picks, so
// the set stops growing at 256 texts; later new texts are told only in
// verbose mode.

#include <cstddef>
#include <string>

namespace qel_game::network_play {

inline constexpr std::size_t MAX_HELD_REPORTS = 256;

// Any thread may report.
void report_held(std::string text);

// How many texts the set holds.
std::size_t held_report_count();

// Empties the set, as a new process would have it (for tests that read the
// reports).
void forget_held_reports();

}  // namespace qel_game::network_play
