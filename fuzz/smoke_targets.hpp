#pragma once

// The table of the smoke program's targets, written by the build from the
// folder's *_fuzz.cpp sources: each target's entry point under a name of its own.
#include <cstddef>
#include <cstdint>

struct SmokeTarget {
  const char* name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

extern const SmokeTarget kSmokeTargets[];
extern const std::size_t kSmokeTargetCount;
