#pragma once

// One line of the program's own reports on standard error: always, or only
// with the verbose option.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "qel_core/verbose.hpp"

namespace qel_core {

inline void say(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

inline void say_verbose(const std::string& line) {
  if (verbose()) say(line);
}

// The plural ending of a counted word in a line: "1 slot", "2 slots".
inline std::string_view plural_s(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace qel_core
