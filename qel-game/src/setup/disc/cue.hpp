#pragma once

// CUE sheets and the tracks they describe in their BIN files.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::disc {

using Path = std::filesystem::path;
using qel_render::platform::read_handle::ReadHandle;

// Every disc operation fails with one text, shown to the user unchanged.
template <class T>
using DiscResult = std::expected<T, std::string>;

// The user data of one logical sector (one ISO 9660 block).
inline constexpr std::uint64_t kLogicalSectorSize = 2048;
// A raw CD sector: sync, header, data and error correction.
inline constexpr std::uint64_t kRawSectorSize = 2352;
using Sector = std::array<std::uint8_t, kLogicalSectorSize>;

// The track that carries the ISO 9660 volume. Sector numbers count raw sectors
// of `file` from its start.
struct DataTrack {
  Path file;
  std::uint64_t first_sector = 0;    // INDEX 01
  std::uint64_t end_sector = 0;      // first sector after the track
  std::uint64_t sector_size = 2048;  // raw bytes per sector in `file`: 2048 or 2352
  std::uint64_t data_offset = 0;     // where the 2048 user-data bytes start inside a raw sector: 0, 16 or 24

  std::uint64_t sector_count() const { return end_sector > first_sector ? end_sector - first_sector : 0; }

  // Logical sector `index` of the track, read through `file_handle` (an open
  // handle on `file`).
  DiscResult<Sector> sector(const ReadHandle& file_handle, std::uint64_t index) const;
  // Exactly `byte_length` bytes of the extent that starts at logical block
  // `first_block`. Opens `file` for the duration of the call.
  DiscResult<std::vector<std::uint8_t>> read_extent(std::uint32_t first_block, std::uint32_t byte_length) const;
  // The same through a handle the caller holds open.
  DiscResult<std::vector<std::uint8_t>> read_extent(const ReadHandle& file_handle, std::uint32_t first_block,
                                                    std::uint32_t byte_length) const;

  friend bool operator==(const DataTrack&, const DataTrack&) = default;
};

// One usable CD-audio track: raw 2352-byte sectors of 16-bit stereo samples at
// 44100 Hz, from `first_sector` up to `end_sector` of `file`.
struct AudioTrack {
  Path file;
  std::uint64_t first_sector = 0;
  std::uint64_t end_sector = 0;
  std::uint8_t number = 0;  // the CUE track number, 2 to 11

  friend bool operator==(const AudioTrack&, const AudioTrack&) = default;
};

struct CueSheet {
  DataTrack data_track;
  std::vector<AudioTrack> audio_tracks;  // in sheet order
  std::vector<std::string> notes;        // what the user should know about missing music
};

// Reads and checks a CUE sheet. `sheet` is a canonical path or one found by
// find_child. Every file the sheet names must lie inside the sheet's folder.
DiscResult<CueSheet> parse_cue(const Path& sheet);

}  // namespace qel_game::setup::disc
