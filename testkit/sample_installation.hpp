#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// The sample installation that `tool` (the sample-data program) writes, made
// once per test program on first use and removed when the program ends.
// Tests only read it: a test that changes files works on a copy.
const std::filesystem::path& sample_installation(const std::string& tool);

}  // namespace testkit
