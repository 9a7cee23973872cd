#pragma once

// A whole disc as a BIN file with its CUE sheet: the data track first, then
// CD-audio tracks 2, 3, ... as the disc's soundtrack.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "testkit/cue_writer.hpp"

namespace testkit {

struct BinCueDisc {
  std::filesystem::path sheet;  // <name>.cue
  std::filesystem::path bin;    // <name>.bin
  // Where each audio track's samples lie in the BIN, in raw sectors, for track 2 on.
  struct Track {
    std::uint64_t first_sector = 0;
    std::uint64_t end_sector = 0;
  };
  std::vector<Track> tracks;
};

// Writes <name>.bin and <name>.cue into `folder`: `volume` as the raw sectors
// of a data track, then `pregap_sectors` of silence (INDEX 00 of track 2),
// then each of `audio` (16-bit stereo samples) as tracks 2, 3, ..., each
// padded with silence to whole 2352-byte sectors.
BinCueDisc write_bin_cue(const std::filesystem::path& folder, std::string_view name,
                         std::span<const std::uint8_t> volume, RawMode mode,
                         const std::vector<std::vector<std::uint8_t>>& audio, std::uint64_t pregap_sectors = 0);

}  // namespace testkit
