#pragma once

// One line of the program's own reports on standard error: always, or only
// with the verbose option.

#include <cstdio>
#include <string>

#include "qel_core/verbose.hpp"

namespace qel_core {

inline void say(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

inline void say_verbose(const std::string& line) {
  if (verbose()) say(line);
}

}  // namespace qel_core
