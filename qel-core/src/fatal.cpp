/*
 * Passes a fatal message to the hook, if one is set, then throws it as FatalStop.
 */
#include "qel_core/fatal.hpp"

#include <atomic>

#include "qel_core/fatal_hook.hpp"

namespace qel_core {

namespace {
std::atomic<FatalHook> hook{nullptr};
}  // namespace

void set_fatal_hook(FatalHook new_hook) { hook.store(new_hook); }

void fatal_stop(std::string_view message, std::source_location where) {
  // Loaded once, so the pointer tested is the one called.
  if (FatalHook current = hook.load()) current(message, where);
  throw FatalStop(std::string(message));
}

}  // namespace qel_core
