#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_render/music/track_file.hpp"

namespace qel_render::music::wav {

// "Cannot read PCM WAVE stream: " and the error's text.
std::string io_error(std::string_view error);

// Checks that `file` (at its start) is a RIFF WAVE file in the CD's format (PCM,
// 44100 Hz, stereo, 16-bit) and leaves it at the first byte of the audio data.
// Returns the number of data bytes, or a message without the file's path.
std::expected<std::uint64_t, std::string> read_header(TrackFile& file);

}  // namespace qel_render::music::wav
