#pragma once

#include <cstdint>
#include <vector>

namespace testkit {

// A RIFF WAVE file: "fmt " then "data". The defaults are the CD's format.
struct WavSpec {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::uint32_t frames = 4;  // stereo sample pairs of silence
};

std::vector<std::uint8_t> wav_file(const WavSpec& spec = {});

}  // namespace testkit
