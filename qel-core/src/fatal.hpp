#pragma once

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

// Stops the program; `message` names the broken condition.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace qel_core
