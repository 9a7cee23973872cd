#pragma once

#include <atomic>

namespace qel_core {

// The process-wide verbose flag. Process entry writes it once, before any other
// thread exists; diagnostic code everywhere reads it with relaxed loads.
inline std::atomic<bool> VERBOSE{false};

inline bool verbose() { return VERBOSE.load(std::memory_order_relaxed); }

}  // namespace qel_core
