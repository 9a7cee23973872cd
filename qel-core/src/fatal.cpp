#include "qel_core/fatal.hpp"

#include <atomic>

#include "qel_core/fatal_hook.hpp"

namespace qel_core {

namespace {
std::atomic<FatalHook> hook{nullptr};
}  // namespace

void set_fatal_hook(FatalHook new_hook) { hook.store(new_hook); }

// Kept out of line so that the return address names the code that stopped.
[[gnu::noinline]] void fatal_stop(std::string_view message) {
  if (FatalHook current = hook.load()) current(message, __builtin_return_address(0));
  throw FatalStop(std::string(message));
}

}  // namespace qel_core
