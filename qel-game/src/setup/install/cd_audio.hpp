#pragma once

// The soundtrack, which exists only as the disc's CD-audio tracks, becomes
// WAV files: raw CD sectors already are 16-bit little-endian stereo samples at
// 44100 Hz, so each track is a 44-byte header and its sectors copied unchanged.
// A track that cannot be written is skipped with a warning; music is optional.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/install/progress.hpp"
#include "qel_game/setup/install/setup_outcome.hpp"
#include "qel_game/setup/validation/manifest.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;

inline constexpr std::uint64_t kCdSectorBytes = 2352;

// The header of a CD-format WAV file whose samples take `data_length` bytes.
std::array<std::uint8_t, 44> wav_header(std::uint32_t data_length);

// "cdaudio/track02.wav" for track 2.
std::string staged_track_name(std::uint8_t number);

// Writes each of `tracks` into `stage` as a WAV file, appending a manifest
// entry per written track to `entries` and advancing `step` by one per track.
// Returns the warnings: one per skipped track, and a closing line when no
// track was written.
std::vector<std::string> stage_music(const std::vector<disc::AudioTrack>& tracks, const Path& stage,
                                     std::vector<validation::ManifestFile>& entries, std::uint64_t& step,
                                     std::uint64_t total, const ProgressSink& sink);

// Extracts the image's soundtrack into the existing installation `folder`:
// staged, merged into the installation manifest and committed like an install.
std::expected<SetupOutcome, std::string> extract_music(const disc::DiscImage& image, const Path& folder,
                                                       const ProgressSink& sink);

}  // namespace qel_game::setup::install
