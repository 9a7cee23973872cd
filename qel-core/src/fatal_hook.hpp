#pragma once

// The hook a fatal stop runs before it unwinds.

#include <source_location>
#include <string_view>

namespace qel_core {

// Runs on the stopping thread before the stop unwinds, while the stack still
// shows where it happened; `where` is the place in the source that stopped.
using FatalHook = void (*)(std::string_view message, std::source_location where);

// Replaces the process's hook (none at start); the previous one is dropped.
void set_fatal_hook(FatalHook hook);

}  // namespace qel_core
