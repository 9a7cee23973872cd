#pragma once

// The sample installation the benchmarks read: $QEL_SAMPLE_DIR, else the one
// scripts/setup writes.

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path sample_dir() {
  const char* env = std::getenv("QEL_SAMPLE_DIR");
  return env ? std::filesystem::path(env) : std::filesystem::path("build/sample");
}
