#pragma once

// What every reader of a JSON file that a user hands in does before it parses
// and when it quotes a bad value back. The JSON library recurses through
// nested arrays and objects when it prints or copies a value, so a file of a
// few hundred kilobytes of brackets would overflow the stack; and a value
// printed whole into an error can be a line of megabytes. Readers refuse
// nesting deeper than they can use before parsing, and quote only the start
// of a bad value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel_core::json_guard {

// Where `text` first nests arrays and objects more than `max_depth` deep, as
// one line for the user ("JSON nested deeper than 8 levels at line 1, column
// 9"); none while it stays within. Brackets inside strings do not count, and
// the text need not be valid JSON: the parser finds the other faults.
std::optional<std::string> too_deep(std::string_view text, std::size_t max_depth);

// The deepest nesting a reader follows whose format leaves room for members
// it does not read (settings, saves, notes beside scripted keys): far more
// than any of those files holds, far less than would strain the stack.
inline constexpr std::size_t MAX_DEPTH = 64;

// How much of a bad value an error message quotes.
inline constexpr std::size_t EXCERPT_BYTES = 40;
// How much of the JSON library's own error text a reader passes on: its
// "last read" part can hold a whole string of the file.
inline constexpr std::size_t MESSAGE_BYTES = 160;

// `text` whole when it fits in `max_bytes`, else its start, cut at a UTF-8
// character boundary, followed by "...".
std::string excerpt(std::string_view text, std::size_t max_bytes = EXCERPT_BYTES);

}  // namespace qel_core::json_guard
