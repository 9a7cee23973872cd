#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel_core {

// A broken consistency condition. Only the run's top level (and the few places
// that turn a stop into an ordinary outcome on purpose) catch it.
class FatalStop : public std::runtime_error {
 public:
  explicit FatalStop(std::string message) : std::runtime_error(std::move(message)) {}
};

// Stops the program; `message` names the broken condition and `where` the code
// that found it (the caller, unless a checking helper passes its own caller on).
[[noreturn]] void fatal_stop(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace qel_core
