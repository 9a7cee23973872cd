#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// The sample installation that `tool` (the sample-data program) writes, kept
// beside the tool in `test-sample/` and shared by every test program started
// from that build; written again when the tool is rebuilt. Tests only read it:
// a test that changes files works on a copy.
const std::filesystem::path& sample_installation(const std::string& tool);

// The sample's disc image (Kalto.cue and Kalto.bin) that `tool` writes, in a
// folder kept beside the tool in `test-sample-disc/`, shared the same way.
const std::filesystem::path& sample_disc(const std::string& tool);

}  // namespace testkit
